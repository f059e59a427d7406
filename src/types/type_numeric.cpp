// NUMERIC: the SQL routines over the decimal kit. Kit statuses become error
// rows here: division by zero ERR_DIV_ZERO, overflow ERR_DATA_LEN, bad text
// ERR_DATA_FORMAT.
#include "types/type_numeric.h"

#include "types/type_numops.h"

namespace zv::types {

using namespace numops;

namespace {

using KitFn = int (*)(const Decimal*, int32_t, const Decimal*, int32_t, Decimal*);
using CutFn = int (*)(const Decimal*, int32_t, int32_t, Decimal*);

// Shared body of the five arithmetic operators, with the kit function as F. A NULL on either side
// gives NULL before the kit is called. The kit writes to a local Decimal, so the result cell is
// set only after the status has been checked.
template <KitFn F>
void arith(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_null(r);
    Decimal d;
    int st = F(var_decimal(&a[0]), var_decimal_len(&a[0]), var_decimal(&a[1]), var_decimal_len(&a[1]), &d);
    if (st != DEC_OK) raise_status(st);
    set_numeric(r, &d);
}

// Shared body of the six comparisons. numeric_cmp gives one ordering number, and cmp_holds tests
// it against 0 for the operator: for 2 and 5 it is negative, so CMP_LT holds and CMP_GE does not.
// A NULL on either side gives unknown, not false.
template <Cmp C>
void compare(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_cmp(r, BOOL_UNKNOWN);
    int c = numeric_cmp(var_data(&a[0]), var_decimal_len(&a[0]), var_data(&a[1]), var_decimal_len(&a[1]));
    var_set_cmp(r, cmp_holds<C>(c, 0) ? BOOL_TRUE : BOOL_FALSE);
}

// A copy of the value with its sign changed by how: 0 keep, 1 flip, 2 clear.
void copy_signed(ZVVar* a, ZVVar* r, int how) {
    if (var_is_null(a)) return var_set_null(r);
    Decimal d;
    std::memset(&d, 0, sizeof d);
    int32_t n = var_decimal_len(a);
    if (n < 1) n = 1;
    // With the length held between 1 and DEC_SIZE the copy stays inside d, and the bytes after a
    // shorter value remain zero from the memset.
    if (n > DEC_SIZE) n = DEC_SIZE;
    std::memcpy(&d, var_data(a), static_cast<size_t>(n));
    if (how == 1) d.head ^= DEC_SIGN;
    if (how == 2) d.head &= static_cast<uint8_t>(~DEC_SIGN);
    // A zero never carries a sign; the stored form is rebuilt.
    Decimal out;
    std::memset(&out, 0, sizeof out);
    // Needed after a flip: negating 0 has just set the sign bit on a zero. The -1 stands for no
    // modifier, so no scale is imposed.
    numeric_adj_scale(&d, DEC_SIZE, -1, &out);
    set_numeric(r, &out);
}

// Cuts the value to the given places by the kit function F. The callers have already dealt with
// NULL, and every failure is reported as out of range.
template <CutFn F>
void cut(ZVVar* a, ZVVar* r, int32_t places) {
    Decimal d;
    if (F(var_decimal(a), var_decimal_len(a), places, &d) != DEC_OK) raise_range();
    set_numeric(r, &d);
}

template <CutFn F>
void cut0(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    cut<F>(a, r, 0);
}

template <CutFn F>
void cut1(ZVVar* a, ZVVar* r) {
    if (var_is_null(&a[0]) || var_is_null(&a[1])) return var_set_null(r);
    // Read as an int32_t, which is why the two-argument rows declare their second parameter as
    // INTEGER.
    cut<F>(a, r, var_get<int32_t>(&a[1]));
}

// A modifier with a precision bounds the integer digits of the value,
// which is already at the modifier's scale.
void check_precision(const Decimal* d, int mod) {
    // Example: 123 for a precision of 4 and a scale of 2 has three integer digits where 4 - 2 = 2
    // are allowed, so it is refused. A modifier of 0 or less, or one without a precision, sets no
    // bound.
    if (mod > 0 && num_mod_prec(mod) > 0 && check_numeric(d, DEC_SIZE, mod) != DEC_OK) raise_range();
}

}  // namespace

// Stores only the numeric_len bytes in use, so a cell may be shorter than a Decimal. Code that
// reads one must pass its length along or copy it into a zeroed Decimal first.
void set_numeric(ZVVar* c, const Decimal* d) { SetStrVar(c, d, static_cast<uint32_t>(numeric_len(d))); }

TType* make_type_numeric() { return new_type("NUMERIC", TypeID::Numeric, 9, numeric_cmp, numeric_output); }

void numeric_output(ZVVar* v, DBC* s) {
    if (var_is_null(v)) return send_null(s);
    char buf[NUMERIC_STR_SIZE];
    int n = numeric2str(var_decimal(v), var_decimal_len(v), buf);
    send_with_len(s, buf, static_cast<uint32_t>(n));
}

// Text without a length limit, for TO_CHAR and its other names; the conversion num_to_str is the
// one that takes a declared length.
void numeric_to_str(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    char buf[NUMERIC_STR_SIZE];
    int n = numeric2str(var_decimal(a), var_decimal_len(a), buf);
    SetStrVar(r, buf, static_cast<uint32_t>(n));
}

void numeric_add_n(ZVVar* a, ZVVar* r) { arith<numeric_add>(a, r); }
void numeric_sub_n(ZVVar* a, ZVVar* r) { arith<numeric_sub>(a, r); }
void numeric_mul_n(ZVVar* a, ZVVar* r) { arith<numeric_mul>(a, r); }
void numeric_div_n(ZVVar* a, ZVVar* r) { arith<numeric_div>(a, r); }
void numeric_mod_n(ZVVar* a, ZVVar* r) { arith<numeric_mod>(a, r); }
void numeric_e_cmp_n(ZVVar* a, ZVVar* r) { compare<CMP_EQ>(a, r); }
void numeric_ne_cmp_n(ZVVar* a, ZVVar* r) { compare<CMP_NE>(a, r); }
void numeric_g_cmp_n(ZVVar* a, ZVVar* r) { compare<CMP_GT>(a, r); }
void numeric_l_cmp_n(ZVVar* a, ZVVar* r) { compare<CMP_LT>(a, r); }
void numeric_ge_cmp_n(ZVVar* a, ZVVar* r) { compare<CMP_GE>(a, r); }
void numeric_le_cmp_n(ZVVar* a, ZVVar* r) { compare<CMP_LE>(a, r); }
void numeric_sadd(ZVVar* a, ZVVar* r) { copy_signed(a, r, 0); }
void numeric_ssub(ZVVar* a, ZVVar* r) { copy_signed(a, r, 1); }
void numeric_abs(ZVVar* a, ZVVar* r) { copy_signed(a, r, 2); }

// The result is what numeric_cmp returns for the value against an all-zero Decimal, stored as it
// is.
void numeric_sign(ZVVar* a, ZVVar* r) {
    if (var_is_null(a)) return var_set_null(r);
    Decimal zero;
    std::memset(&zero, 0, sizeof zero);
    var_set<int32_t>(r, numeric_cmp(var_data(a), var_decimal_len(a), &zero, 2));
}

void numeric_ceiling(ZVVar* a, ZVVar* r) { cut0<numeric_ceil>(a, r); }
// The kit function and this SQL routine share the name numeric_floor; the cast picks the kit's
// one.
void numeric_floor(ZVVar* a, ZVVar* r) { cut0<static_cast<CutFn>(numeric_floor)>(a, r); }
void numeri_round(ZVVar* a, ZVVar* r) { cut0<numeric_round>(a, r); }
void numeri_round1(ZVVar* a, ZVVar* r) { cut1<numeric_round>(a, r); }
void numeri_trunc(ZVVar* a, ZVVar* r) { cut0<numeric_trunc>(a, r); }
void numeri_trunc1(ZVVar* a, ZVVar* r) { cut1<numeric_trunc>(a, r); }

namespace {

// A value of cell type T to NUMERIC through the decimal kit's CONV, range-
// and precision-checked.
template <class T, auto CONV>
void to_num(ZVVar* src, int mod, ZVVar* dst) {
    if (var_is_null(src)) return var_set_null(dst);
    Decimal d;
    if (CONV(var_get<T>(src), &d, mod) != DEC_OK) raise_range();
    check_precision(&d, mod);
    set_numeric(dst, &d);
}

}  // namespace

// The four integer widths share the kit's one integer conversion; they differ only in the cell
// type that is read.
void i1_to_num(ZVVar* s, int mod, ZVVar* d) { to_num<int8_t, i82numeric>(s, mod, d); }
void i2_to_num(ZVVar* s, int mod, ZVVar* d) { to_num<int16_t, i82numeric>(s, mod, d); }
void i4_to_num(ZVVar* s, int mod, ZVVar* d) { to_num<int32_t, i82numeric>(s, mod, d); }
void i8_to_num(ZVVar* s, int mod, ZVVar* d) { to_num<int64_t, i82numeric>(s, mod, d); }

void r4_to_num(ZVVar* s, int mod, ZVVar* d) { to_num<float, r42numeric>(s, mod, d); }
void r8_to_num(ZVVar* s, int mod, ZVVar* d) { to_num<double, r82numeric>(s, mod, d); }

void num_to_n(ZVVar* s, int mod, ZVVar* dst) {
    if (var_is_null(s)) return var_set_null(dst);
    Decimal d;
    if (numeric_adj_scale(var_decimal(s), var_decimal_len(s), mod, &d) != DEC_OK) {
        // The target is made NULL before the error is raised, so it does not keep an earlier
        // value.
        var_set_null(dst);
        raise_range();
    }
    check_precision(&d, mod);
    set_numeric(dst, &d);
}

void str_to_n(ZVVar* s, int mod, ZVVar* dst) {
    if (var_is_null(s)) return var_set_null(dst);
    int32_t n = text_len(s);
    // A text of length 0 becomes NULL and is not treated as a format error.
    if (n == 0) return var_set_null(dst);
    Decimal d;
    int st = str2numeric(var_data(s), n, &d, mod);
    // The text goes along with the status for use in the error row.
    if (st != DEC_OK) raise_status(st, var_data(s), n);
    set_numeric(dst, &d);
}

// Aggregates. MIN, MAX and SUM: a 17-byte Decimal buffer and a length
// byte (0 while empty). AVG: the sum buffer, then the count at byte 24.
namespace {

// Offset of the length byte, directly after the buffer. No routine here fills a new state, and
// each step reads this byte or the count before writing, so a state must start zeroed.
constexpr int AGG_LEN = 17;
constexpr int AVG_COUNT = 24;

// A NULL input is left out of the aggregate with a notice; the statement goes on.
void note_null() { SetErr(LV_NOTICE, ERR_NULL_IGNORED); }

// Makes in the state's value. The whole buffer is cleared first because later calls read it as
// DEC_SIZE bytes whatever the value's own length. The length is at least 1, since a length byte of
// 0 would mark the state as empty.
void take_value(char* st, const ZVVar* in) {
    std::memset(st, 0, DEC_SIZE);
    int32_t n = var_decimal_len(in);
    if (n > DEC_SIZE) n = DEC_SIZE;
    if (n < 1) n = 1;
    std::memcpy(st, var_data(in), static_cast<size_t>(n));
    st[AGG_LEN] = static_cast<char>(n);
}

// Adds a value to the sum at st. The kit writes to a local Decimal because st is also an operand,
// and an overflow leaves the old sum in place. The length byte is not touched.
void add_into(char* st, const void* value, int32_t len) {
    Decimal sum;
    if (numeric_add(reinterpret_cast<const Decimal*>(st), DEC_SIZE, static_cast<const Decimal*>(value), len,
                    &sum) != DEC_OK)
        raise_range();
    std::memcpy(st, &sum, DEC_SIZE);
}

template <bool MAX>
void minmax_step(void* state, ZVVar* in) {
    if (var_is_null(in)) return note_null();
    char* st = static_cast<char*>(state);
    if (!st[AGG_LEN]) return take_value(st, in);
    int c = numeric_cmp(st, DEC_SIZE, var_data(in), var_decimal_len(in));
    // The comparison is strict, so an equal value leaves the state alone. For MAX, a state of 3
    // against an input of 5 gives a negative c, and 5 is taken.
    if (MAX ? c < 0 : c > 0) take_value(st, in);
}

template <bool MAX>
void minmax_merge(void* state, const void* other) {
    char* st = static_cast<char*>(state);
    const char* o = static_cast<const char*>(other);
    if (!o[AGG_LEN]) return;
    int c = st[AGG_LEN] ? numeric_cmp(st, DEC_SIZE, o, DEC_SIZE) : 0;
    // An empty state takes the other one whole. The copy is AGG_LEN + 1 = 18 bytes, so the length
    // byte comes along and the state counts as filled.
    if (!st[AGG_LEN] || (MAX ? c < 0 : c > 0)) std::memcpy(st, o, AGG_LEN + 1);
}

// Result of MIN, MAX and SUM; NULL when no value was taken. The length byte serves only as the
// test for empty, as set_numeric works out the stored length itself.
void dec_result(void* state, ZVVar* out) {
    const char* st = static_cast<const char*>(state);
    if (!st[AGG_LEN]) return var_set_null(out);
    Decimal d;
    std::memcpy(&d, st, DEC_SIZE);
    set_numeric(out, &d);
}

void sum_step(void* state, ZVVar* in) {
    if (var_is_null(in)) return note_null();
    char* st = static_cast<char*>(state);
    // The first value is copied, not added to a zero, so a group with only NULLs stays empty and
    // its SUM is NULL.
    if (!st[AGG_LEN]) return take_value(st, in);
    add_into(st, var_data(in), var_decimal_len(in));
}

void sum_merge(void* state, const void* other) {
    char* st = static_cast<char*>(state);
    const char* o = static_cast<const char*>(other);
    if (!o[AGG_LEN]) return;
    if (!st[AGG_LEN]) {
        std::memcpy(st, o, AGG_LEN + 1);
        return;
    }
    add_into(st, o, DEC_SIZE);
}

void sum_final(void* state) {
    char* st = static_cast<char*>(state);
    if (st[AGG_LEN]) st[AGG_LEN] = static_cast<char>(numeric_len(reinterpret_cast<Decimal*>(st)) - 1);
}

// The count lies in a plain byte buffer, so it is copied out and not read through an int64_t
// pointer.
int64_t avg_count(const char* st) {
    int64_t n;
    std::memcpy(&n, st + AVG_COUNT, 8);
    return n;
}

void avg_step(void* state, ZVVar* in) {
    if (var_is_null(in)) return note_null();
    char* st = static_cast<char*>(state);
    int64_t n = avg_count(st);
    if (!n) {
        take_value(st, in);
        // AVG tells an empty state by its count, so the length byte that take_value has set is put
        // back to 0.
        st[AGG_LEN] = 0;
    } else {
        add_into(st, var_data(in), var_decimal_len(in));
    }
    // Counted only after the addition has succeeded; an overflow leaves sum and count matching.
    ++n;
    std::memcpy(st + AVG_COUNT, &n, 8);
}

// Joins two partial states by sum and count: counts of 2 and 3 give 5, with the sums added. Both
// must still hold sums, so this has to run before avg_final, which puts the average in the same
// buffer.
void avg_merge(void* state, const void* other) {
    char* st = static_cast<char*>(state);
    const char* o = static_cast<const char*>(other);
    int64_t m = avg_count(o), n = avg_count(st);
    if (!m) return;
    // Copies the bytes before the count only; the count is written below from n.
    if (!n) std::memcpy(st, o, AVG_COUNT);
    else add_into(st, o, DEC_SIZE);
    n += m;
    std::memcpy(st + AVG_COUNT, &n, 8);
}

// Replaces the sum by the average, in place: a sum of 10 over 4 values becomes 2.5. It must run
// once per state, as a second run would divide again. The count is kept, because avg_result uses
// it to tell an empty group.
void avg_final(void* state) {
    char* st = static_cast<char*>(state);
    int64_t n = avg_count(st);
    // An empty group returns here, before a division by a count of 0.
    if (!n) return;
    Decimal cnt, q;
    i82numeric(n, &cnt, 0);
    int s = numeric_div(reinterpret_cast<const Decimal*>(st), DEC_SIZE, &cnt, DEC_SIZE, &q);
    if (s != DEC_OK) raise_status(s);
    std::memcpy(st, &q, DEC_SIZE);
}

void avg_result(void* state, ZVVar* out) {
    const char* st = static_cast<const char*>(state);
    if (!avg_count(st)) return var_set_null(out);
    Decimal d;
    std::memcpy(&d, st, DEC_SIZE);
    set_numeric(out, &d);
}

const MethodParam p_n = {"NUMERIC", nullptr};
// Parameter lists are chained: this entry is the first argument and points to the entry for the
// second.
const MethodParam p_nn = {"NUMERIC", &p_n};
const MethodParam p_i = {"INTEGER", nullptr};
const MethodParam p_ni = {"NUMERIC", &p_i};

// The comparison rows refer to each other by index: first the operator for swapped operands, then
// the opposite one. For ">" at 7 these are "<" at 8 and "<=" at 10. A row inserted before or among
// them shifts the indexes, which must then be changed. The last two rows are the signs, with an
// empty left type.
Operator ops[] = {
    op_row("+", "NUMERIC", "NUMERIC", "NUMERIC", numeric_add_n),
    op_row("-", "NUMERIC", "NUMERIC", "NUMERIC", numeric_sub_n),
    op_row("*", "NUMERIC", "NUMERIC", "NUMERIC", numeric_mul_n),
    op_row("/", "NUMERIC", "NUMERIC", "NUMERIC", numeric_div_n),
    op_row("%", "NUMERIC", "NUMERIC", "NUMERIC", numeric_mod_n),
    cmp_row("=", "NUMERIC", numeric_e_cmp_n, &ops[5], &ops[6]),
    cmp_row("<>", "NUMERIC", numeric_ne_cmp_n, &ops[6], &ops[5]),
    cmp_row(">", "NUMERIC", numeric_g_cmp_n, &ops[8], &ops[10]),
    cmp_row("<", "NUMERIC", numeric_l_cmp_n, &ops[7], &ops[9]),
    cmp_row(">=", "NUMERIC", numeric_ge_cmp_n, &ops[10], &ops[8]),
    cmp_row("<=", "NUMERIC", numeric_le_cmp_n, &ops[9], &ops[7]),
    op_row("+", "", "NUMERIC", "NUMERIC", numeric_sadd),
    op_row("-", "", "NUMERIC", "NUMERIC", numeric_ssub),
};

// ROUND and TRUNC each appear twice, told apart by the number of arguments. MOD runs the same
// routine as the % operator.
Method mthds[] = {
    {"TO_CHAR", "CHAR", 1, &p_n, numeric_to_str, 0},
    {"STROF", "CHAR", 1, &p_n, numeric_to_str, 0},
    {"TO_NCHAR", "CHAR", 1, &p_n, numeric_to_str, 0},
    {"MOD", "NUMERIC", 2, &p_nn, numeric_mod_n, 0},
    {"ABS", "NUMERIC", 1, &p_n, numeric_abs, 0},
    {"CEILING", "NUMERIC", 1, &p_n, numeric_ceiling, 0},
    {"CEIL", "NUMERIC", 1, &p_n, numeric_ceiling, 0},
    {"FLOOR", "NUMERIC", 1, &p_n, static_cast<OpFn>(numeric_floor), 0},
    {"SIGN", "INTEGER", 1, &p_n, numeric_sign, 0},
    {"ROUND", "NUMERIC", 1, &p_n, numeri_round, 0},
    {"ROUND", "NUMERIC", 2, &p_ni, numeri_round1, 0},
    {"TRUNC", "NUMERIC", 1, &p_n, numeri_trunc, 0},
    {"TRUNC", "NUMERIC", 2, &p_ni, numeri_trunc1, 0},
};

// The routines stand in the order start, step, final, merge, result, followed by the state size:
// 18 is the 17-byte buffer and its length byte, 32 is AVG_COUNT and the 8-byte count. A change of
// the layout must change these sizes too.
Aggre aggrs[] = {
    {"MIN", "NUMERIC", "NUMERIC", agg_nothing, minmax_step<false>, agg_nothing, minmax_merge<false>, dec_result, 18, 0},
    {"MAX", "NUMERIC", "NUMERIC", agg_nothing, minmax_step<true>, agg_nothing, minmax_merge<true>, dec_result, 18, 0},
    {"SUM", "NUMERIC", "NUMERIC", agg_nothing, sum_step, sum_final, sum_merge, dec_result, 18, 0},
    {"AVG", "NUMERIC", "NUMERIC", agg_nothing, avg_step, avg_final, avg_merge, avg_result, 32, 0},
};

}  // namespace

TypeRows get_numeric_rows() { return make_rows(ops, mthds, aggrs); }

}  // namespace zv::types
