// LOCK TABLE as the dispatcher runs it: the record read here, the tables
// opened by stmt_lock_do.cpp.
#include "runtime/thd.h"
#include "runtime/dbc.h"
#include "sql/nodes/sql_nodes.h"
#include "sql/stmt/stmt_handlers.h"

void run_lock_stmt(Node* node) {
    const auto* stmt = as_a<LockStmt>(node);
    // Without a wait clause the session's lock time-out holds (0: no limit).
    int32_t timeout = stmt->wait;
    if (timeout == -2) {
        const DBC* s = curr_thd()->session;
        timeout = s && s->lock_timeout > 0 ? s->lock_timeout : -1;
    }
    if (timeout < 0) timeout = -1;
    const bool exclusive = stmt->mode == LOCK_EXCLUSIVE;
    if (!exclusive && stmt->mode != LOCK_SHARE) return;
    for (const List* c = stmt->relations; c; c = lnext(c))
        lock_one_table(static_cast<const char*>(lfirst(c)), exclusive, timeout);
}
