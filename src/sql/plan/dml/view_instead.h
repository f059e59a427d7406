// Changes of a view that has INSTEAD OF triggers. When the view has an
// enabled INSTEAD OF trigger of the statement's event, the statement does
// not write the view's base tables: its rows go to the view's trigger
// shell (a table of the view's columns that keeps no rows), whose triggers
// take them. INSERT builds its rows for the shell as for a table; UPDATE
// and DELETE read the view's rows, each as the OLD row (UPDATE's NEW row
// the OLD one with the SET values), with no ROWID.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// The shell of the view relation rel as a relation with the view's
// columns, when rel is a view with an enabled INSTEAD OF trigger of event
// (1 INSERT, 2 UPDATE, 4 DELETE); null otherwise. ERR_VIEW_INVALID when
// the shell's columns are not the view's.
RTable* instead_target(Relation* rel, int32_t event);

}  // namespace zv::sql
