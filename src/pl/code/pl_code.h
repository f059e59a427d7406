// The compiled image of a routine: the word code (one opcode word, then its
// operand words), the constant pool, the position and variable tables, and
// the Procedure record that carries them. The compiler writes images
// (pl/compile), the interpreter runs them (pl/run) and the disassembler
// lists them (pl/disasm); this header is the contract between the three.
//
// Code words are 32-bit, in host order, addressed by index from 0. A
// two-word operand holds a 64-bit value low half first. Jump targets are
// absolute indexes; a target word of 0 means "not yet known" while
// compiling. Variable operands 0..4095 are slots of the running routine's
// frame (parameters first, then locals); larger ones name package
// variables. Word 0 of a routine (its entry word) holds 0 or the index of
// the routine's own exception table; execution starts at the next word.
//
// An exception table at index XP is c = code[XP] followed by c pairs
// {exception id, handler index}; the id is an error code, or -1 for any.
// Images live in memory only: a routine is compiled from its text when it
// is opened, and nothing here is stored.
#pragma once

#include <cstdint>

#include "pl/ns.h"
#include "types/type_var.h"

namespace zv::pl {

#define OP(code, name, mnem, words, form, fmt) OP_##name = code,
enum Op : uint32_t {
#include "pl/code/pl_op.def"
};
#undef OP

// The highest opcode number; anything above it (and the unassigned codes
// below it) ends a routine.
constexpr uint32_t OP_LAST = 324;

// How the disassembler shows an instruction's operands.
enum class OpForm : uint8_t {
    NONE,       // no such opcode
    PLAIN,      // the mnemonic alone; its operand words are passed over
    UNLISTED,   // no line
    NUM,        // the mnemonic and its first operand
    FMT,        // the format filled with the operands in order
    BOOL,       // TRUE, FALSE or UNKNOW
    BIGINT, FLOAT, DOUBLE, NUMERIC,  // constants held in the operands or the pool
    POOL_TEXT,  // a pool string between quotes
    POOL_NAME,  // a pool string (a savepoint name)
    CURSOR, DYNA_CURSOR, DML,        // cursor and statement entries of the pool
    CALL,       // the name of the RoutineRef an operand points to (pl/pl_routine.h)
    SYS_CALL,   // the name of the built-in function or operator
    SUB_LINK,   // a planned sub-query by its number
    RETURN,     // ends the walk
    FRAME,      // opens a frame: its exception table is listed too
    JUMP1, JUMP2, GOTO,  // name code indexes the walk follows
    TEST_IN,
    SKIP,       // continue after in-line data
};

struct OpInfo {
    const char* mnemonic;  // null for an unassigned code
    uint8_t words;         // operand words
    OpForm form;
    const char* fmt;
};

// The row of an opcode: a zero row (null mnemonic, form NONE) for codes
// without a meaning, including every code above OP_LAST.
const OpInfo& op_info(uint32_t op);

// SYS_CALL's first operand: which registry its second names by number.
constexpr uint32_t SYS_CALL_FUNC = 1;  // a built-in function (catalog/registry/mt_registry.h)
constexpr uint32_t SYS_CALL_OPER = 2;  // a built-in operator (catalog/registry/op_registry.h)

// LOAD_GVAR's operand: the TSQL @@ variable read.
constexpr uint32_t GVAR_ERROR = 1;  // @@ERROR: the code of the error pending, 0 when none
constexpr uint32_t GVAR_ROWCOUNT = 2;      // rows of the last statement, or fetched so far
constexpr uint32_t GVAR_FETCH_STATUS = 3;  // the last fetch: 0 a row, -2 none, -1 no cursor open
constexpr uint32_t GVAR_IDENTITY = 4;      // the identity value the session's inserts last took
constexpr uint32_t GVAR_TRANCOUNT = 5;     // the transactions open: an autonomous one counts beside its outer

// The statement a stretch of code was compiled from, for error positions
// and the debugger: first and last code index (last below first for an
// empty statement), line and column of its first character and of its last
// (from 0).
struct CodeSrcPos {
    int32_t first;
    int32_t last;
    int32_t line;
    int32_t column;
    int32_t end_line;
    int32_t end_column;
};

// A parameter or local variable, for the disassembler's listing.
struct VarInfo {
    const char* name;
    int32_t type_id;
    int32_t type_mod;
    int32_t first;  // code index where its scope starts
    int32_t last;   // and ends
    int32_t slot;
};

// A compiled routine. The arrays belong to the memory context the image
// was built in; the record is read-only while it runs.
struct Procedure {
    const char* name;          // null for an anonymous block
    const uint32_t* code;
    int32_t code_len;          // words
    const char* pool;
    int32_t pool_len;          // bytes
    int32_t entry;             // index of the entry word
    const CodeSrcPos* pos;     // sorted by first index
    int32_t pos_count;
    const VarInfo* vars;
    int32_t var_count;
    const TType* ret_type;     // null for a procedure
    uint32_t db_id;
    uint32_t schema_id;
    uint32_t owner_id;
    uint8_t tsql;              // the TSQL dialect: a block's handler is its CATCH code
    uint8_t valid;
    uint8_t current_user;      // AUTHID CURRENT_USER: a call keeps the caller's ids
    int32_t arg_count;         // formal parameters: the cells a caller pushes
    // The plans of its embedded statements, made as they first run
    // (pl/run/pl_sql_plan.h); released with the routine.
    void* sql_plans;
    // The catalog object that holds it, for the debugger's reports: its
    // object kind (a procedure's, or its package's or trigger's) and id; 0
    // for an anonymous block.
    int32_t obj_type;
    int32_t obj_id;
};

// Pool entries, each at a 4-byte aligned offset: a string or numeric is
// {u32 length, the bytes, two zero bytes}; an embedded SQL statement is
// {16 bytes of run-time header, u32 text length, the text, at least 4 zero
// bytes}. The readers below take an offset the writer returned.
inline uint32_t pool_len_at(const char* pool, int32_t off) {
    uint32_t n;
    __builtin_memcpy(&n, pool + off, 4);
    return n;
}
inline const char* pool_bytes_at(const char* pool, int32_t off) { return pool + off + 4; }
constexpr int32_t POOL_SQL_HEAD = 16;
inline const char* pool_sql_text(const char* pool, int32_t off) { return pool + off + POOL_SQL_HEAD + 4; }

// CONST_CURSOR's third word: the count of parameter pairs below
// CURSOR_PACK_SHIFT, above it the id of the package whose cursor it is
// (0: the routine's own). A package's cursor outlives the routine that
// opens it, so it is planned in its own memory rather than on the
// routine's cached plan, and with its package's rights.
constexpr int32_t CURSOR_PACK_SHIFT = 12;
constexpr int32_t CURSOR_MAX_PAIRS = (1 << CURSOR_PACK_SHIFT) - 1;

// The position entry covering code index pc (the innermost statement), or
// null.
const CodeSrcPos* find_src_pos(const Procedure* p, int32_t pc);

}  // namespace zv::pl
