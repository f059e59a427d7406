// The DELETE statement's handler: analyse, plan, run (its writing command
// was begun by the dispatcher).
#include "sql/analyze/an_dml.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_select.h"
#include "sql/stmt/stmt_handlers.h"
#include "sql/stmt/stmt_select.h"

namespace zv::sql {

void run_delete_stmt(Node* stmt) {
    Query* q = parse_delete(as_a<DeleteStmt>(stmt), ANALYSE_STATEMENT, nullptr);
    if (void* node = plan(curr_mem(), q)) exec_dml(node, true);
}

}  // namespace zv::sql
