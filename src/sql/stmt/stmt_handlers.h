// Internal to the statement dispatcher: the handlers it calls, one per
// statement kind (or group of kinds).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// BEGIN, COMMIT, ROLLBACK [TO] and SAVEPOINT (stmt_trans.cpp).
void run_trans_stmt(Node* stmt);

// SELECT (stmt_select.cpp): begins its own command, read-only unless
// the statement locks or stores rows or the transaction reads repeatably.
void run_select_stmt(Node* stmt);

// EXPLAIN (stmt_explain.cpp): plans the statement and sends its plan
// as text, in the reading command the dispatcher began.
void run_explain_stmt(Node* stmt);

// INSERT, UPDATE and DELETE (stmt_insert.cpp, stmt_update.cpp,
// stmt_delete.cpp), each in the writing command the dispatcher began.
void run_insert_stmt(Node* stmt);
void run_update_stmt(Node* stmt);
void run_delete_stmt(Node* stmt);
// SET, SHOW and RESET (stmt_var.cpp).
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

// ANALYZE TABLE (stmt_analyze.cpp), in the reading command the dispatcher
// began.
void run_analyze_stmt(Node* stmt);

// An anonymous block (stmt_block.cpp), in the reading command the
// dispatcher began (a block changes no data until embedded SQL compiles):
// compiled and run by the procedural layer (its run_block upcall;
// ERR_NO_SUPPORT while that is unset).
void run_block_stmt(Node* stmt);
// CREATE [OR REPLACE] PROCEDURE or FUNCTION, in a DDL frame of its own.
void run_cre_procedure(Node* stmt);
void run_cre_package(Node* stmt);
void run_cre_package_body(Node* stmt);
void run_cre_udt(Node* stmt);
// CREATE TRIGGER and ALTER TRIGGER ... ENABLE/DISABLE, each in a DDL
// frame of its own.
void run_cre_trigger(Node* stmt);
void run_enable_trigger(Node* stmt);
// DISASSEMBLE of a stored routine: its code listing as one value.
void run_disassemble(Node* stmt);
// The procedure debugger's TRACE commands (pl/debug).
void run_trace(Node* stmt);

// The large-object fetch (stmt_lob.cpp): length bytes from offset of the
// object of a descriptor this session was sent; any other descriptor raises
// ERR_INVALID_LOB.
void run_get_lob(Node* stmt);

}  // namespace zv::sql
