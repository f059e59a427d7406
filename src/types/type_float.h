// The floating-point types FLOAT (single precision) and DOUBLE: descriptors,
// raw compares, wire output, text forms, operators, the mathematical
// functions, aggregates and the conversions into them. The registry rows
// come from get_float_rows() and get_double_rows().
#pragma once

#include "types/type_var.h"

namespace zv::types {

TType* make_type_float();
TType* make_type_double();
TypeRows get_float_rows();
TypeRows get_double_rows();

int float_cmp(const void* a, int alen, const void* b, int blen);
int double_cmp(const void* a, int alen, const void* b, int blen);
void float_output(ZVVar* v, DBC* s);
void double_output(ZVVar* v, DBC* s);
// Reads decimal text (blanks and '+' before it, a sign, digits with one
// point, an exponent) at single or double width into *out, without
// raising: -1, or the position of the first byte that does not fit.
// The value may be infinite when the text is beyond the width's range.
int parse_real_text(const char* p, int32_t n, bool single, double* out);
// Text forms ("%.16g"; FLOAT widened first).
void float_to_str(ZVVar* args, ZVVar* r);
void double_to_str(ZVVar* args, ZVVar* r);

// Operators. FLOAT -, *, / compute in single precision, DOUBLE result.
void float_sadd(ZVVar* args, ZVVar* r);
void float_ssub(ZVVar* args, ZVVar* r);
void float_sub_f(ZVVar* args, ZVVar* r);
void float_mul_f(ZVVar* args, ZVVar* r);
void float_div_f(ZVVar* args, ZVVar* r);
void float_e_cmp_f(ZVVar* args, ZVVar* r);
void float_g_cmp_f(ZVVar* args, ZVVar* r);
void float_l_cmp_f(ZVVar* args, ZVVar* r);
void float_ge_cmp_f(ZVVar* args, ZVVar* r);
void float_ne_cmp_f(ZVVar* args, ZVVar* r);
void float_le_cmp_f(ZVVar* args, ZVVar* r);
void double_sadd(ZVVar* args, ZVVar* r);
void double_ssub(ZVVar* args, ZVVar* r);
void double_add_d(ZVVar* args, ZVVar* r);
void double_sub_d(ZVVar* args, ZVVar* r);
void double_mul_d(ZVVar* args, ZVVar* r);
void double_div_d(ZVVar* args, ZVVar* r);
void double_e_cmp_d(ZVVar* args, ZVVar* r);
void double_g_cmp_d(ZVVar* args, ZVVar* r);
void double_l_cmp_d(ZVVar* args, ZVVar* r);
void double_ge_cmp_d(ZVVar* args, ZVVar* r);
void double_ne_cmp_d(ZVVar* args, ZVVar* r);
void double_le_cmp_d(ZVVar* args, ZVVar* r);

// Spatial constructors: POINT(x, y) and BOX(a, b, c, d) from DOUBLEs.
void make_point(ZVVar* args, ZVVar* r);
void make_box(ZVVar* args, ZVVar* r);

// Conversions into FLOAT and DOUBLE.
void i1_to_r8(ZVVar* src, int mod, ZVVar* dst);
void i2_to_r8(ZVVar* src, int mod, ZVVar* dst);
void i4_to_r8(ZVVar* src, int mod, ZVVar* dst);
void i8_to_r8(ZVVar* src, int mod, ZVVar* dst);
void r4_to_r8(ZVVar* src, int mod, ZVVar* dst);
void num_to_r8(ZVVar* src, int mod, ZVVar* dst);
void str_to_r8(ZVVar* src, int mod, ZVVar* dst);
void bin_to_r8(ZVVar* src, int mod, ZVVar* dst);
void i1_to_r4(ZVVar* src, int mod, ZVVar* dst);
void i2_to_r4(ZVVar* src, int mod, ZVVar* dst);
void i4_to_r4(ZVVar* src, int mod, ZVVar* dst);
void i8_to_r4(ZVVar* src, int mod, ZVVar* dst);
void r8_to_r4(ZVVar* src, int mod, ZVVar* dst);
void num_to_r4(ZVVar* src, int mod, ZVVar* dst);
void str_to_r4(ZVVar* src, int mod, ZVVar* dst);
void bin_to_r4(ZVVar* src, int mod, ZVVar* dst);

}  // namespace zv::types
