// FLOAT: IEEE single precision.
#include "types/type_float.h"
#include "types/type_realops.h"

namespace zv::types {

using namespace realops;

// Does for single precision what the DOUBLE unit does, by instantiating the same templates with
// float and listing them in tables for get_float_rows(). The two differ in places that matter when
// one is copied from the other. The operator table has no binary "+", so its comparison rows start
// at index 5; "-", "*" and "/" are declared with a DOUBLE result; CEILING and FLOOR stay FLOAT;
// and BIN exposes the stored bytes instead of a truncated integer.
TType* make_type_float() { return new_type("FLOAT", TypeID::Float, 4, float_cmp, float_output); }

int float_cmp(const void* a, int alen, const void* b, int blen) { return raw_cmp<float>(a, alen, b, blen); }
void float_output(ZVVar* v, DBC* s) { r_output<float>(v, s); }
void float_to_str(ZVVar* a, ZVVar* r) { r_to_str<float>(a, r); }

void float_sadd(ZVVar* a, ZVVar* r) { sadd<float>(a, r); }
void float_ssub(ZVVar* a, ZVVar* r) { r_neg<float>(a, r); }
void float_sub_f(ZVVar* a, ZVVar* r) { r_arith<float, RA_SUB>(a, r); }
void float_mul_f(ZVVar* a, ZVVar* r) { r_arith<float, RA_MUL>(a, r); }
void float_div_f(ZVVar* a, ZVVar* r) { r_arith<float, RA_DIV>(a, r); }
void float_e_cmp_f(ZVVar* a, ZVVar* r) { cmp_op<float, CMP_EQ>(a, r); }
void float_g_cmp_f(ZVVar* a, ZVVar* r) { cmp_op<float, CMP_GT>(a, r); }
void float_l_cmp_f(ZVVar* a, ZVVar* r) { cmp_op<float, CMP_LT>(a, r); }
void float_ge_cmp_f(ZVVar* a, ZVVar* r) { cmp_op<float, CMP_GE>(a, r); }
void float_ne_cmp_f(ZVVar* a, ZVVar* r) { cmp_op<float, CMP_NE>(a, r); }
void float_le_cmp_f(ZVVar* a, ZVVar* r) { cmp_op<float, CMP_LE>(a, r); }

void i1_to_r4(ZVVar* s, int m, ZVVar* d) { num_to_real<int8_t, float>(s, m, d); }
void i2_to_r4(ZVVar* s, int m, ZVVar* d) { num_to_real<int16_t, float>(s, m, d); }
// A float has 24 significant bits, so INTEGER values beyond 2^24 may have no exact FLOAT; 16777217
// is the first positive one without.
void i4_to_r4(ZVVar* s, int m, ZVVar* d) { num_to_real<int32_t, float>(s, m, d); }
void i8_to_r4(ZVVar* s, int m, ZVVar* d) { num_to_real<int64_t, float>(s, m, d); }
// This is the narrowing direction: a DOUBLE such as 1e300 has no finite FLOAT, and 0.1 as a DOUBLE
// has digits a FLOAT cannot keep.
void r8_to_r4(ZVVar* s, int m, ZVVar* d) { num_to_real<double, float>(s, m, d); }
void num_to_r4(ZVVar* s, int m, ZVVar* d) { decimal_to_real<float>(s, m, d); }
void str_to_r4(ZVVar* s, int m, ZVVar* d) { text_to_real<float>(s, m, d); }
void bin_to_r4(ZVVar* s, int m, ZVVar* d) { bin_to_real<float>(s, m, d); }

namespace {

// CEILING and FLOOR of a FLOAT stay FLOAT.
template <bool CEIL>
void float_ceil_floor(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    float x = var_get<float>(a);
    // The float overloads of std::ceil and std::floor are chosen, so nothing is widened. No range
    // test is needed as it is for DOUBLE: a float of magnitude 2^23 or more is already whole, so
    // rounding cannot leave the type's range. CEILING of -0.5 gives negative zero, and NaN or an
    // infinity passes through.
    var_set<float>(r, CEIL ? std::ceil(x) : std::floor(x));
}

// BIN of a FLOAT: its four bytes as they are.
void float_to_bin(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    // The bytes are copied in the machine's order with no conversion of the number: 1.0 is
    // 0x3F800000, which a little-endian machine stores as 00 00 80 3F. The DOUBLE form of BIN
    // would give the integer 1 instead.
    SetStrVar(r, a->v.bytes, 4);
}

// Each node points to the rest of its list, so p_f serves both as the one-argument list and as the
// tail of p_f2. p_fi ends in an INTEGER, for an integer exponent or a number of places.
const MethodParam p_f = {"FLOAT", nullptr};
const MethodParam p_f2 = {"FLOAT", &p_f};
const MethodParam p_i = {"INTEGER", nullptr};
const MethodParam p_fi = {"FLOAT", &p_i};

// The pair of addresses in a comparison row names the operator for swapped operands and then the
// negation: ">" at 6 points to "<" at 7 and "<=" at 10. These positions are one lower than in the
// DOUBLE table, so rows cannot be copied across unchanged. The arithmetic rows must keep DOUBLE as
// long as their functions deliver a DOUBLE.
Operator ops[] = {
    op_row("+", "", "FLOAT", "FLOAT", float_sadd),
    op_row("-", "", "FLOAT", "FLOAT", float_ssub),
    op_row("-", "FLOAT", "FLOAT", "DOUBLE", float_sub_f),
    op_row("*", "FLOAT", "FLOAT", "DOUBLE", float_mul_f),
    op_row("/", "FLOAT", "FLOAT", "DOUBLE", float_div_f),
    cmp_row("=", "FLOAT", float_e_cmp_f, &ops[5], &ops[9]),
    cmp_row(">", "FLOAT", float_g_cmp_f, &ops[7], &ops[10]),
    cmp_row("<", "FLOAT", float_l_cmp_f, &ops[6], &ops[8]),
    cmp_row(">=", "FLOAT", float_ge_cmp_f, &ops[10], &ops[7]),
    cmp_row("<>", "FLOAT", float_ne_cmp_f, &ops[9], &ops[5]),
    cmp_row("<=", "FLOAT", float_le_cmp_f, &ops[8], &ops[6]),
};

// Rows that share a name are told apart by their parameters: POWER takes a FLOAT or an INTEGER
// exponent, and ROUND and TRUNC take one argument or two. Each count must match its chain, so a
// row with 2 needs p_f2 or p_fi.
Method mthds[] = {
    {"ABS", "FLOAT", 1, &p_f, math1<float, M_ABS>, 0},
    {"SIN", "FLOAT", 1, &p_f, math1<float, M_SIN>, 0},
    {"COS", "FLOAT", 1, &p_f, math1<float, M_COS>, 0},
    {"TAN", "FLOAT", 1, &p_f, math1<float, M_TAN>, 0},
    {"COT", "FLOAT", 1, &p_f, math1<float, M_COT>, 0},
    {"ASIN", "FLOAT", 1, &p_f, math1<float, M_ASIN>, 0},
    {"ACOS", "FLOAT", 1, &p_f, math1<float, M_ACOS>, 0},
    {"ATAN", "FLOAT", 1, &p_f, math1<float, M_ATAN>, 0},
    {"LN", "FLOAT", 1, &p_f, math1<float, M_LN>, 0},
    {"LOG10", "FLOAT", 1, &p_f, math1<float, M_LOG10>, 0},
    {"EXP", "FLOAT", 1, &p_f, math1<float, M_EXP>, 0},
    {"SQRT", "FLOAT", 1, &p_f, math1<float, M_SQRT>, 0},
    {"SQUARE", "FLOAT", 1, &p_f, math1<float, M_SQUARE>, 0},
    {"CEILING", "FLOAT", 1, &p_f, float_ceil_floor<true>, 0},
    {"CEIL", "FLOAT", 1, &p_f, float_ceil_floor<true>, 0},
    {"FLOOR", "FLOAT", 1, &p_f, float_ceil_floor<false>, 0},
    {"POWER", "FLOAT", 2, &p_f2, r_power<float, float>, 0},
    {"POWER", "FLOAT", 2, &p_fi, r_power<float, int32_t>, 0},
    {"SIGN", "INTEGER", 1, &p_f, r_sign<float>, 0},
    {"RADIANS", "FLOAT", 1, &p_f, math1<float, M_RADIANS>, 0},
    {"DEGRESS", "FLOAT", 1, &p_f, math1<float, M_DEGREES>, 0},
    {"ROUND", "FLOAT", 1, &p_f, math1<float, M_ROUND>, 0},
    {"ROUND", "FLOAT", 2, &p_fi, round_places<float, true>, 0},
    {"TRUNC", "FLOAT", 1, &p_f, math1<float, M_TRUNC>, 0},
    {"TRUNC", "FLOAT", 2, &p_fi, round_places<float, false>, 0},
    {"TO_CHAR", "CHAR", 1, &p_f, float_to_str, 0},
    {"STROF", "CHAR", 1, &p_f, float_to_str, 0},
    {"TO_NCHAR", "CHAR", 1, &p_f, float_to_str, 0},
    {"HEX", "CHAR", 1, &p_f, r_to_hex<float>, 0},
    {"BIN", "CHAR", 1, &p_f, float_to_bin, 0},
};

// var_final and var_merge carry no element type, so the FLOAT and DOUBLE rows run the same code on
// the same form of state; a change to that state has to suit var_step and var_result for both
// widths. In MIN and MAX the bool of the step and of the merge must be equal.
Aggre aggrs[] = {
    {"SUM", "FLOAT", "FLOAT", agg_nothing, sum_step<float>, agg_nothing, sum_merge<float>, sum_result<float>, 9, 0},
    {"AVG", "FLOAT", "FLOAT", agg_nothing, avg_step<float>, avg_final<float>, avg_merge<float>, avg_result<float>, 16, 0},
    {"MIN", "FLOAT", "FLOAT", agg_nothing, minmax_step<float, false>, agg_nothing, minmax_merge<float, false>,
     minmax_result<float>, 5, 0},
    {"MAX", "FLOAT", "FLOAT", agg_nothing, minmax_step<float, true>, agg_nothing, minmax_merge<float, true>,
     minmax_result<float>, 5, 0},
    {"VAR", "FLOAT", "FLOAT", agg_nothing, var_step<float>, var_final<true>, var_merge, var_result<float>, 24, 0},
    {"VARP", "FLOAT", "FLOAT", agg_nothing, var_step<float>, var_final<false>, var_merge, var_result<float>, 24, 0},
};

}  // namespace

// Hands out the private tables by address; they live as long as the program.
TypeRows get_float_rows() { return make_rows(ops, mthds, aggrs); }

}  // namespace zv::types
