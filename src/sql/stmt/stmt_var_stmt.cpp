// SET, SHOW and RESET as the dispatcher runs them: the statement records
// are read here, the work is done by stmt_var.cpp.
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_handlers.h"

namespace zv::sql {

void run_set_stmt(Node* node) {
    const auto* stmt = as_a<VariableSetStmt>(node);
    stmt_set(stmt->name, stmt->value);
}

void run_show_stmt(Node* node) { stmt_show(as_a<VariableShowStmt>(node)->name); }
void run_reset_stmt(Node* node) { stmt_reset(as_a<VariableResetStmt>(node)->name); }

}  // namespace zv::sql
