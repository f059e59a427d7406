// TINYINT: the one-byte integer type.
#include "types/agg_count.h"
#include "types/type_int.h"
#include "types/type_numops.h"

namespace zv::types {

using namespace numops;

// The 1 is the fixed length in bytes; base_id and is_lob keep the zero fill of new_type, so
// TINYINT is neither a variant nor a LOB.
TType* make_type_tinyint() { return new_type("TINYINT", TypeID::TinyInt, 1, tiny_cmp, tiny_output); }

int tiny_cmp(const void* a, int alen, const void* b, int blen) { return raw_cmp<int8_t>(a, alen, b, blen); }
void tiny_output(ZVVar* v, DBC* s) { i_output<int8_t>(v, s); }
void tiny_to_str(ZVVar* a, ZVVar* r) { i_to_str<int8_t>(a, r); }

void tiny_sadd(ZVVar* a, ZVVar* r) { sadd<int8_t>(a, r); }
// Prefix minus. int8_t runs from -128 to 127, so negating -128 gives 128, which a TINYINT result
// cannot hold; tiny_abs meets the same case.
void tiny_ssub(ZVVar* a, ZVVar* r) { i_neg<int8_t>(a, r); }
void tiny_e_cmp_t(ZVVar* a, ZVVar* r) { cmp_op<int8_t, CMP_EQ>(a, r); }
void tiny_g_cmp_t(ZVVar* a, ZVVar* r) { cmp_op<int8_t, CMP_GT>(a, r); }
void tiny_l_cmp_t(ZVVar* a, ZVVar* r) { cmp_op<int8_t, CMP_LT>(a, r); }
void tiny_ge_cmp_t(ZVVar* a, ZVVar* r) { cmp_op<int8_t, CMP_GE>(a, r); }
void tiny_ne_cmp_t(ZVVar* a, ZVVar* r) { cmp_op<int8_t, CMP_NE>(a, r); }
void tiny_le_cmp_t(ZVVar* a, ZVVar* r) { cmp_op<int8_t, CMP_LE>(a, r); }
void tiny_abs(ZVVar* a, ZVVar* r) { i_abs<int8_t>(a, r); }

// In these conversions m is the type modifier, handed on as it came. A wider source can hold
// values, such as 300, that have no int8_t equal.
void i2_to_i1(ZVVar* s, int m, ZVVar* d) { int_to_int<int16_t, int8_t>(s, m, d); }
void i4_to_i1(ZVVar* s, int m, ZVVar* d) { int_to_int<int32_t, int8_t>(s, m, d); }
void i8_to_i1(ZVVar* s, int m, ZVVar* d) { int_to_int<int64_t, int8_t>(s, m, d); }
void r4_to_i1(ZVVar* s, int m, ZVVar* d) { real_to_int<float, int8_t>(s, m, d); }
void r8_to_i1(ZVVar* s, int m, ZVVar* d) { real_to_int<double, int8_t>(s, m, d); }
void num_to_i1(ZVVar* s, int m, ZVVar* d) { num_to_int<int8_t>(s, m, d); }
void str_to_i1(ZVVar* s, int m, ZVVar* d) { text_to_int<int8_t>(s, m, d); }

namespace {

// The null next ends the list after one node, matching the param_count of 1 in the methods that
// share it.
const MethodParam p_tiny = {"TINYINT", nullptr};

// Comparison rows refer to each other by index, commutator first, then negator: > at 3 names < at
// 4 and <= at 7. Inserting or moving a row means renumbering these.
Operator ops[] = {
    op_row("+", "", "TINYINT", "TINYINT", tiny_sadd),
    op_row("-", "", "TINYINT", "TINYINT", tiny_ssub),
    cmp_row("=", "TINYINT", tiny_e_cmp_t, &ops[2], &ops[6]),
    cmp_row(">", "TINYINT", tiny_g_cmp_t, &ops[4], &ops[7]),
    cmp_row("<", "TINYINT", tiny_l_cmp_t, &ops[3], &ops[5]),
    cmp_row(">=", "TINYINT", tiny_ge_cmp_t, &ops[7], &ops[4]),
    cmp_row("<>", "TINYINT", tiny_ne_cmp_t, &ops[6], &ops[2]),
    cmp_row("<=", "TINYINT", tiny_le_cmp_t, &ops[5], &ops[3]),
};

Method mthds[] = {
    {"TO_CHAR", "CHAR", 1, &p_tiny, tiny_to_str, 0},
    {"STROF", "CHAR", 1, &p_tiny, tiny_to_str, 0},
    {"TO_NCHAR", "CHAR", 1, &p_tiny, tiny_to_str, 0},
    {"ABS", "TINYINT", 1, &p_tiny, tiny_abs, 0},
};

// The bool argument picks MAX over MIN and must agree between step and merge, or partial states
// would combine the wrong way.
Aggre aggrs[] = {
    {"MIN", "TINYINT", "TINYINT", agg_nothing, minmax_step<int8_t, false>, agg_nothing,
     minmax_merge<int8_t, false>, minmax_result<int8_t>, 2, 0},
    {"MAX", "TINYINT", "TINYINT", agg_nothing, minmax_step<int8_t, true>, agg_nothing,
     minmax_merge<int8_t, true>, minmax_result<int8_t>, 2, 0},
    count_aggre_row(),
};

}  // namespace

TypeRows get_tinyint_rows() {
    return make_rows(ops, mthds, aggrs);
}

}  // namespace zv::types
