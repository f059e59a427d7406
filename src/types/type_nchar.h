// The CHAR type: text in the thread's database character set, compared by
// its collation. VARCHAR columns are CHAR with the column's varying flag.
// Descriptor, raw compare, comparison and pattern operators, catalog-name
// equality and wire output.
#pragma once

#include "types/charset/cs_sets.h"
#include "types/type_var.h"

namespace zv::types {

TType* make_type_char();

// The thread's database character set; UTF-8 on a thread that has none.
const CharSet* thd_charset();

// Raw compare: trailing zero bytes dropped, then the collation's compare
// with trailing blanks ignored; a null pointer sorts after every value.
int str_cmp(const void* a, int alen, const void* b, int blen);
// The hash of a text chained from seed, made from its sort key so that
// texts str_cmp finds equal hash alike.
uint32_t str_hash(uint32_t seed, const char* s, uint32_t n);
void str_output(ZVVar* v, DBC* session);

void str_e_cmp(ZVVar* args, ZVVar* result);
void str_ne_cmp(ZVVar* args, ZVVar* result);
void str_l_cmp(ZVVar* args, ZVVar* result);
void str_le_cmp(ZVVar* args, ZVVar* result);
void str_g_cmp(ZVVar* args, ZVVar* result);
void str_ge_cmp(ZVVar* args, ZVVar* result);
// Text, pattern and escape (a NULL third cell: no escape).
void str_like(ZVVar* args, ZVVar* result);
void str_notlike(ZVVar* args, ZVVar* result);
// Text CONTAINS pattern: a full-text match of the text (g_access_up's
// text_match); the third cell holds the text's full-text settings (NULL:
// the defaults). NULL text or pattern: UNKNOWN.
void str_contains(ZVVar* args, ZVVar* result);
// The same match of text (n bytes) against the pattern and settings cells.
bool text_contains(const char* text, uint32_t n, const ZVVar* args);
// Catalog-name equality: ~1 folds ASCII case always, ~2 when catalog names
// are case-insensitive (g_cata_fold_case).
void cata_istr_e_cmp(ZVVar* args, ZVVar* result);
void cata_str_e_cmp(ZVVar* args, ZVVar* result);

// The registry rows of this file (the operators on CHAR).
TypeRows get_nchar_rows();

}  // namespace zv::types
