// Internal to the statement dispatcher: the handlers it calls, one per
// statement kind (or group of kinds). The statement records and the
// transaction and catalog headers use clashing names, so a handler reads
// its record in one file and acts through functions of another.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// BEGIN, COMMIT, ROLLBACK [TO] and SAVEPOINT (stmt_trans.cpp).
void run_trans_stmt(Node* stmt);

// Their actions on the current transaction (stmt_trans_do.cpp). BEGIN opens
// the session's block, which holds auto-commit until the COMMIT or plain
// ROLLBACK that ends it (statements that fail inside it, and DDL, which
// commits the work before it, leave it open). COMMIT and a plain ROLLBACK
// write the audit row the definitions of the thread's database and user
// ask for, and begin the next transaction at once; ROLLBACK TO stays in
// the same one; SAVEPOINT begins one when none is active.
void stmt_begin();
void stmt_commit();
void stmt_rollback(const char* savepoint);  // null: the whole transaction
void stmt_savepoint(const char* name);

// SELECT (stmt_select_stmt.cpp): begins its own command, read-only unless
// the statement locks or stores rows or the transaction reads repeatably.
void run_select_stmt(Node* stmt);

// EXPLAIN (stmt_explain_stmt.cpp): plans the statement and sends its plan
// as text, in the reading command the dispatcher began.
void run_explain_stmt(Node* stmt);

// INSERT, UPDATE and DELETE (stmt_insert_stmt.cpp, stmt_update_stmt.cpp,
// stmt_delete_stmt.cpp), each in the writing command the dispatcher began.
void run_insert_stmt(Node* stmt);
void run_update_stmt(Node* stmt);
void run_delete_stmt(Node* stmt);
// SET, SHOW and RESET (stmt_var_stmt.cpp).
void run_set_stmt(Node* stmt);
void run_show_stmt(Node* stmt);
void run_reset_stmt(Node* stmt);
// Their work on the thread's session (stmt_var.cpp), which must exist.
void stmt_set(const char* name, char* value);
void stmt_show(const char* name);
void stmt_reset(const char* name);

// LOCK TABLE (stmt_lock.cpp): each named table in order, S or X, held by
// the transaction until it ends.
void run_lock_stmt(Node* stmt);
// Opens the table under the lock (stmt_lock_do.cpp): ERR_NO_AUTH first
// without a right to read the table (S) or to change it (X); a lock not
// granted within timeout_ms (negative: no limit; 0: no wait) raises row
// 900, a table that cannot be opened row 191.
void lock_one_table(const char* name, bool exclusive, int32_t timeout_ms);

// ANALYZE TABLE (stmt_analyze.cpp), in the reading command the dispatcher
// began.
void run_analyze_stmt(Node* stmt);
// Opens the table under an intention-shared lock and analyses it now
// (stmt_analyze_do.cpp): ERR_NO_AUTH first without a right to read it,
// ERR_TAB_NO_EXIST for a name that is no table, ERR_MODI_SYS_TAB for a
// system table.
void analyze_one_table(const char* name);

// The large-object fetch (stmt_lob.cpp): length bytes from offset of the
// object of a descriptor this session was sent (stmt_lob_do.cpp); any
// other descriptor raises ERR_INVALID_LOB.
void run_get_lob(Node* stmt);
void fetch_lob(const char* descriptor, uint32_t offset, uint32_t length);

}  // namespace zv::sql
