// Internal to the statement dispatcher: the handlers it calls, one per
// statement kind (or group of kinds). The statement records and the
// transaction and catalog headers use clashing names, so a handler reads
// its record in one file and acts through functions of another.
#pragma once

struct Node;

// BEGIN, COMMIT, ROLLBACK [TO] and SAVEPOINT (stmt_trans.cpp).
void run_trans_stmt(Node* stmt);

// Their actions on the current transaction (stmt_trans_do.cpp). COMMIT and
// a plain ROLLBACK write the audit row the definitions of the thread's
// database and user ask for, and begin the next transaction at once;
// ROLLBACK TO stays in the same one; SAVEPOINT begins one when none is
// active.
void stmt_begin();
void stmt_commit();
void stmt_rollback(const char* savepoint);  // null: the whole transaction
void stmt_savepoint(const char* name);

// SELECT (stmt_select_stmt.cpp): begins its own command, read-only unless
// the statement locks or stores rows or the transaction reads repeatably.
void run_select_stmt(Node* stmt);

// INSERT, UPDATE and DELETE (stmt_insert_stmt.cpp, stmt_update_stmt.cpp,
// stmt_delete_stmt.cpp), each in the writing command the dispatcher began.
void run_insert_stmt(Node* stmt);
void run_update_stmt(Node* stmt);
void run_delete_stmt(Node* stmt);
