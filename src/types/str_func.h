// The string functions on CHAR: measuring, searching, cutting, trimming,
// padding, repeating and rewriting text in the thread's database character
// set. Functions that speak of characters count characters of that set;
// those whose names end in B count bytes. A NULL argument gives NULL unless
// a routine says otherwise; the empty string stays a value of its own.
#pragma once

#include <cstdint>

#include "types/type_var.h"

namespace zv::types {

// Character measures in the thread's database set (single-byte sets count
// bytes).
uint32_t str_numchars(const char* s, uint32_t len);
// Byte offset of character pos (from 0), or len + 2 when the text has fewer
// characters.
uint32_t str_charpos(const char* s, uint32_t len, uint32_t pos);
// Byte length of the first n characters, at most len.
uint32_t str_nclen(const char* s, uint32_t len, uint32_t n);
// Byte length of the character at p (1 for a single-byte or malformed one).
uint32_t str_charlen(const char* p, const char* end);

// Length and position.
void str_len(ZVVar* args, ZVVar* result);
void str_blen(ZVVar* args, ZVVar* result);
void str_str_p2(ZVVar* args, ZVVar* result);
void str_str_p3(ZVVar* args, ZVVar* result);
void str_str_p4(ZVVar* args, ZVVar* result);

// Concatenation (CONCAT and the operators ||, | and + on CHAR).
void str_link(ZVVar* args, ZVVar* result);

// Trimming.
void str_ltrim(ZVVar* args, ZVVar* result);
void str_rtrim(ZVVar* args, ZVVar* result);
void str_trim(ZVVar* args, ZVVar* result);
void str_ltrim2(ZVVar* args, ZVVar* result);
void str_rtrim2(ZVVar* args, ZVVar* result);
void str_trim2(ZVVar* args, ZVVar* result);

// Substrings.
void str_substr2(ZVVar* args, ZVVar* result);
void str_substr3(ZVVar* args, ZVVar* result);
void str_left(ZVVar* args, ZVVar* result);
void str_right(ZVVar* args, ZVVar* result);
void str_leftb(ZVVar* args, ZVVar* result);
void str_rightb(ZVVar* args, ZVVar* result);

// Rewriting.
void str_reverse(ZVVar* args, ZVVar* result);
void str_lower(ZVVar* args, ZVVar* result);
void str_upper(ZVVar* args, ZVVar* result);
void str_replicate(ZVVar* args, ZVVar* result);
void str_stuff(ZVVar* args, ZVVar* result);
void str_replace2(ZVVar* args, ZVVar* result);
void str_replace(ZVVar* args, ZVVar* result);
void str_translate(ZVVar* args, ZVVar* result);
void vc2hex(ZVVar* args, ZVVar* result);

// Padding.
void str_lpad2(ZVVar* args, ZVVar* result);
void str_rpad2(ZVVar* args, ZVVar* result);
void str_lpad3(ZVVar* args, ZVVar* result);
void str_rpad3(ZVVar* args, ZVVar* result);

// Whether any of the first n argument cells is NULL.
inline bool args_null(const ZVVar* args, int n) {
    for (int i = 0; i < n; ++i) {
        if (var_is_null(&args[i])) return true;
    }
    return false;
}
// An INTEGER argument, widened so that arithmetic on it cannot overflow.
inline int64_t arg_i4(const ZVVar* v) { return var_get<int32_t>(v); }

// Raises row 963 (string too long) at level 11 when a result of n bytes
// would not fit a value cell.
void check_text_len(uint64_t n);

// The registry rows of the string functions.
TypeRows get_str_func_rows();

}  // namespace zv::types
