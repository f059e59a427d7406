// Regular-expression functions on CHAR: REGEXP_LIKE, REGEXP_INSTR,
// REGEXP_SUBSTR and REGEXP_REPLACE, matched by PCRE.
//
// In a database set of single-byte characters the texts go to PCRE as they
// are stored and positions count bytes. In any other set they go as UTF-8
// (converted when the set is not UTF-8 itself, and text results converted
// back), patterns are compiled for UTF-8, and positions count characters.
//
// Arguments in order: subject, pattern, for REGEXP_REPLACE the replacement,
// then start position, occurrence (for REGEXP_REPLACE how many matches to
// replace) and match parameter. A NULL or non-positive position or
// occurrence counts as 1. The walk over matches never finds one empty match
// twice: after a match of no characters it goes on one character later.
//
// Errors: ERR_REGEXP for a pattern PCRE refuses (its byte offset and PCRE's
// text) and for a search that exceeds the backtracking or stack limit (the
// byte offset where that search began), row 963 for a result too long for a
// value, ERR_DATA_FORMAT for text that does not convert.
#pragma once

#include "types/type_var.h"

namespace zv::types {

// The PCRE compile options of a match parameter: PCRE_DOTALL, then per
// letter c (case-sensitive), i (caseless), m (multi-line), n (the dot stops
// at line ends), x (extended); later letters win, other bytes are ignored.
// NULL reads as the empty parameter.
int parse_option(const ZVVar* param);

// BOOLEAN: whether the pattern matches; UNKNOWN when the subject or the
// pattern is NULL. Two arguments compile with no options, three with the
// match parameter.
void regexp_like2(ZVVar* args, ZVVar* result);
void regexp_like3(ZVVar* args, ZVVar* result);

// INTEGER: position of the occurrence-th match, -1 when there is none;
// NULL when the subject or the pattern is NULL.
void regexp_instr2(ZVVar* args, ZVVar* result);
void regexp_instr3(ZVVar* args, ZVVar* result);
void regexp_instr4(ZVVar* args, ZVVar* result);
void regexp_instr5(ZVVar* args, ZVVar* result);

// CHAR: text of the occurrence-th match (empty for an empty match), NULL
// when there is none or the subject or the pattern is NULL.
void regexp_substr2(ZVVar* args, ZVVar* result);
void regexp_substr3(ZVVar* args, ZVVar* result);
void regexp_substr4(ZVVar* args, ZVVar* result);
void regexp_substr5(ZVVar* args, ZVVar* result);

// CHAR: the subject with matches replaced by the replacement taken
// literally (no group references); NULL when the subject, the pattern or
// the replacement is NULL. Two arguments replace with the empty text; two
// and three every match with no options; four replace up to 9999999
// matches from the position; five and six as many as the count.
void regexp_replace2(ZVVar* args, ZVVar* result);
void regexp_replace3(ZVVar* args, ZVVar* result);
void regexp_replace4(ZVVar* args, ZVVar* result);
void regexp_replace5(ZVVar* args, ZVVar* result);
void regexp_replace6(ZVVar* args, ZVVar* result);

// The registry rows of these functions.
TypeRows get_regexp_rows();

}  // namespace zv::types
