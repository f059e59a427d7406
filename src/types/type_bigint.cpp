// BIGINT: the eight-byte integer type, its bit functions and the
// security-label comparisons on BIGINT labels.
#include "types/type_int.h"
#include "types/type_numops.h"

namespace zv::types {

using namespace numops;

// Implements the eight-byte integer type by instantiating shared numeric templates with int64_t,
// one plain function for each operation. Operators and functions take their arguments as an array
// of cells and write to a separate result cell, while conversions take a source, a modifier and a
// destination. The label comparisons read the same 64 bits as a level and a category set, and
// their ordering forms rest on one dominance test. The tables near the end bind the functions to
// SQL names, and get_bigint_rows hands the tables out together.
TType* make_type_bigint() { return new_type("BIGINT", TypeID::BigInt, 8, long_cmp, long_output); }

int long_cmp(const void* a, int alen, const void* b, int blen) { return raw_cmp<int64_t>(a, alen, b, blen); }
void long_output(ZVVar* v, DBC* s) { i_output<int64_t>(v, s); }
void long_to_str(ZVVar* a, ZVVar* r) { i_to_str<int64_t>(a, r); }

void long_add_l(ZVVar* a, ZVVar* r) { i_arith<int64_t, int64_t, AR_ADD>(a, r); }
void long_sub_l(ZVVar* a, ZVVar* r) { i_arith<int64_t, int64_t, AR_SUB>(a, r); }
void long_mul_l(ZVVar* a, ZVVar* r) { i_arith<int64_t, int64_t, AR_MUL>(a, r); }
void long_div_l(ZVVar* a, ZVVar* r) { i_div<int64_t>(a, r); }
void long_mod(ZVVar* a, ZVVar* r) { i_mod<int64_t>(a, r); }
void long_e_cmp_l(ZVVar* a, ZVVar* r) { cmp_op<int64_t, CMP_EQ>(a, r); }
void long_g_cmp_l(ZVVar* a, ZVVar* r) { cmp_op<int64_t, CMP_GT>(a, r); }
void long_l_cmp_l(ZVVar* a, ZVVar* r) { cmp_op<int64_t, CMP_LT>(a, r); }
void long_ge_cmp_l(ZVVar* a, ZVVar* r) { cmp_op<int64_t, CMP_GE>(a, r); }
void long_ne_cmp_l(ZVVar* a, ZVVar* r) { cmp_op<int64_t, CMP_NE>(a, r); }
void long_le_cmp_l(ZVVar* a, ZVVar* r) { cmp_op<int64_t, CMP_LE>(a, r); }
void long_sign(ZVVar* a, ZVVar* r) { i_sign<int64_t>(a, r); }

namespace {

// A label: the level in bits 48-63 (signed), categories in bits 0-47.
constexpr uint64_t CAT_MASK = (uint64_t(1) << 48) - 1;

// This is a partial order: a needs at least b's level and every category b has. Level 2 with
// categories 3 dominates level 1 with categories 1. Against level 1 with categories 4 it does not,
// and neither does that label dominate it, because its level is lower.
bool dominates(int64_t a, int64_t b) {
    // The shift is done on the unsigned value, then the cast to 16 bits restores the sign: top
    // bits 0xFFFF give level -1, which ranks below level 0.
    int16_t la = static_cast<int16_t>(static_cast<uint64_t>(a) >> 48);
    int16_t lb = static_cast<int16_t>(static_cast<uint64_t>(b) >> 48);
    uint64_t ca = static_cast<uint64_t>(a) & CAT_MASK, cb = static_cast<uint64_t>(b) & CAT_MASK;
    // When b has no categories the mask test holds for any a, so the levels alone decide.
    return la >= lb && (ca & cb) == cb;
}

enum LabelRel { L_GE, L_G, L_E, L_LE, L_L };

bool label_holds(LabelRel rel, int64_t a, int64_t b) {
    switch (rel) {
        case L_GE: return dominates(a, b);
        // Equal labels dominate each other, so the strict forms must rule out equality themselves.
        case L_G: return a != b && dominates(a, b);
        case L_E: return a == b;
        // The operands are swapped rather than the result of L_G negated: for two labels that do
        // not dominate each other, L_GE and L_LE are both false.
        case L_LE: return dominates(b, a);
        default: return a != b && dominates(b, a);
    }
}

// The @ forms answer true or false; the ^ forms raise instead of false.
template <LabelRel REL, bool STRICT>
void label_op(ZVVar* a, ZVVar* r) {
    // NULL is handled before the strict test, so the ^ forms also answer unknown for a NULL label
    // and do not raise.
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_cmp(r, BOOL_UNKNOWN);
    bool t = label_holds(REL, var_get<int64_t>(&a[0]), var_get<int64_t>(&a[1]));
    if (STRICT && !t) rk_throw(LV_ERROR, ERR_MAC);
    var_set_cmp(r, t ? BOOL_TRUE : BOOL_FALSE);
}

}  // namespace

void label_ge(ZVVar* a, ZVVar* r) { label_op<L_GE, false>(a, r); }
void label_g(ZVVar* a, ZVVar* r) { label_op<L_G, false>(a, r); }
void label_e(ZVVar* a, ZVVar* r) { label_op<L_E, false>(a, r); }
void label_le(ZVVar* a, ZVVar* r) { label_op<L_LE, false>(a, r); }
void label_l(ZVVar* a, ZVVar* r) { label_op<L_L, false>(a, r); }
void label_ge1(ZVVar* a, ZVVar* r) { label_op<L_GE, true>(a, r); }
void label_g1(ZVVar* a, ZVVar* r) { label_op<L_G, true>(a, r); }
void label_e1(ZVVar* a, ZVVar* r) { label_op<L_E, true>(a, r); }
void label_le1(ZVVar* a, ZVVar* r) { label_op<L_LE, true>(a, r); }
void label_l1(ZVVar* a, ZVVar* r) { label_op<L_L, true>(a, r); }

// LABEL_CMP: 0 equal, 1 when the first dominates, else -1 (also for NULL).
void label_cmp(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set<int32_t>(r, -1);
    int64_t x = var_get<int64_t>(&a[0]), y = var_get<int64_t>(&a[1]);
    // The -1 covers both a dominated first label and a pair without an order. Level 2 with
    // categories 1 and level 1 with categories 2 give -1 whichever comes first.
    var_set<int32_t>(r, x == y ? 0 : dominates(x, y) ? 1 : -1);
}

void i1_to_i8(ZVVar* s, int m, ZVVar* d) { int_to_int<int8_t, int64_t>(s, m, d); }
void i2_to_i8(ZVVar* s, int m, ZVVar* d) { int_to_int<int16_t, int64_t>(s, m, d); }
void i4_to_i8(ZVVar* s, int m, ZVVar* d) { int_to_int<int32_t, int64_t>(s, m, d); }
void r4_to_i8(ZVVar* s, int m, ZVVar* d) { real_to_int<float, int64_t>(s, m, d); }
void r8_to_i8(ZVVar* s, int m, ZVVar* d) { real_to_int<double, int64_t>(s, m, d); }
void num_to_i8(ZVVar* s, int m, ZVVar* d) { num_to_int<int64_t>(s, m, d); }
void str_to_i8(ZVVar* s, int m, ZVVar* d) { text_to_int<int64_t>(s, m, d); }
void bin_to_i8(ZVVar* s, int m, ZVVar* d) { bin_to_fixed<int64_t>(s, m, d); }

namespace {

// These wrappers give each template instance an ordinary function that a row of the method table
// can point to.
void bit_and(ZVVar* a, ZVVar* r) { bit_op<int64_t, BIT_AND>(a, r); }
void bit_or(ZVVar* a, ZVVar* r) { bit_op<int64_t, BIT_OR>(a, r); }
void bit_xor(ZVVar* a, ZVVar* r) { bit_op<int64_t, BIT_XOR>(a, r); }
void bit_not(ZVVar* a, ZVVar* r) { bit_complement<int64_t>(a, r); }
void bit_set(ZVVar* a, ZVVar* r) { bit_op<int64_t, BIT_SET>(a, r); }
void bit_clr(ZVVar* a, ZVVar* r) { bit_op<int64_t, BIT_CLR>(a, r); }
void bit_test(ZVVar* a, ZVVar* r) { bit_op<int64_t, BIT_TEST>(a, r); }
void shift_l(ZVVar* a, ZVVar* r) { bit_op<int64_t, BIT_SHL>(a, r); }
void shift_r(ZVVar* a, ZVVar* r) { bit_op<int64_t, BIT_SHR>(a, r); }

const MethodParam p_long = {"BIGINT", nullptr};
// A parameter list is a chain: this entry is the first BIGINT and links to p_long for the second.
// The tail is shared, so a change to p_long also changes the lists that end in it.
const MethodParam p_long_long = {"BIGINT", &p_long};
const MethodParam p_int = {"INTEGER", nullptr};
const MethodParam p_long_int = {"BIGINT", &p_int};

// The last two arguments of a cmp_row point to the operator with its operands swapped and to its
// negation: for > these are < at index 7 and <= at index 10. The indexes are written by hand, so
// inserting, removing or moving a row among the first eleven means adjusting them. The label rows
// carry no such links; in a partial order the negation of @>= is not @<.
Operator ops[] = {
    op_row("+", "BIGINT", "BIGINT", "BIGINT", long_add_l),
    op_row("-", "BIGINT", "BIGINT", "BIGINT", long_sub_l),
    op_row("*", "BIGINT", "BIGINT", "BIGINT", long_mul_l),
    op_row("/", "BIGINT", "BIGINT", "DOUBLE", long_div_l),
    op_row("%", "BIGINT", "BIGINT", "BIGINT", long_mod),
    cmp_row("=", "BIGINT", long_e_cmp_l, &ops[5], &ops[9]),
    cmp_row(">", "BIGINT", long_g_cmp_l, &ops[7], &ops[10]),
    cmp_row("<", "BIGINT", long_l_cmp_l, &ops[6], &ops[8]),
    cmp_row(">=", "BIGINT", long_ge_cmp_l, &ops[10], &ops[7]),
    cmp_row("<>", "BIGINT", long_ne_cmp_l, &ops[9], &ops[5]),
    cmp_row("<=", "BIGINT", long_le_cmp_l, &ops[8], &ops[6]),
    op_row("@>=", "BIGINT", "BIGINT", "BIGINT", label_ge),
    op_row("@>", "BIGINT", "BIGINT", "BIGINT", label_g),
    op_row("@=", "BIGINT", "BIGINT", "BIGINT", label_e),
    op_row("@<=", "BIGINT", "BIGINT", "BIGINT", label_le),
    op_row("@<", "BIGINT", "BIGINT", "BIGINT", label_l),
    op_row("^>=", "BIGINT", "BIGINT", "BIGINT", label_ge1),
    op_row("^>", "BIGINT", "BIGINT", "BIGINT", label_g1),
    op_row("^=", "BIGINT", "BIGINT", "BIGINT", label_e1),
    op_row("^<=", "BIGINT", "BIGINT", "BIGINT", label_le1),
    op_row("^<", "BIGINT", "BIGINT", "BIGINT", label_l1),
};

// MOD uses the same function as the % operator, so the two cannot differ in their results. The
// parameter count in each row must match the length of its chain.
Method mthds[] = {
    {"TO_CHAR", "CHAR", 1, &p_long, long_to_str, 0},
    {"STROF", "CHAR", 1, &p_long, long_to_str, 0},
    {"TO_NCHAR", "CHAR", 1, &p_long, long_to_str, 0},
    {"SIGN", "INTEGER", 1, &p_long, long_sign, 0},
    {"MOD", "BIGINT", 2, &p_long_long, long_mod, 0},
    {"BIT_AND", "BIGINT", 2, &p_long_long, bit_and, 0},
    {"BIT_OR", "BIGINT", 2, &p_long_long, bit_or, 0},
    {"BIT_XOR", "BIGINT", 2, &p_long_long, bit_xor, 0},
    {"BIT_NOT", "BIGINT", 1, &p_long, bit_not, 0},
    {"BIT_SET", "BIGINT", 2, &p_long_int, bit_set, 0},
    {"BIT_CLR", "BIGINT", 2, &p_long_int, bit_clr, 0},
    {"BIT_TEST", "INTEGER", 2, &p_long_int, bit_test, 0},
    {"SHL", "BIGINT", 2, &p_long_int, shift_l, 0},
    {"SHR", "BIGINT", 2, &p_long_int, shift_r, 0},
    {"LABEL_CMP", "INTEGER", 2, &p_long_long, label_cmp, 0},
};

// The bool template argument is the only difference between the two rows, false for MIN and true
// for MAX. Step and merge in one row must use the same value, or merged results would follow the
// opposite order.
Aggre aggrs[] = {
    {"MIN", "BIGINT", "BIGINT", agg_nothing, minmax_step<int64_t, false>, agg_nothing,
     minmax_merge<int64_t, false>, minmax_result<int64_t>, 9, 0},
    {"MAX", "BIGINT", "BIGINT", agg_nothing, minmax_step<int64_t, true>, agg_nothing,
     minmax_merge<int64_t, true>, minmax_result<int64_t>, 9, 0},
};

}  // namespace

TypeRows get_bigint_rows() { return make_rows(ops, mthds, aggrs); }

}  // namespace zv::types
