// DOUBLE: IEEE double precision, and the POINT and BOX constructors.
#include "types/type_float.h"
#include "types/type_realops.h"
#include "types/spatial/spatial_value.h"

namespace zv::types {

using namespace realops;

// Turns the shared real-number templates into named DOUBLE functions and gathers them in the
// tables that get_double_rows() hands over. Operators go through the wrappers declared in
// type_float.h, while method and aggregate rows mostly name template instances directly. The
// tables are tied together by address: a method row points at the head of a parameter chain, and a
// comparison row at two other rows of the same array, so positions matter. CEILING, FLOOR and BIN
// leave floating point for BIGINT and share one range test, to_bigint().
TType* make_type_double() { return new_type("DOUBLE", TypeID::Double, 8, double_cmp, double_output); }

int double_cmp(const void* a, int alen, const void* b, int blen) { return raw_cmp<double>(a, alen, b, blen); }
void double_output(ZVVar* v, DBC* s) { r_output<double>(v, s); }
void double_to_str(ZVVar* a, ZVVar* r) { r_to_str<double>(a, r); }

void double_sadd(ZVVar* a, ZVVar* r) { sadd<double>(a, r); }
void double_ssub(ZVVar* a, ZVVar* r) { r_neg<double>(a, r); }
void double_add_d(ZVVar* a, ZVVar* r) { r_arith<double, RA_ADD>(a, r); }
void double_sub_d(ZVVar* a, ZVVar* r) { r_arith<double, RA_SUB>(a, r); }
void double_mul_d(ZVVar* a, ZVVar* r) { r_arith<double, RA_MUL>(a, r); }
void double_div_d(ZVVar* a, ZVVar* r) { r_arith<double, RA_DIV>(a, r); }
void double_e_cmp_d(ZVVar* a, ZVVar* r) { cmp_op<double, CMP_EQ>(a, r); }
void double_g_cmp_d(ZVVar* a, ZVVar* r) { cmp_op<double, CMP_GT>(a, r); }
void double_l_cmp_d(ZVVar* a, ZVVar* r) { cmp_op<double, CMP_LT>(a, r); }
void double_ge_cmp_d(ZVVar* a, ZVVar* r) { cmp_op<double, CMP_GE>(a, r); }
void double_ne_cmp_d(ZVVar* a, ZVVar* r) { cmp_op<double, CMP_NE>(a, r); }
void double_le_cmp_d(ZVVar* a, ZVVar* r) { cmp_op<double, CMP_LE>(a, r); }

// The arguments are not tested for NULL: a NULL cell's value word is zero,
// so it contributes 0.0. A value the shape words would refuse (a number
// that is not finite, a box whose corners are out of order) is refused
// here too, with the same error.
void make_point(ZVVar* a, ZVVar* r) {
    // The point is built and checked before SetStrVar, so a refused pair leaves r as it was.
    const GeoPt p{a[0].v.f64, a[1].v.f64};
    check_point(p);
    SetStrVar(r, &p, sizeof p);
}
void make_box(ZVVar* a, ZVVar* r) {
    // A NULL argument takes part in the corner check as 0.0: BOX(1, 1, NULL, NULL) is tested as
    // the values 1, 1, 0, 0.
    const GeoBox b{a[0].v.f64, a[1].v.f64, a[2].v.f64, a[3].v.f64};
    check_box(b);
    SetStrVar(r, &b, sizeof b);
}

void i1_to_r8(ZVVar* s, int m, ZVVar* d) { num_to_real<int8_t, double>(s, m, d); }
void i2_to_r8(ZVVar* s, int m, ZVVar* d) { num_to_real<int16_t, double>(s, m, d); }
void i4_to_r8(ZVVar* s, int m, ZVVar* d) { num_to_real<int32_t, double>(s, m, d); }
// A double has 53 significant bits, so beyond 2^53 not each BIGINT has a double of its own;
// 9007199254740993 is the first positive one without.
void i8_to_r8(ZVVar* s, int m, ZVVar* d) { num_to_real<int64_t, double>(s, m, d); }
void r4_to_r8(ZVVar* s, int m, ZVVar* d) { num_to_real<float, double>(s, m, d); }
void num_to_r8(ZVVar* s, int m, ZVVar* d) { decimal_to_real<double>(s, m, d); }
void str_to_r8(ZVVar* s, int m, ZVVar* d) { text_to_real<double>(s, m, d); }
void bin_to_r8(ZVVar* s, int m, ZVVar* d) { bin_to_real<double>(s, m, d); }

namespace {

// A DOUBLE truncated toward zero into a BIGINT; outside [-2^63, 2^63), NaN
// included, is out of range.
int64_t to_bigint(double x) {
    // The test asks whether x is inside the range and negates the answer, because NaN fails both
    // comparisons and so raises. Asking whether x is outside would let NaN reach the cast, which
    // is undefined for it. The upper bound is strict since 2^63 is a double but not a BIGINT; the
    // largest double below it, 2^63 - 1024, fits.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) raise_range();
    return static_cast<int64_t>(x);
}

// CEILING and FLOOR of a DOUBLE give a BIGINT.
template <bool CEIL>
void double_ceil_floor(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    double x = var_get<double>(a);
    // Rounding comes before to_bigint(), so the truncation there has no fraction left to drop: for
    // -2.5, CEILING gives -2 and FLOOR gives -3. Truncating first would make both -2.
    var_set<int64_t>(r, to_bigint(CEIL ? std::ceil(x) : std::floor(x)));
}

// BIN of a DOUBLE: the value truncated to a BIGINT, as 8 bytes, least
// significant first.
void double_to_bin(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    // The fraction is dropped toward zero, so 2.7 becomes 2 and is stored as 02 followed by seven
    // zero bytes. That order is the memory layout of v, so it relies on a little-endian machine.
    int64_t v = to_bigint(var_get<double>(a));
    SetStrVar(r, &v, 8);
}

// Parameter lists are linked chains that share their tails: p_d4 leads through p_d3 and p_d2 to
// p_d, which makes four DOUBLEs. Changing p_d would therefore change each list that ends in it.
// p_di is a DOUBLE followed by an INTEGER.
const MethodParam p_d = {"DOUBLE", nullptr};
const MethodParam p_d2 = {"DOUBLE", &p_d};
const MethodParam p_d3 = {"DOUBLE", &p_d2};
const MethodParam p_d4 = {"DOUBLE", &p_d3};
const MethodParam p_i = {"INTEGER", nullptr};
const MethodParam p_di = {"DOUBLE", &p_i};

// The two row addresses of a comparison are first the operator that holds when the operands are
// swapped, then its negation. For ">" at index 7 these are "<" at 8 and "<=" at 11; "=" and "<>"
// are their own swap. The indices are written by hand, so a row inserted before the comparisons
// means renumbering all of them.
Operator ops[] = {
    op_row("+", "", "DOUBLE", "DOUBLE", double_sadd),
    op_row("-", "", "DOUBLE", "DOUBLE", double_ssub),
    op_row("+", "DOUBLE", "DOUBLE", "DOUBLE", double_add_d),
    op_row("-", "DOUBLE", "DOUBLE", "DOUBLE", double_sub_d),
    op_row("*", "DOUBLE", "DOUBLE", "DOUBLE", double_mul_d),
    op_row("/", "DOUBLE", "DOUBLE", "DOUBLE", double_div_d),
    cmp_row("=", "DOUBLE", double_e_cmp_d, &ops[6], &ops[10]),
    cmp_row(">", "DOUBLE", double_g_cmp_d, &ops[8], &ops[11]),
    cmp_row("<", "DOUBLE", double_l_cmp_d, &ops[7], &ops[9]),
    cmp_row(">=", "DOUBLE", double_ge_cmp_d, &ops[11], &ops[8]),
    cmp_row("<>", "DOUBLE", double_ne_cmp_d, &ops[10], &ops[6]),
    cmp_row("<=", "DOUBLE", double_le_cmp_d, &ops[9], &ops[7]),
};

// The number after the result type must equal the length of the parameter chain. POWER, ROUND and
// TRUNC have two rows each: the POWER rows differ in the type of the exponent, the others in
// whether a number of places is given. The result type must match what the function stores, which
// is why CEILING, CEIL and FLOOR say BIGINT.
Method mthds[] = {
    {"ABS", "DOUBLE", 1, &p_d, math1<double, M_ABS>, 0},
    {"SIN", "DOUBLE", 1, &p_d, math1<double, M_SIN>, 0},
    {"COS", "DOUBLE", 1, &p_d, math1<double, M_COS>, 0},
    {"TAN", "DOUBLE", 1, &p_d, math1<double, M_TAN>, 0},
    {"COT", "DOUBLE", 1, &p_d, math1<double, M_COT>, 0},
    {"ASIN", "DOUBLE", 1, &p_d, math1<double, M_ASIN>, 0},
    {"ACOS", "DOUBLE", 1, &p_d, math1<double, M_ACOS>, 0},
    {"ATAN", "DOUBLE", 1, &p_d, math1<double, M_ATAN>, 0},
    {"LN", "DOUBLE", 1, &p_d, math1<double, M_LN>, 0},
    {"LOG10", "DOUBLE", 1, &p_d, math1<double, M_LOG10>, 0},
    {"EXP", "DOUBLE", 1, &p_d, math1<double, M_EXP>, 0},
    {"SQRT", "DOUBLE", 1, &p_d, math1<double, M_SQRT>, 0},
    {"SQUARE", "DOUBLE", 1, &p_d, math1<double, M_SQUARE>, 0},
    {"CEILING", "BIGINT", 1, &p_d, double_ceil_floor<true>, 0},
    {"CEIL", "BIGINT", 1, &p_d, double_ceil_floor<true>, 0},
    {"FLOOR", "BIGINT", 1, &p_d, double_ceil_floor<false>, 0},
    {"POWER", "DOUBLE", 2, &p_d2, r_power<double, double>, 0},
    {"POWER", "DOUBLE", 2, &p_di, r_power<double, int32_t>, 0},
    {"SIGN", "INTEGER", 1, &p_d, r_sign<double>, 0},
    {"RADIANS", "DOUBLE", 1, &p_d, math1<double, M_RADIANS>, 0},
    {"DEGRESS", "DOUBLE", 1, &p_d, math1<double, M_DEGREES>, 0},
    {"ROUND", "DOUBLE", 1, &p_d, math1<double, M_ROUND>, 0},
    {"ROUND", "DOUBLE", 2, &p_di, round_places<double, true>, 0},
    {"TRUNC", "DOUBLE", 1, &p_d, math1<double, M_TRUNC>, 0},
    {"TRUNC", "DOUBLE", 2, &p_di, round_places<double, false>, 0},
    {"TO_CHAR", "CHAR", 1, &p_d, double_to_str, 0},
    {"STROF", "CHAR", 1, &p_d, double_to_str, 0},
    {"TO_NCHAR", "CHAR", 1, &p_d, double_to_str, 0},
    {"HEX", "CHAR", 1, &p_d, r_to_hex<double>, 0},
    {"BIN", "BINARY", 1, &p_d, double_to_bin, 0},
    {"POINT", "POINT", 2, &p_d2, make_point, 0},
    {"BOX", "BOX", 4, &p_d4, make_box, 0},
};

// MIN and MAX differ only in the bool of minmax_step and minmax_merge, which must agree within a
// row, or merged partial results would be chosen by the opposite rule. VAR and VARP gather and
// merge the same state and part only in var_final.
Aggre aggrs[] = {
    {"SUM", "DOUBLE", "DOUBLE", agg_nothing, sum_step<double>, agg_nothing, sum_merge<double>, sum_result<double>, 9, 0},
    {"AVG", "DOUBLE", "DOUBLE", agg_nothing, avg_step<double>, avg_final<double>, avg_merge<double>,
     avg_result<double>, 16, 0},
    {"MIN", "DOUBLE", "DOUBLE", agg_nothing, minmax_step<double, false>, agg_nothing, minmax_merge<double, false>,
     minmax_result<double>, 9, 0},
    {"MAX", "DOUBLE", "DOUBLE", agg_nothing, minmax_step<double, true>, agg_nothing, minmax_merge<double, true>,
     minmax_result<double>, 9, 0},
    {"VAR", "DOUBLE", "DOUBLE", agg_nothing, var_step<double>, var_final<true>, var_merge, var_result<double>, 24, 0},
    {"VARP", "DOUBLE", "DOUBLE", agg_nothing, var_step<double>, var_final<false>, var_merge, var_result<double>,
     24, 0},
};

}  // namespace

// The tables are private to this unit but have static storage, so rows reached through the result
// stay valid for the whole run.
TypeRows get_double_rows() { return make_rows(ops, mthds, aggrs); }

}  // namespace zv::types
