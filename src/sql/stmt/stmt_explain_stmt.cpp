// The EXPLAIN statement's handler: the explained statement is analysed and
// planned as it would run, and its plan sent as text instead of run.
#include "runtime/error.h"
#include "sql/analyze/an_dml.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_select.h"
#include "sql/stmt/stmt_explain.h"
#include "sql/stmt/stmt_handlers.h"

namespace zv::sql {

void run_explain_stmt(Node* stmt) {
    Node* raw = as_a<ExplainStmt>(stmt)->stmt;
    Query* q = nullptr;
    switch (tag_of(raw)) {
    case tag_num(InsertStmt::TAG): q = parse_insert(as_a<InsertStmt>(raw), ANALYSE_STATEMENT, nullptr); break;
    case tag_num(UpdateStmt::TAG): q = parse_update(as_a<UpdateStmt>(raw), ANALYSE_STATEMENT, nullptr); break;
    case tag_num(DeleteStmt::TAG): q = parse_delete(as_a<DeleteStmt>(raw), ANALYSE_STATEMENT, nullptr); break;
    case tag_num(SelectStmt::TAG): q = parse_query_stmt(nullptr, as_a<SelectStmt>(raw), ANALYSE_STATEMENT, nullptr); break;
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    send_explain(plan(curr_mem(), q));
}

}  // namespace zv::sql
