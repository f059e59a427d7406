// The integer types TINYINT, SMALLINT, INTEGER and BIGINT: descriptors,
// raw compares, wire output, text forms, operators, functions, aggregates
// and the conversions into them. The registry rows of each type come from
// its get_*_rows().
#pragma once

#include "types/type_var.h"

namespace zv::types {

TType* make_type_tinyint();
TType* make_type_smallint();
TType* make_type_integer();
TType* make_type_bigint();

TypeRows get_tinyint_rows();
TypeRows get_smallint_rows();
TypeRows get_integer_rows();
TypeRows get_bigint_rows();

// Raw compares (also used by the interval types of the same widths).
int tiny_cmp(const void* a, int alen, const void* b, int blen);
int short_cmp(const void* a, int alen, const void* b, int blen);
int int_cmp(const void* a, int alen, const void* b, int blen);
int long_cmp(const void* a, int alen, const void* b, int blen);

// Wire output: big-endian binary, or the text form for text sessions.
void tiny_output(ZVVar* v, DBC* s);
void short_output(ZVVar* v, DBC* s);
void int_output(ZVVar* v, DBC* s);
void long_output(ZVVar* v, DBC* s);

// Text forms (TO_CHAR, STROF, TO_NCHAR and conversions to CHAR).
void tiny_to_str(ZVVar* args, ZVVar* r);
void short_to_str(ZVVar* args, ZVVar* r);
void int_to_str(ZVVar* args, ZVVar* r);
void long_to_str(ZVVar* args, ZVVar* r);

// Operators.
void tiny_sadd(ZVVar* args, ZVVar* r);
void tiny_ssub(ZVVar* args, ZVVar* r);
void tiny_e_cmp_t(ZVVar* args, ZVVar* r);
void tiny_g_cmp_t(ZVVar* args, ZVVar* r);
void tiny_l_cmp_t(ZVVar* args, ZVVar* r);
void tiny_ge_cmp_t(ZVVar* args, ZVVar* r);
void tiny_ne_cmp_t(ZVVar* args, ZVVar* r);
void tiny_le_cmp_t(ZVVar* args, ZVVar* r);
void short_sadd(ZVVar* args, ZVVar* r);
void short_ssub(ZVVar* args, ZVVar* r);
void short_e_cmp_s(ZVVar* args, ZVVar* r);
void short_g_cmp_s(ZVVar* args, ZVVar* r);
void short_l_cmp_s(ZVVar* args, ZVVar* r);
void short_ge_cmp_s(ZVVar* args, ZVVar* r);
void short_ne_cmp_s(ZVVar* args, ZVVar* r);
void short_le_cmp_s(ZVVar* args, ZVVar* r);
void int_sadd(ZVVar* args, ZVVar* r);
void int_ssub(ZVVar* args, ZVVar* r);
void int_add_i(ZVVar* args, ZVVar* r);   // BIGINT result
void int_sub_i(ZVVar* args, ZVVar* r);   // INTEGER result, range-checked
void int_mul_i(ZVVar* args, ZVVar* r);   // BIGINT result
void int_div_i(ZVVar* args, ZVVar* r);   // DOUBLE result
void int_mod_i(ZVVar* args, ZVVar* r);   // also MOD
void int_e_cmp_i(ZVVar* args, ZVVar* r);
void int_g_cmp_i(ZVVar* args, ZVVar* r);
void int_l_cmp_i(ZVVar* args, ZVVar* r);
void int_ge_cmp_i(ZVVar* args, ZVVar* r);
void int_ne_cmp_i(ZVVar* args, ZVVar* r);
void int_le_cmp_i(ZVVar* args, ZVVar* r);
void long_add_l(ZVVar* args, ZVVar* r);
void long_sub_l(ZVVar* args, ZVVar* r);
void long_mul_l(ZVVar* args, ZVVar* r);
void long_div_l(ZVVar* args, ZVVar* r);  // DOUBLE result
void long_mod(ZVVar* args, ZVVar* r);    // also MOD
void long_e_cmp_l(ZVVar* args, ZVVar* r);
void long_g_cmp_l(ZVVar* args, ZVVar* r);
void long_l_cmp_l(ZVVar* args, ZVVar* r);
void long_ge_cmp_l(ZVVar* args, ZVVar* r);
void long_ne_cmp_l(ZVVar* args, ZVVar* r);
void long_le_cmp_l(ZVVar* args, ZVVar* r);
// Security-label comparisons on BIGINT labels (level in bits 48-63,
// categories in bits 0-47). The ^ forms raise ERR_MAC instead of false.
void label_ge(ZVVar* args, ZVVar* r);
void label_g(ZVVar* args, ZVVar* r);
void label_e(ZVVar* args, ZVVar* r);
void label_le(ZVVar* args, ZVVar* r);
void label_l(ZVVar* args, ZVVar* r);
void label_ge1(ZVVar* args, ZVVar* r);
void label_g1(ZVVar* args, ZVVar* r);
void label_e1(ZVVar* args, ZVVar* r);
void label_le1(ZVVar* args, ZVVar* r);
void label_l1(ZVVar* args, ZVVar* r);

// Functions (the bit functions are private to their files; see the rows).
void tiny_abs(ZVVar* args, ZVVar* r);
void short_abs(ZVVar* args, ZVVar* r);
void short_sign(ZVVar* args, ZVVar* r);
void int_abs(ZVVar* args, ZVVar* r);
void int_sign(ZVVar* args, ZVVar* r);
void int_power_i(ZVVar* args, ZVVar* r);
void long_sign(ZVVar* args, ZVVar* r);
void label_cmp(ZVVar* args, ZVVar* r);

// Conversions into the integer types.
void i1_to_i8(ZVVar* src, int mod, ZVVar* dst);
void i2_to_i8(ZVVar* src, int mod, ZVVar* dst);
void i4_to_i8(ZVVar* src, int mod, ZVVar* dst);
void r4_to_i8(ZVVar* src, int mod, ZVVar* dst);
void r8_to_i8(ZVVar* src, int mod, ZVVar* dst);
void num_to_i8(ZVVar* src, int mod, ZVVar* dst);
void str_to_i8(ZVVar* src, int mod, ZVVar* dst);
void bin_to_i8(ZVVar* src, int mod, ZVVar* dst);
void i1_to_i4(ZVVar* src, int mod, ZVVar* dst);
void i2_to_i4(ZVVar* src, int mod, ZVVar* dst);
void i8_to_i4(ZVVar* src, int mod, ZVVar* dst);
void r4_to_i4(ZVVar* src, int mod, ZVVar* dst);
void r8_to_i4(ZVVar* src, int mod, ZVVar* dst);
void num_to_i4(ZVVar* src, int mod, ZVVar* dst);
void str_to_i4(ZVVar* src, int mod, ZVVar* dst);
void bin_to_i4(ZVVar* src, int mod, ZVVar* dst);
void i1_to_i2(ZVVar* src, int mod, ZVVar* dst);
void i4_to_i2(ZVVar* src, int mod, ZVVar* dst);
void i8_to_i2(ZVVar* src, int mod, ZVVar* dst);
void r4_to_i2(ZVVar* src, int mod, ZVVar* dst);
void r8_to_i2(ZVVar* src, int mod, ZVVar* dst);
void num_to_i2(ZVVar* src, int mod, ZVVar* dst);
void str_to_i2(ZVVar* src, int mod, ZVVar* dst);
void bin_to_i2(ZVVar* src, int mod, ZVVar* dst);
void i2_to_i1(ZVVar* src, int mod, ZVVar* dst);
void i4_to_i1(ZVVar* src, int mod, ZVVar* dst);
void i8_to_i1(ZVVar* src, int mod, ZVVar* dst);
void r4_to_i1(ZVVar* src, int mod, ZVVar* dst);
void r8_to_i1(ZVVar* src, int mod, ZVVar* dst);
void num_to_i1(ZVVar* src, int mod, ZVVar* dst);
void str_to_i1(ZVVar* src, int mod, ZVVar* dst);

}  // namespace zv::types
