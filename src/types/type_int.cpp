// INTEGER: the four-byte integer type, with its bit functions.
#include "types/type_int.h"
#include "types/type_numops.h"

namespace zv::types {

using namespace numops;

// Instantiates the shared integer templates for int32_t and lists the results in the tables
// returned by get_integer_rows(). Result types vary by operator: "+" and "*" deliver BIGINT, "-"
// and "%" stay INTEGER, and "/" and POWER give DOUBLE. The type a function stores and the type its
// row declares are written in separate places and have to be changed together. The bit functions
// are private and reachable only through the method table, while the operators and conversions are
// also declared in type_int.h.
TType* make_type_integer() { return new_type("INTEGER", TypeID::Integer, 4, int_cmp, int_output); }

int int_cmp(const void* a, int alen, const void* b, int blen) { return raw_cmp<int32_t>(a, alen, b, blen); }
void int_output(ZVVar* v, DBC* s) { i_output<int32_t>(v, s); }
void int_to_str(ZVVar* a, ZVVar* r) { i_to_str<int32_t>(a, r); }

void int_sadd(ZVVar* a, ZVVar* r) { sadd<int32_t>(a, r); }
void int_ssub(ZVVar* a, ZVVar* r) { i_neg<int32_t>(a, r); }
// + and * widen to BIGINT first, so they are always exact.
void int_add_i(ZVVar* a, ZVVar* r) { i_arith<int32_t, int64_t, AR_ADD>(a, r); }
// Subtraction keeps a 32-bit result, so it can fail where "+" cannot: 2147483647 - (-1) is
// 2147483648, one past the largest INTEGER.
void int_sub_i(ZVVar* a, ZVVar* r) { i_arith<int32_t, int32_t, AR_SUB>(a, r); }
// The largest product, (-2^31) * (-2^31) = 2^62, still fits a BIGINT.
void int_mul_i(ZVVar* a, ZVVar* r) { i_arith<int32_t, int64_t, AR_MUL>(a, r); }
void int_div_i(ZVVar* a, ZVVar* r) { i_div<int32_t>(a, r); }
void int_mod_i(ZVVar* a, ZVVar* r) { i_mod<int32_t>(a, r); }
void int_e_cmp_i(ZVVar* a, ZVVar* r) { cmp_op<int32_t, CMP_EQ>(a, r); }
void int_g_cmp_i(ZVVar* a, ZVVar* r) { cmp_op<int32_t, CMP_GT>(a, r); }
void int_l_cmp_i(ZVVar* a, ZVVar* r) { cmp_op<int32_t, CMP_LT>(a, r); }
void int_ge_cmp_i(ZVVar* a, ZVVar* r) { cmp_op<int32_t, CMP_GE>(a, r); }
void int_ne_cmp_i(ZVVar* a, ZVVar* r) { cmp_op<int32_t, CMP_NE>(a, r); }
void int_le_cmp_i(ZVVar* a, ZVVar* r) { cmp_op<int32_t, CMP_LE>(a, r); }
void int_abs(ZVVar* a, ZVVar* r) { i_abs<int32_t>(a, r); }
void int_sign(ZVVar* a, ZVVar* r) { i_sign<int32_t>(a, r); }

// POWER: the DOUBLE power; a result past its range (0 to a negative power
// included) is out of range.
void int_power_i(ZVVar* a, ZVVar* r) {
    // The NULL test must come first: a NULL cell's value word is zero, so POWER(5, NULL) would
    // otherwise be computed as 5 to the power 0 and give 1.
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_null(r);
    // Each INTEGER is exact as a double, so only pow itself rounds. A negative exponent gives a
    // fraction, 2 to the power -1 being 0.5, which is why the result is a DOUBLE.
    double v = std::pow(static_cast<double>(var_get<int32_t>(&a[0])), static_cast<double>(var_get<int32_t>(&a[1])));
    // Overflow, as in 10 to the power 400, and 0 to the power -1 both come back from pow as
    // infinity and are caught here. A result too small for a double is not an error: 10 to the
    // power -400 passes as 0.
    if (!std::isfinite(v)) raise_range();
    var_set<double>(r, v);
}

void i1_to_i4(ZVVar* s, int m, ZVVar* d) { int_to_int<int8_t, int32_t>(s, m, d); }
void i2_to_i4(ZVVar* s, int m, ZVVar* d) { int_to_int<int16_t, int32_t>(s, m, d); }
void i8_to_i4(ZVVar* s, int m, ZVVar* d) { int_to_int<int64_t, int32_t>(s, m, d); }
void r4_to_i4(ZVVar* s, int m, ZVVar* d) { real_to_int<float, int32_t>(s, m, d); }
void r8_to_i4(ZVVar* s, int m, ZVVar* d) { real_to_int<double, int32_t>(s, m, d); }
void num_to_i4(ZVVar* s, int m, ZVVar* d) { num_to_int<int32_t>(s, m, d); }
void str_to_i4(ZVVar* s, int m, ZVVar* d) { text_to_int<int32_t>(s, m, d); }
void bin_to_i4(ZVVar* s, int m, ZVVar* d) { bin_to_fixed<int32_t>(s, m, d); }

namespace {

void bit_and(ZVVar* a, ZVVar* r) { bit_op<int32_t, BIT_AND>(a, r); }
void bit_or(ZVVar* a, ZVVar* r) { bit_op<int32_t, BIT_OR>(a, r); }
void bit_xor(ZVVar* a, ZVVar* r) { bit_op<int32_t, BIT_XOR>(a, r); }
// The complement has a single operand, so it uses its own template instead of bit_op, which the
// two-argument functions share.
void bit_not(ZVVar* a, ZVVar* r) { bit_complement<int32_t>(a, r); }
void bit_set(ZVVar* a, ZVVar* r) { bit_op<int32_t, BIT_SET>(a, r); }
void bit_clr(ZVVar* a, ZVVar* r) { bit_op<int32_t, BIT_CLR>(a, r); }
void bit_test(ZVVar* a, ZVVar* r) { bit_op<int32_t, BIT_TEST>(a, r); }
void shift_l(ZVVar* a, ZVVar* r) { bit_op<int32_t, BIT_SHL>(a, r); }
void shift_r(ZVVar* a, ZVVar* r) { bit_op<int32_t, BIT_SHR>(a, r); }

// p_int is both the one-argument list and the tail of p_int_int, so an edit to it affects both.
const MethodParam p_int = {"INTEGER", nullptr};
const MethodParam p_int_int = {"INTEGER", &p_int};

// A comparison row points first to the operator that holds with the operands swapped, then to its
// negation: "<" at index 9 points to ">" at 8 and ">=" at 10. The "%" row puts the first
// comparison at index 7, so adding or removing an arithmetic row shifts each of these hand-written
// indices.
Operator ops[] = {
    op_row("+", "", "INTEGER", "INTEGER", int_sadd),
    op_row("-", "", "INTEGER", "INTEGER", int_ssub),
    op_row("+", "INTEGER", "INTEGER", "BIGINT", int_add_i),
    op_row("-", "INTEGER", "INTEGER", "INTEGER", int_sub_i),
    op_row("*", "INTEGER", "INTEGER", "BIGINT", int_mul_i),
    op_row("/", "INTEGER", "INTEGER", "DOUBLE", int_div_i),
    op_row("%", "INTEGER", "INTEGER", "INTEGER", int_mod_i),
    cmp_row("=", "INTEGER", int_e_cmp_i, &ops[7], &ops[11]),
    cmp_row(">", "INTEGER", int_g_cmp_i, &ops[9], &ops[12]),
    cmp_row("<", "INTEGER", int_l_cmp_i, &ops[8], &ops[10]),
    cmp_row(">=", "INTEGER", int_ge_cmp_i, &ops[12], &ops[9]),
    cmp_row("<>", "INTEGER", int_ne_cmp_i, &ops[11], &ops[7]),
    cmp_row("<=", "INTEGER", int_le_cmp_i, &ops[10], &ops[8]),
};

// The count in each row must equal the length of its chain, 1 with p_int and 2 with p_int_int. MOD
// runs the same function as the "%" operator, and TO_CHAR, STROF and TO_NCHAR share one text form,
// so a change to either function shows under all its names.
Method mthds[] = {
    {"TO_CHAR", "CHAR", 1, &p_int, int_to_str, 0},
    {"STROF", "CHAR", 1, &p_int, int_to_str, 0},
    {"TO_NCHAR", "CHAR", 1, &p_int, int_to_str, 0},
    {"ABS", "INTEGER", 1, &p_int, int_abs, 0},
    {"SIGN", "INTEGER", 1, &p_int, int_sign, 0},
    {"POWER", "DOUBLE", 2, &p_int_int, int_power_i, 0},
    {"MOD", "INTEGER", 2, &p_int_int, int_mod_i, 0},
    {"BIT_AND", "INTEGER", 2, &p_int_int, bit_and, 0},
    {"BIT_OR", "INTEGER", 2, &p_int_int, bit_or, 0},
    {"BIT_XOR", "INTEGER", 2, &p_int_int, bit_xor, 0},
    {"BIT_NOT", "INTEGER", 1, &p_int, bit_not, 0},
    {"BIT_SET", "INTEGER", 2, &p_int_int, bit_set, 0},
    {"BIT_CLR", "INTEGER", 2, &p_int_int, bit_clr, 0},
    {"BIT_TEST", "INTEGER", 2, &p_int_int, bit_test, 0},
    {"SHL", "INTEGER", 2, &p_int_int, shift_l, 0},
    {"SHR", "INTEGER", 2, &p_int_int, shift_r, 0},
};

// Only MIN and MAX are defined on INTEGER itself. The bool selects between them and must be the
// same in the step and the merge of a row, or partial results would be combined by the opposite
// rule.
Aggre aggrs[] = {
    {"MIN", "INTEGER", "INTEGER", agg_nothing, minmax_step<int32_t, false>, agg_nothing,
     minmax_merge<int32_t, false>, minmax_result<int32_t>, 5, 0},
    {"MAX", "INTEGER", "INTEGER", agg_nothing, minmax_step<int32_t, true>, agg_nothing,
     minmax_merge<int32_t, true>, minmax_result<int32_t>, 5, 0},
};

}  // namespace

// The returned rows refer to the static tables above, so they remain valid until the program ends.
TypeRows get_integer_rows() { return make_rows(ops, mthds, aggrs); }

}  // namespace zv::types
