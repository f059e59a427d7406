// LOCK TABLE as the dispatcher runs it: the record read here, the tables
// opened by stmt_lock_do.cpp.
#include "sql/analyze/an_cata.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_handlers.h"

namespace zv::sql {

void run_lock_stmt(Node* node) {
    const auto* stmt = as_a<LockStmt>(node);
    // Without a wait clause the session's lock time-out holds.
    const int32_t timeout = lock_wait_ms(stmt->wait);
    const bool exclusive = stmt->mode == LOCK_EXCLUSIVE;
    if (!exclusive && stmt->mode != LOCK_SHARE) return;
    for (const List* c = stmt->relations; c; c = lnext(c))
        lock_one_table(static_cast<const char*>(lfirst(c)), exclusive, timeout);
}

}  // namespace zv::sql
