// UPDATE plans: plan_update sorts the SET items into one group per target
// table, makes the tree deliver each group's ROWID and old row, and
// compiles the new values (SET column = DEFAULT: the column's default, a
// nullable column without one NULL) into an UpdateNode (pl_stmt.h).
// RETURNING reads the new row. WHERE CURRENT OF plans no tree: the
// statement's relations read the cursor's row (curof.h). A view's
// columns change its base table's (view_dml.h).
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct UpdateNode;

// ERR_MODI_SYS_TAB for a system table or one that keeps no rows of its
// own; ERR_NO_MODI_VIEW for a view; ERR_UPD_STRUCT_NO_SUPPORT for a SET
// target that is no plain column.
UpdateNode* plan_update(MemCtx* ctx, Query* q);

}  // namespace zv::sql
