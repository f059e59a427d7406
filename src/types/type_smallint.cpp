// SMALLINT: the two-byte integer type.
#include "types/type_int.h"
#include "types/type_numops.h"

namespace zv::types {

using namespace numops;

// Binds the shared integer templates of numops to int16_t and registers the results as the
// SMALLINT type. The descriptor takes the raw comparison and the wire output, while the operator,
// method and aggregate tables reach the other functions through pointers and are handed over
// together by get_smallint_rows. The conversions into SMALLINT are plain functions that appear in
// none of these tables.
TType* make_type_smallint() { return new_type("SMALLINT", TypeID::SmallInt, 2, short_cmp, short_output); }

// Works on raw bytes with their lengths, unlike the short_*_cmp_s functions below, which take
// value cells and store a result.
int short_cmp(const void* a, int alen, const void* b, int blen) { return raw_cmp<int16_t>(a, alen, b, blen); }
void short_output(ZVVar* v, DBC* s) { i_output<int16_t>(v, s); }
void short_to_str(ZVVar* a, ZVVar* r) { i_to_str<int16_t>(a, r); }

void short_sadd(ZVVar* a, ZVVar* r) { sadd<int16_t>(a, r); }
// This is the unary minus. The edge value is -32768, here as in short_abs: its opposite, 32768,
// lies beyond int16_t.
void short_ssub(ZVVar* a, ZVVar* r) { i_neg<int16_t>(a, r); }
void short_e_cmp_s(ZVVar* a, ZVVar* r) { cmp_op<int16_t, CMP_EQ>(a, r); }
void short_g_cmp_s(ZVVar* a, ZVVar* r) { cmp_op<int16_t, CMP_GT>(a, r); }
void short_l_cmp_s(ZVVar* a, ZVVar* r) { cmp_op<int16_t, CMP_LT>(a, r); }
void short_ge_cmp_s(ZVVar* a, ZVVar* r) { cmp_op<int16_t, CMP_GE>(a, r); }
void short_ne_cmp_s(ZVVar* a, ZVVar* r) { cmp_op<int16_t, CMP_NE>(a, r); }
void short_le_cmp_s(ZVVar* a, ZVVar* r) { cmp_op<int16_t, CMP_LE>(a, r); }
void short_abs(ZVVar* a, ZVVar* r) { i_abs<int16_t>(a, r); }
void short_sign(ZVVar* a, ZVVar* r) { i_sign<int16_t>(a, r); }

// In the two-type templates the source comes first and the target second. Every int8_t value fits
// the target, but the wider sources can hold values outside -32768 to 32767, such as 40000.
void i1_to_i2(ZVVar* s, int m, ZVVar* d) { int_to_int<int8_t, int16_t>(s, m, d); }
void i4_to_i2(ZVVar* s, int m, ZVVar* d) { int_to_int<int32_t, int16_t>(s, m, d); }
void i8_to_i2(ZVVar* s, int m, ZVVar* d) { int_to_int<int64_t, int16_t>(s, m, d); }
void r4_to_i2(ZVVar* s, int m, ZVVar* d) { real_to_int<float, int16_t>(s, m, d); }
void r8_to_i2(ZVVar* s, int m, ZVVar* d) { real_to_int<double, int16_t>(s, m, d); }
void num_to_i2(ZVVar* s, int m, ZVVar* d) { num_to_int<int16_t>(s, m, d); }
void str_to_i2(ZVVar* s, int m, ZVVar* d) { text_to_int<int16_t>(s, m, d); }
void bin_to_i2(ZVVar* s, int m, ZVVar* d) { bin_to_fixed<int16_t>(s, m, d); }

namespace {

const MethodParam p_short = {"SMALLINT", nullptr};

// The comparison rows refer to each other by index, commutator first and negator second, so adding
// or moving a row means renumbering the links. For example, > at index 3 names < at 4 and <= at 7.
// The two sign operators have an empty left operand type.
Operator ops[] = {
    op_row("+", "", "SMALLINT", "SMALLINT", short_sadd),
    op_row("-", "", "SMALLINT", "SMALLINT", short_ssub),
    cmp_row("=", "SMALLINT", short_e_cmp_s, &ops[2], &ops[6]),
    cmp_row(">", "SMALLINT", short_g_cmp_s, &ops[4], &ops[7]),
    cmp_row("<", "SMALLINT", short_l_cmp_s, &ops[3], &ops[5]),
    cmp_row(">=", "SMALLINT", short_ge_cmp_s, &ops[7], &ops[4]),
    cmp_row("<>", "SMALLINT", short_ne_cmp_s, &ops[6], &ops[2]),
    cmp_row("<=", "SMALLINT", short_le_cmp_s, &ops[5], &ops[3]),
};

Method mthds[] = {
    {"TO_CHAR", "CHAR", 1, &p_short, short_to_str, 0},
    {"STROF", "CHAR", 1, &p_short, short_to_str, 0},
    {"TO_NCHAR", "CHAR", 1, &p_short, short_to_str, 0},
    {"ABS", "SMALLINT", 1, &p_short, short_abs, 0},
    {"SIGN", "INTEGER", 1, &p_short, short_sign, 0},
};

// The flag is false for MIN and true for MAX; the step and merge of one row must carry the same
// flag, or partial results would be combined the wrong way round.
Aggre aggrs[] = {
    {"MIN", "SMALLINT", "SMALLINT", agg_nothing, minmax_step<int16_t, false>, agg_nothing,
     minmax_merge<int16_t, false>, minmax_result<int16_t>, 3, 0},
    {"MAX", "SMALLINT", "SMALLINT", agg_nothing, minmax_step<int16_t, true>, agg_nothing,
     minmax_merge<int16_t, true>, minmax_result<int16_t>, 3, 0},
};

}  // namespace

TypeRows get_smallint_rows() { return make_rows(ops, mthds, aggrs); }

}  // namespace zv::types
