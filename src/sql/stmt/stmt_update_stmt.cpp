// The UPDATE statement's handler: analyse, plan, run (its writing command
// was begun by the dispatcher).
#include "sql/analyze/an_dml.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_select.h"
#include "sql/stmt/stmt_handlers.h"
#include "sql/stmt/stmt_select.h"

namespace zv::sql {

void run_update_stmt(Node* stmt) {
    Query* q = parse_update(as_a<UpdateStmt>(stmt), ANALYSE_STATEMENT, nullptr);
    if (void* node = plan(curr_mem(), q)) exec_dml(node, true);
}

}  // namespace zv::sql
