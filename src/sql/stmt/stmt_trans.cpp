// The transaction statements as the dispatcher runs them (those of a client
// request are taken by the request loop before they reach it).
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_handlers.h"

namespace zv::sql {

void run_trans_stmt(Node* node) {
    const auto* stmt = as_a<TransactionStmt>(node);
    switch (stmt->kind) {
    case TRANS_BEGIN: stmt_begin(); break;
    case TRANS_COMMIT: stmt_commit(); break;
    case TRANS_ROLLBACK: stmt_rollback(stmt->savepoint); break;
    case TRANS_SAVEPOINT: stmt_savepoint(stmt->savepoint); break;
    default: break;
    }
}

}  // namespace zv::sql
