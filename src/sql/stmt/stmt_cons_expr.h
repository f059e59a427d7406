// The compiler of CHECK conditions (stmt_cons_expr.cpp), kept apart from
// the files that read the access layer's records: the SQL node records
// share their names.
#pragma once

#include <cstdint>

struct Eval;
struct MemCtx;
struct Table;

// The condition text over t (its name and column count given) compiled
// into ctx, its columns read from the thread's NEW row; null when the text
// does not parse as one condition, names what t lacks, or is not BOOLEAN.
// Errors of level 19 and above pass on.
Eval* compile_check_text(MemCtx* ctx, Table* t, const char* name, int32_t ncols, const char* text);
