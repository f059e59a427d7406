// NUMERIC: exact decimal values of up to 38 digits held as Decimal bytes in
// the cell (inline up to 8 bytes). Descriptor, operators, functions,
// aggregates, text and wire output, and the conversions into NUMERIC. The
// registry rows come from get_numeric_rows().
#pragma once

#include "types/numeric.h"
#include "types/type_var.h"

namespace zv::types {

TType* make_type_numeric();
TypeRows get_numeric_rows();

// The Decimal bytes of a not-null NUMERIC cell, and their length.
inline const Decimal* var_decimal(const ZVVar* c) { return reinterpret_cast<const Decimal*>(var_data(c)); }
inline int32_t var_decimal_len(const ZVVar* c) { return static_cast<int32_t>(var_len(c)); }
// Stores a 17-byte kit result into a cell in its shortest form.
void set_numeric(ZVVar* c, const Decimal* d);

void numeric_output(ZVVar* v, DBC* s);  // decimal text in every session
void numeric_to_str(ZVVar* args, ZVVar* r);

void numeric_add_n(ZVVar* args, ZVVar* r);
void numeric_sub_n(ZVVar* args, ZVVar* r);
void numeric_mul_n(ZVVar* args, ZVVar* r);
void numeric_div_n(ZVVar* args, ZVVar* r);
void numeric_mod_n(ZVVar* args, ZVVar* r);  // % and MOD; the dividend's sign
void numeric_e_cmp_n(ZVVar* args, ZVVar* r);
void numeric_ne_cmp_n(ZVVar* args, ZVVar* r);
void numeric_g_cmp_n(ZVVar* args, ZVVar* r);
void numeric_l_cmp_n(ZVVar* args, ZVVar* r);
void numeric_ge_cmp_n(ZVVar* args, ZVVar* r);
void numeric_le_cmp_n(ZVVar* args, ZVVar* r);
void numeric_sadd(ZVVar* args, ZVVar* r);
void numeric_ssub(ZVVar* args, ZVVar* r);

void numeric_abs(ZVVar* args, ZVVar* r);
void numeric_sign(ZVVar* args, ZVVar* r);      // INTEGER
void numeric_ceiling(ZVVar* args, ZVVar* r);
void numeric_floor(ZVVar* args, ZVVar* r);
void numeri_round(ZVVar* args, ZVVar* r);
void numeri_round1(ZVVar* args, ZVVar* r);     // (NUMERIC, INTEGER places)
void numeri_trunc(ZVVar* args, ZVVar* r);
void numeri_trunc1(ZVVar* args, ZVVar* r);

// Conversions into NUMERIC under the target's modifier; a modifier with a
// precision tests it.
void i1_to_num(ZVVar* src, int mod, ZVVar* dst);
void i2_to_num(ZVVar* src, int mod, ZVVar* dst);
void i4_to_num(ZVVar* src, int mod, ZVVar* dst);
void i8_to_num(ZVVar* src, int mod, ZVVar* dst);
void r4_to_num(ZVVar* src, int mod, ZVVar* dst);
void r8_to_num(ZVVar* src, int mod, ZVVar* dst);
void num_to_n(ZVVar* src, int mod, ZVVar* dst);
void str_to_n(ZVVar* src, int mod, ZVVar* dst);

}  // namespace zv::types
