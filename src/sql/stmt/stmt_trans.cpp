// The transaction statements as the dispatcher runs them (those of a client
// request are taken by the request loop before they reach it).
#include "catalog/auth/auth_audit.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/nodes/sql_nodes.h"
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

// type is the catalog's audit kind, named by its namespace: the AUDIT
// statement's records give other values to the same names.
void audit_end(int32_t type, int32_t action) {
    const Thd* thd = curr_thd();
    const auto db = static_cast<int32_t>(thd->db_id), user = static_cast<int32_t>(thd->user_id);
    if (find_audit_def(db, user, 0, type) & 1) reg_audit_row(type, db, 0, 0, nullptr, 0, action, user, 1);
}

// The actions on the current transaction. BEGIN opens the session's block,
// which holds auto-commit until the COMMIT or plain ROLLBACK that ends it
// (statements that fail inside it, and DDL, which commits the work before
// it, leave it open). COMMIT and a plain ROLLBACK write the audit row the
// definitions of the thread's database and user ask for, and begin the next
// transaction at once; ROLLBACK TO stays in the same one; SAVEPOINT begins
// one when none is active.
void stmt_begin() {
    begin_trans(false);
    set_block(true);
}

void stmt_commit() {
    audit_end(catalog::AUDIT_COMMIT, AUDIT_ACT_COMMIT);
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

// savepoint null: the whole transaction.
void stmt_rollback(const char* savepoint) {
    audit_end(catalog::AUDIT_ROLLBACK, AUDIT_ACT_ROLLBACK);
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

}  // namespace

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
