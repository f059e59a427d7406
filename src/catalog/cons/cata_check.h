// Value checks (CHECK) of a cached table. The catalog keeps a CHECK as its
// stored text; compiling it needs SQL analysis, above this layer, reached
// through g_sql_up.make_check_val: the kind-3 record of text over t
// (condition in t's memory), false when the text does not compile. The
// loader then gives the table one kind-3 record per CHECK row. Only where
// no SQL layer is linked (the catalog's own tests; the server checks its
// upcalls at start-up) is the entry unset: the texts stay rows only.
#pragma once

#include "catalog/ns.h"
#include "access/table/table.h"

namespace zv::catalog {

struct CataTable;

// Adds the value checks of t's CHECK rows (t being loaded) to its list,
// each enabled as its row says, then the check of each live column's
// domain. A text that does not compile raises
// ERR_CHECK_EXPR with the text.
void load_table_checks(CataTable* t);

}  // namespace zv::catalog
