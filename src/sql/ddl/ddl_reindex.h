// REINDEX: rebuilds one index of a table, or every index of it, from the
// table's rows.
#pragma once

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// In the DDL frame, on "table.index" (the table part may name its schema)
// or, for "table.*", on a table name. ERR_MODI_SYS_TAB for a system
// table, ERR_NO_TAB_NAME without a name,
// ERR_INDEX_ERR for one index without a '.', ERR_TAB_NO_EXIST, ERR_NO_AUTH
// without the right to alter the table's indexes (tested before the table
// is locked in X mode, which REINDEX keeps through the rebuild),
// ERR_TAB_OBJ_ERR for a table that is not a heap table, ERR_IDX_NO_EXIST
// (with the whole name) when the index is not the table's. A table
// without indexes is nothing to do for "table.*". A rebuild that fails
// (a unique index meeting a key twice: ERR_DUP_VAL_ON_INDEX) leaves the
// old index in place.
void ddl_reindex_stmt(Node* stmt);

}  // namespace zv::sql
