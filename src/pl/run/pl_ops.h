// Internal to pl/run: the instructions that call out or allocate (NUMERIC
// and string arithmetic, MIN and MAX of those, their comparisons, type
// conversion, the IN test), kept out of the dispatch loop. Each works on
// cells of the value stack; a binary one reads l and the cell after it,
// leaves its result in l and clears the right cell. Errors are raised
// (rk_throw) for the activation to take.
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"

namespace zv::pl {

// ADD_N, SUB_N, MUL_N, DIV_N: NULL when either side is; overflow raises
// ERR_DATA_LEN and a zero divisor ERR_DIV_ZERO.
void num_arith(uint32_t op, ZVVar* l);
// NEG_N in place.
void num_negate(ZVVar* c);
// ADD_STR: NULL counts as empty text; NULL only when both are.
void str_concat(ZVVar* l);
// MIN_NUM, MAX_NUM, MIN_STR, MAX_STR: NULL when either side is; a tie keeps l.
void num_min_max(ZVVar* l, bool max);
void str_min_max(ZVVar* l, bool max);

// Comparisons of not-NULL values: negative, 0 or positive. Texts compare by
// the collation of the thread's character set with trailing blanks
// significant; the jump form first drops trailing zero bytes.
int num_compare(const ZVVar* l, const ZVVar* r);
int str_compare(const ZVVar* l, const ZVVar* r);
int str_compare_trimmed(const ZVVar* l, const ZVVar* r);
int lob_compare_cells(const ZVVar* l, const ZVVar* r);
int guid_compare_cells(const ZVVar* l, const ZVVar* r);

// TYPE_CONVERT in place: NULL stays NULL; a pair without a conversion
// gives NULL; a value that does not convert raises its conversion's error.
void convert_cell(ZVVar* c, int32_t from, int32_t to, int32_t to_mod);

// TEST IN on x and the n cells after it, by the raw compare of type tid:
// TRUE when a value equals x, else unknown when x or a value is NULL,
// else FALSE (FALSE for an empty list). The n + 1 cells are cleared and x
// holds the BOOLEAN.
void test_in(ZVVar* x, int32_t n, int32_t tid);

}  // namespace zv::pl
