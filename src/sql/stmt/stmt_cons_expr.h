// The compiler of CHECK conditions and of the function keys of indexes: the
// constraint checks and the catalog's loading of a table call it through
// stmt_cons.h, CREATE DOMAIN to try a domain's condition.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }
namespace zv::access { struct Table; }
namespace zv::types { struct TType; }

namespace zv::sql {

// The condition text over t (its name and column count given) compiled
// into ctx, its columns read from the thread's NEW row; null when the text
// does not parse as one condition, names what t lacks, or is not BOOLEAN.
// Errors of level 19 and above pass on.
Eval* compile_check_text(MemCtx* ctx, Table* t, const char* name, int32_t ncols, const char* text);

// A function key of an index over t, analysed and compiled.
struct FuncKeyShape {
    void* expr;  // the analysed call, in ctx
    Eval* eval;  // compiled into ctx, its columns read from the NEW row
    const TType* type;
    int32_t ref_count;  // the columns among its arguments, 1 to 8
    uint16_t refs[8];
};
// Analyses text (a function call over t's columns, as an index key) in ctx:
// ERR_FUNC_IDX_ITEM when it is not a function call, ERR_FUNC_IDX_ARG for an
// argument that is neither a column, a converted column nor a constant,
// ERR_FUNC_IDX_COLS past 8 column arguments, ERR_FUNC_IDX_NO_COL without
// one; the parser's and analyser's errors pass on.
void compile_func_key(MemCtx* ctx, Table* t, const char* name, int32_t ncols, const char* text, FuncKeyShape* out);

}  // namespace zv::sql
