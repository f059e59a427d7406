// DELETE plans: plan_delete makes the tree deliver the ROWID and old row
// of each row of the target table that qualifies, into a DeleteNode
// (pl_stmt.h); RETURNING reads the row before it goes. WHERE CURRENT OF
// plans no tree: the target reads the cursor's row (curof.h). A view's
// rows are its base table's (view_dml.h).
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct DeleteNode;

// ERR_DEL_SYS_TAB for a system table or one that keeps no rows of its
// own; ERR_NO_MODI_VIEW for a view.
DeleteNode* plan_delete(MemCtx* ctx, Query* q);

}  // namespace zv::sql
