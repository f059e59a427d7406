// The SELECT statement's handler: analyse, plan, run. It reads the raw
// record here; the command is begun and the plan run through
// stmt_select.cpp, whose headers name things the SQL records name too.
#include "sql/analyze/an_select.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_select.h"
#include "sql/stmt/stmt_handlers.h"
#include "sql/stmt/stmt_select.h"

namespace zv::sql {

void run_select_stmt(Node* stmt) {
    SelectStmt* s = as_a<SelectStmt>(stmt);
    begin_select_command(s->into_vars || s->for_update || s->into_table);
    Query* q = parse_query_stmt(nullptr, s, ANALYSE_STATEMENT, nullptr);
    add_rowid_targets(q);
    if (void* node = plan(curr_mem(), q)) exec_dml(node, true);
}

}  // namespace zv::sql
