// The registry rows of the interval kinds, built once from the routines of
// itv_ops.h instantiated for each type id 15 to 27: per kind the thirteen
// operator rows, its EXTRACT_ functions and TO_CHAR, STROF and TO_NCHAR,
// and MAX, MIN, SUM and AVG.
#include "types/interval/itv_ops.h"

#include <utility>

namespace zv::types {

// Adds the other state's sum (slot 0) and count (slot 1). Both states must still hold sums, so
// this has to come before tl_avg_final. On overflow it raises before anything is written back.
void tl_avg_merge(void* st, const void* other) {
    int64_t s[2], o[2];
    std::memcpy(s, st, sizeof s);
    std::memcpy(o, other, sizeof o);
    if (o[1] == 0) return;
    if (__builtin_add_overflow(s[0], o[0], &s[0])) itvops::raise_range();
    s[1] += o[1];
    std::memcpy(st, s, sizeof s);
}

void tl_avg_final(void* st) {
    int64_t s[2];
    std::memcpy(s, st, sizeof s);
    // Truncates toward zero: a sum of -7 over 2 values gives -3. The count stays, so tl_avg_result
    // can still tell an empty group, but a second run would divide again.
    if (s[1] != 0) s[0] /= s[1];
    std::memcpy(st, s, sizeof s);
}

namespace {

// The method bound is exact: three text functions for each of 13 kinds, plus 24 EXTRACT_ rows, one
// per field a kind shows. Another function or field needs a larger bound, as the filling code does
// not check it.
constexpr int KINDS = 13, OPS_PER_KIND = 13, MAX_METHODS = 13 * 3 + 24, AGGS_PER_KIND = 4;

// Operator rows point at each other and method rows point into params, so the struct must stay at
// one address once filled.
struct Rows {
    Operator ops[KINDS * OPS_PER_KIND];
    Method mthds[MAX_METHODS];
    Aggre aggrs[KINDS * AGGS_PER_KIND];
    MethodParam params[KINDS];
    int mthd_count = 0;
};

// Indexed by ItvField, so the order must follow that enum.
const char* const field_words[] = {"EXTRACT_YEAR", "EXTRACT_MONTH", "EXTRACT_DAY",
                                   "EXTRACT_HOUR", "EXTRACT_MINUTE", "EXTRACT_SECOND"};

// Recurses at compile time from the leading to the trailing field; kind 24 yields DAY, HOUR,
// MINUTE and SECOND. The bound also keeps tl_extract from being instantiated for a field its
// static_assert refuses.
template <int ID, int F>
void add_extracts(Rows& rows, const MethodParam* p) {
    constexpr const ItvKind& k = itv_kind(ID);
    if constexpr (F <= k.last) {
        rows.mthds[rows.mthd_count++] = Method{field_words[F], F == F_SECOND ? "DOUBLE" : "INTEGER", 1, p,
                                               tl_extract<ID, ItvField(F)>, 0};
        add_extracts<ID, F + 1>(rows, p);
    }
}

template <int ID>
void add_kind(Rows& rows) {
    using T = ItvCount<ID>;
    using numops::op_row;
    constexpr int i = ID - 15;
    const char* t = itv_kind(ID).name;
    // Each kind owns a fixed block of rows: id 24 has i = 9 and fills 117 to 129.
    Operator* o = &rows.ops[i * OPS_PER_KIND];
    auto cmp = [&](const char* sym, OpFn fn) { return Operator{sym, t, t, "BOOLEAN", {}, nullptr, nullptr, fn, 0, 0}; };
    o[0] = op_row("+", t, t, t, tl_add<ID>);
    o[1] = op_row("-", t, t, t, tl_sub<ID>);
    o[2] = cmp("=", tl_cmp<ID, numops::CMP_EQ>);
    o[3] = cmp(">", tl_cmp<ID, numops::CMP_GT>);
    o[4] = cmp("<", tl_cmp<ID, numops::CMP_LT>);
    o[5] = cmp("<=", tl_cmp<ID, numops::CMP_LE>);
    o[6] = cmp("<>", tl_cmp<ID, numops::CMP_NE>);
    o[7] = cmp(">=", tl_cmp<ID, numops::CMP_GE>);
    // Commutators and negators of the comparisons, by the rule of the
    // registry: = and <> their own commutators, each other's negators.
    o[2].commutator = &o[2], o[2].negator = &o[6];
    // a > b is b < a, and its negation is a <= b.
    o[3].commutator = &o[4], o[3].negator = &o[5];
    o[4].commutator = &o[3], o[4].negator = &o[7];
    o[5].commutator = &o[7], o[5].negator = &o[3];
    o[6].commutator = &o[6], o[6].negator = &o[2];
    o[7].commutator = &o[5], o[7].negator = &o[4];
    o[8] = op_row("*", t, "INTEGER", t, tl_mul_int<ID>);
    o[9] = op_row("/", t, "INTEGER", t, tl_div_int<ID>);
    o[10] = op_row("*", t, "DOUBLE", t, tl_mul_double<ID>);
    o[11] = op_row("/", t, "DOUBLE", t, tl_div_double<ID>);
    o[12] = op_row("/", t, t, "INTEGER", tl_div_tl<ID>);

    MethodParam* p = &rows.params[i];
    *p = MethodParam{t, nullptr};
    add_extracts<ID, itv_kind(ID).first>(rows, p);
    for (const char* name : {"TO_CHAR", "STROF", "TO_NCHAR"})
        rows.mthds[rows.mthd_count++] = Method{name, "CHAR", 1, p, tl_to_char<ID>, 0};

    constexpr int w = sizeof(T);
    Aggre* a = &rows.aggrs[i * AGGS_PER_KIND];
    a[0] = Aggre{"MAX", t, t, numops::agg_nothing, numops::minmax_step<T, true>, numops::agg_nothing,
                 numops::minmax_merge<T, true>, numops::minmax_result<T>, w + 1, 0};
    a[1] = Aggre{"MIN", t, t, numops::agg_nothing, numops::minmax_step<T, false>, numops::agg_nothing,
                 numops::minmax_merge<T, false>, numops::minmax_result<T>, w + 1, 0};
    // SUM can borrow the MIN and MAX result routine because its state has the same layout, value
    // first and then the seen byte. A 64-bit sum uses 9 of its 16 bytes.
    a[2] = Aggre{"SUM", t, t, numops::agg_nothing, tl_sum<ID>, numops::agg_nothing, tl_sum_merge<ID>,
                 numops::minmax_result<T>, w == 4 ? 5 : 16, 0};
    // The result routine only copies slot 0, so tl_avg_final must have turned the sum into the
    // mean before it.
    a[3] = Aggre{"AVG", t, t, numops::agg_nothing, tl_avg<ID>, tl_avg_final, tl_avg_merge, tl_avg_result<ID>, 16, 0};
}

template <int... I>
void add_kinds(Rows& rows, std::integer_sequence<int, I...>) {
    (add_kind<15 + I>(rows), ...);
}

// Must run once only: mthd_count keeps its value in the static object, so a second run would
// append methods past the end of the array.
Rows* build_rows() {
    static Rows rows;
    add_kinds(rows, std::make_integer_sequence<int, KINDS>());
    return &rows;
}

}  // namespace

TypeRows get_interval_rows() {
    // The static initializer gives that single run, on the first call.
    static Rows* rows = build_rows();
    return TypeRows{rows->ops, KINDS * OPS_PER_KIND, rows->mthds, rows->mthd_count, rows->aggrs,
                    KINDS * AGGS_PER_KIND};
}

}  // namespace zv::types
