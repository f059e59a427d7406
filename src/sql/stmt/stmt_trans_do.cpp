#include "catalog/auth/auth_audit.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/stmt/stmt_cursor.h"
#include "sql/stmt/stmt_handlers.h"
#include "txn/trans/trans.h"
#include "txn/trans/undo.h"

namespace zv::sql {

namespace {

// Opens or ends the session's BEGIN block (none without a session).
void set_block(bool open) {
    if (DBC* s = curr_thd()->session) s->in_block = open;
}

void audit_end(int32_t type, int32_t action) {
    const Thd* thd = curr_thd();
    const auto db = static_cast<int32_t>(thd->db_id), user = static_cast<int32_t>(thd->user_id);
    if (find_audit_def(db, user, 0, type) & 1) reg_audit_row(type, db, 0, 0, nullptr, 0, action, user, 1);
}

}  // namespace

void stmt_begin() {
    begin_trans(false);
    set_block(true);
}

void stmt_commit() {
    audit_end(AUDIT_COMMIT, AUDIT_ACT_COMMIT);
    set_block(false);
    // A commit refused (a check deferred to it failed) leaves a transaction
    // that can never commit: its work is undone before the error goes on.
    try {
        stop_trans();
    } catch (const RkError&) {
        abort_trans();
        throw;
    }
    begin_trans(false);
}

void stmt_rollback(const char* savepoint) {
    audit_end(AUDIT_ROLLBACK, AUDIT_ACT_ROLLBACK);
    if (savepoint) {
        rollback_trans_to(savepoint);
        return;
    }
    set_block(false);
    // The end of the transaction ends its cursors, as a commit does.
    if (DBC* s = curr_thd()->session) close_all_cursor(s);
    // The locks go with the work: the next transaction starts with none.
    rollback_trans();
    free_trans_locks(0);
    begin_trans(false);
}

// A savepoint outside a transaction begins one: a savepoint mark must
// belong to a transaction in the log.
void stmt_savepoint(const char* name) {
    begin_trans(false);
    create_savepoint(name);
}

}  // namespace zv::sql
