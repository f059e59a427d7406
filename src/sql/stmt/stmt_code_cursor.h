// Cursors of stored code: opened on a plan the code keeps, with the code's
// parameter values copied into the cursor, and read one row at a time.
// Such a cursor is listed in its session like every cursor, and the code
// holds it: closing the session's cursors (the end of a transaction) does
// not free it but marks it gone, so that the code's next use of it fails
// instead of reaching freed memory; code_cursor_release frees it.
// Used only by the session's own thread.
#pragma once

#include <cstdint>

#include "sql/ns.h"
#include "types/type_var.h"

namespace zv::exec { struct ZVParam; }

namespace zv::sql {

struct Cursor;

struct KeptTable;

// What keeps a plan alive for a cursor that runs it: release(keep) when the
// cursor is freed and no longer reads the plan. Empty (no release) when the
// plan's owner outlives the cursor by itself. tables: the tables the plan
// reads (stmt_prep_cata.h), living as long as the plan, when the owner
// knows them (tables_known).
struct PlanKeep {
    void (*release)(void* keep) = nullptr;
    void* keep = nullptr;
    const KeptTable* tables = nullptr;
    bool tables_known = false;
};

// Opens a cursor named name on plan (a planned SELECT) with copies of the n
// parameters (names and values), which its ":n" and ":name" read. The
// cursor takes plan_keep over: released when the cursor is freed, or at
// once when the open fails.
Cursor* code_cursor_open(const char* name, void* plan, PlanKeep plan_keep, const exec::ZVParam* params, uint32_t n);
// Opens a cursor named name on the query text (its first statement, in
// dialect: 1 TSQL, else the default), planned in the cursor's own memory
// as the session's user, with copies of the n parameter values, which the
// text's ":n" and "?" read (they are the thread's bound parameters while
// the text is planned). ERR_CURSOR_CREATE when the text is no query.
Cursor* code_cursor_open_text(const char* name, const char* text, int dialect, const exec::ZVParam* params,
                              uint32_t n);
// The next row into the cursor's cells: false at the end of the rows. The
// session's row count becomes the rows fetched so far, its found flag
// whether this fetch found one.
bool code_cursor_next(Cursor* c);
// Whether the last fetch found a row, and the rows fetched so far.
bool code_cursor_has_row(const Cursor* c);
int64_t code_cursor_rows(const Cursor* c);
// The current row's column i (null past the last column) with its type id
// and modifier.
const ZVVar* code_cursor_value(const Cursor* c, int32_t i, int32_t* type, int32_t* mod);
// Closed under the code by the end of its transaction.
bool code_cursor_gone(const Cursor* c);
// Closes (or frees, when already gone) the cursor.
void code_cursor_release(Cursor* c);
// The cursor's name ("" when it has none).
const char* code_cursor_name(const Cursor* c);
// Sends the rest of the cursor's rows to the client as a query's result
// ('A', then an 'R' per row), flushing every SELECT_FLUSH_ROWS rows; a
// cancel byte '.' waiting then ends the rows there.
void code_cursor_send(Cursor* c);
// The code gives the open cursor up: it stays in the session's list, and
// is closed with the session's cursors, as any cursor is.
void code_cursor_unhold(Cursor* c);
// The code hands the open cursor to the client by name: given up as by
// code_cursor_unhold, and kept open past the auto-commit of the statement
// (close_trans_cursors). From then on it reads through a reader block
// (txn/trans/trans_reader.h) once its transaction has ended, which holds
// its tables in IS and its snapshot. False when it cannot be kept (it
// reads a temporary table, its tables are not known, or one of them is
// being changed): it is then closed with its transaction, as any cursor.
bool code_cursor_keep(Cursor* c);

}  // namespace zv::sql
