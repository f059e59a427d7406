// Internal to pl/run: the instructions that run SQL from stored code:
// embedded statements (CONST_DML, EXE_DML and its INTO forms), the
// attributes of the last statement (GET_SQL_ATTR), cursors (CONST_CURSOR,
// CURSOR_NEXT, FETCH, GET_CUR_ATTR, CLOSE_CURSOR). The dispatch loop
// publishes its state, hands the instruction over with its registers, and
// takes the stack top and the found flag back. An instruction that raises
// leaves the stack as it found it (what it took from the stack is still
// there for the frame to release).
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"

namespace zv::sql { struct Cursor; }

namespace zv::pl {

struct SqlRegs {
    const Procedure* proc;  // the running routine, whose pool holds the texts
    const uint32_t* code;
    int32_t pc;             // at the first operand word; past the last after
    ZVVar* st;              // the value stack
    int32_t top;
    int32_t base;           // slot 0 of the running routine
    bool found;             // the last CURSOR_NEXT delivered a row
};

// The object a cursor handle owns, counted: every variable holding the
// handle (a REF CURSOR copied into another, or handed back through an OUT
// parameter) holds one count, and clearing the last such cell
// (free_pl_obj) closes the cursor. share_cursor_obj adds a holder.
constexpr uint32_t OBJ_CURSOR = 1007;
void free_cursor_obj(void* obj);
void* share_cursor_obj(void* obj);
// h (owning nothing) becomes a handle owning the open cursor c.
void set_cursor_handle(ZVVar* h, zv::sql::Cursor* c);
// dst (owning nothing) becomes a handle made in the current memory that
// owns the cursor of handle src, which lets go of it: how a cursor opened
// by a statement comes to outlive it. A handle src does not own alone (a
// variable's, or one variables share) raises ERR_NO_SUPPORT: they would
// lose their cursor.
void move_cursor_handle(ZVVar* dst, ZVVar* src);
// The cursor a cursor variable holds, or null.
zv::sql::Cursor* cursor_in(const ZVVar* cell);
// The cursor the handle holds, taken out of it: every variable sharing the
// handle then holds a closed cursor, and the caller owns the cursor.
zv::sql::Cursor* take_cursor(ZVVar* cell);

// Runs plan with every result (or RETURNING) row appended to the bulk
// targets: per collection its reference, kind, element type id and
// modifier, or (rec) one collection of records with its reference, kind
// and per field the type id and modifier; fn collections or fields. The
// collections are emptied first; at most limit rows are kept (0: all);
// the members are made in mem.
void exec_bulk_into(void* plan, ZVVar* targets, int32_t fn, bool rec, int32_t limit, MemCtx* mem);
// Whether op is one of the instructions run here.
bool is_sql_op(uint32_t op);
// Runs op with its operands.
void run_sql_op(uint32_t op, SqlRegs& r);

}  // namespace zv::pl
