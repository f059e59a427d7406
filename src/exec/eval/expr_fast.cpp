// The fast form of integer comparisons, arithmetic and conversions
// (expr_fast.h). An operator or cast node carries the index of its
// routine's row below; the row says what the routine computes, so the form
// computes the same on machine integers. Each operand is read the way the
// general evaluator would deliver it, and any case where that delivery
// does more than hand over the value's bytes (NULL, conversion, a pseudo
// column, a named parameter) declines.
#include "exec/eval/expr_fast.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "exec/eval/regs.h"
#include "exec/eval/param.h"
#include "exec/exec_scan.h"
#include "runtime/thd.h"
#include "types/type_conver.h"
#include "types/type_int.h"

namespace zv::exec {

namespace {

enum FastKind : uint8_t { FK_EQ, FK_NE, FK_LT, FK_LE, FK_GT, FK_GE, FK_ADD, FK_SUB, FK_MUL };

struct FastRow {
    OpFn fn;
    FastKind kind;
    uint8_t width;         // bytes of each operand
    uint8_t result_width;  // bytes of an arithmetic result
    TypeID type;           // the operands' type
};

// The integer routines and what each computes (type_int.h): INTEGER + and
// * give a BIGINT, INTEGER - an INTEGER, BIGINT arithmetic a BIGINT.
constexpr FastRow ROWS[] = {
    {tiny_e_cmp_t, FK_EQ, 1, 0, TypeID::TinyInt},    {tiny_ne_cmp_t, FK_NE, 1, 0, TypeID::TinyInt},
    {tiny_l_cmp_t, FK_LT, 1, 0, TypeID::TinyInt},    {tiny_le_cmp_t, FK_LE, 1, 0, TypeID::TinyInt},
    {tiny_g_cmp_t, FK_GT, 1, 0, TypeID::TinyInt},    {tiny_ge_cmp_t, FK_GE, 1, 0, TypeID::TinyInt},
    {short_e_cmp_s, FK_EQ, 2, 0, TypeID::SmallInt},  {short_ne_cmp_s, FK_NE, 2, 0, TypeID::SmallInt},
    {short_l_cmp_s, FK_LT, 2, 0, TypeID::SmallInt},  {short_le_cmp_s, FK_LE, 2, 0, TypeID::SmallInt},
    {short_g_cmp_s, FK_GT, 2, 0, TypeID::SmallInt},  {short_ge_cmp_s, FK_GE, 2, 0, TypeID::SmallInt},
    {int_e_cmp_i, FK_EQ, 4, 0, TypeID::Integer},     {int_ne_cmp_i, FK_NE, 4, 0, TypeID::Integer},
    {int_l_cmp_i, FK_LT, 4, 0, TypeID::Integer},     {int_le_cmp_i, FK_LE, 4, 0, TypeID::Integer},
    {int_g_cmp_i, FK_GT, 4, 0, TypeID::Integer},     {int_ge_cmp_i, FK_GE, 4, 0, TypeID::Integer},
    {int_add_i, FK_ADD, 4, 8, TypeID::Integer},      {int_sub_i, FK_SUB, 4, 4, TypeID::Integer},
    {int_mul_i, FK_MUL, 4, 8, TypeID::Integer},      {long_e_cmp_l, FK_EQ, 8, 0, TypeID::BigInt},
    {long_ne_cmp_l, FK_NE, 8, 0, TypeID::BigInt},    {long_l_cmp_l, FK_LT, 8, 0, TypeID::BigInt},
    {long_le_cmp_l, FK_LE, 8, 0, TypeID::BigInt},    {long_g_cmp_l, FK_GT, 8, 0, TypeID::BigInt},
    {long_ge_cmp_l, FK_GE, 8, 0, TypeID::BigInt},    {long_add_l, FK_ADD, 8, 8, TypeID::BigInt},
    {long_sub_l, FK_SUB, 8, 8, TypeID::BigInt},      {long_mul_l, FK_MUL, 8, 8, TypeID::BigInt},
};
static_assert(std::size(ROWS) < 256);

struct FastConv {
    ConvFn fn;
    TypeID src;
    uint8_t width;      // bytes of the source
    uint8_t dst_width;  // bytes of the result, range-checked when fewer
};

// The conversions between integer types (type_int.h): sign extension, or a
// range test.
constexpr FastConv CONVS[] = {
    {i1_to_i8, TypeID::TinyInt, 1, 8},  {i2_to_i8, TypeID::SmallInt, 2, 8}, {i4_to_i8, TypeID::Integer, 4, 8},
    {i1_to_i4, TypeID::TinyInt, 1, 4},  {i2_to_i4, TypeID::SmallInt, 2, 4}, {i8_to_i4, TypeID::BigInt, 8, 4},
    {i1_to_i2, TypeID::TinyInt, 1, 2},  {i4_to_i2, TypeID::Integer, 4, 2},  {i8_to_i2, TypeID::BigInt, 8, 2},
    {i2_to_i1, TypeID::SmallInt, 2, 1}, {i4_to_i1, TypeID::Integer, 4, 1},  {i8_to_i1, TypeID::BigInt, 8, 1},
};
static_assert(std::size(CONVS) < 256);

// The low W bytes of w as a signed integer.
template <uint32_t W>
inline int64_t sign_extend(uint64_t w) {
    constexpr uint32_t shift = 64 - 8 * W;
    return static_cast<int64_t>(w << shift) >> shift;
}

// Whether v fits an integer of width bytes.
inline bool fits(int64_t v, uint32_t width) {
    const uint32_t shift = 64 - 8 * width;
    return static_cast<int64_t>(static_cast<uint64_t>(v) << shift) >> shift == v;
}

// v into r as an integer of width bytes, as var_set of that type writes it.
inline void set_int(ZVVar* r, int64_t v, uint32_t width) {
    switch (width) {
    case 1: return var_set<int8_t>(r, static_cast<int8_t>(v));
    case 2: return var_set<int16_t>(r, static_cast<int16_t>(v));
    case 4: return var_set<int32_t>(r, static_cast<int32_t>(v));
    default: return var_set<int64_t>(r, v);
    }
}

// W bytes at p, sign-extended, as the routines read them with var_get.
template <uint32_t W>
inline int64_t read_int(const void* p) {
    using T = std::conditional_t<
        W == 1, int8_t, std::conditional_t<W == 2, int16_t, std::conditional_t<W == 4, int32_t, int64_t>>>;
    T v;
    std::memcpy(&v, p, W);
    return v;
}

// The readers below are forced inline, each entry point reading its
// operands in one frame: the compiler would keep some of them calls.

// A delivered cell: the routine reads its value word whatever its length.
template <uint32_t W>
[[gnu::always_inline]] inline bool read_cell(const ZVVar* c, int64_t* out) {
    if (var_is_null(c)) return false;
    *out = sign_extend<W>(c->v.u64);
    return true;
}

// A stored column delivers its bytes as they are unless the row predates a
// change of the column (history) or the row lacks the column. s is the
// current packed row; without one the column is read from the current
// record.
template <uint32_t W>
[[gnu::always_inline]] inline bool read_field(const FieldVal* f, const uint8_t* s, int64_t* out) {
    if (f->col < 0 || f->history) return false;
    const uint32_t col = static_cast<uint32_t>(f->col);
    if (!s) {
        const Record* rec = eval_regs().record;
        if (!rec || f->col >= rec->count) return false;
        return read_cell<W>(&record_cells(rec)[col], out);
    }
    const uint8_t* p = srow_fixed_field(s, col, W);
    if (!p) return false;
    *out = read_int<W>(p);
    return true;
}

template <uint32_t W>
[[gnu::always_inline]] inline bool read_scan_data(const ScanData* d, char* state, int64_t* out) {
    if (!state) return false;
    const SliceHead* h = d->child->head(state);
    if (h->null_row || !h->cells || d->col < 0 || d->col >= d->child->target_count) return false;
    return read_cell<W>(&h->cells[d->col], out);
}

// A positional parameter bound as the node's own type is shared as bound.
template <uint32_t W>
[[gnu::always_inline]] inline bool read_param(const ParamVal* p, int64_t* out) {
    if (p->name || p->pos < 0) return false;
    const Thd* thd = curr_thd();
    if (static_cast<uint32_t>(p->pos) >= thd->param_count) return false;
    const ZVParam& v = thd->params[p->pos];
    if (static_cast<uint32_t>(v.type_id) != p->result_type) return false;
    return read_cell<W>(&v.value, out);
}

// Where the operands are read from: the current packed row (null: the
// current record) and the plan's state buffer.
struct Src {
    const uint8_t* srow;
    char* state;
};

// The registers' row, read once per evaluation.
inline Src regs_src(char* state) { return Src{eval_regs().srow, state}; }

// A leaf of the given type and width W.
template <uint32_t W>
[[gnu::always_inline]] inline bool read_leaf(const Eval* e, TypeID type, Src src, int64_t* out) {
    if (e->result_type != static_cast<uint32_t>(type_num(type))) return false;
    switch (eval_tag(e)) {
    case EV_FIELD:
        return read_field<W>(static_cast<const FieldVal*>(e), src.srow, out);
    case EV_SCAN_DATA:
        return read_scan_data<W>(static_cast<const ScanData*>(e), src.state, out);
    case EV_PARAM:
        return read_param<W>(static_cast<const ParamVal*>(e), out);
    case EV_CONST:
        return read_cell<W>(&static_cast<const ConstNode*>(e)->value, out);
    default:
        return false;
    }
}

inline bool holds(FastKind k, int64_t x, int64_t y) {
    switch (k) {
    case FK_EQ: return x == y;
    case FK_NE: return x != y;
    case FK_LT: return x < y;
    case FK_LE: return x <= y;
    case FK_GT: return x > y;
    default: return x >= y;
    }
}

// Both operands of o, false when either declines.
template <uint32_t W>
[[gnu::always_inline]] inline bool read_operands(const OperNode* o, const FastRow& row, Src src, int64_t* x,
                                                 int64_t* y) {
    return read_leaf<W>(o->args[0], row.type, src, x) && read_leaf<W>(o->args[1], row.type, src, y);
}

// The truth of a comparison row over operands of W bytes; -1 declined.
template <uint32_t W>
[[gnu::always_inline]] inline int compare(const OperNode* o, const FastRow& row, Src src) {
    int64_t x, y;
    if (!read_operands<W>(o, row, src, &x, &y)) return -1;
    return holds(row.kind, x, y) ? 1 : 0;
}

// compare with the width of the row's operands.
[[gnu::always_inline]] inline int compare_any(const OperNode* o, const FastRow& row, Src src) {
    switch (row.width) {
    case 1: return compare<1>(o, row, src);
    case 2: return compare<2>(o, row, src);
    case 4: return compare<4>(o, row, src);
    default: return compare<8>(o, row, src);
    }
}

// The arithmetic of an operator of row: false when an operand declines or
// the result is out of the result type's range (the general path raises
// the routine's error). Operands of at most 32 bits cannot overflow 64 bits.
template <uint32_t W>
[[gnu::always_inline]] inline bool arith(const OperNode* o, const FastRow& row, Src src, int64_t* z) {
    int64_t x, y;
    if (!read_operands<W>(o, row, src, &x, &y)) return false;
    const bool ovf = row.kind == FK_ADD   ? __builtin_add_overflow(x, y, z)
                     : row.kind == FK_SUB ? __builtin_sub_overflow(x, y, z)
                                          : __builtin_mul_overflow(x, y, z);
    return !ovf && fits(*z, row.result_width);
}

// arith with the width of the row's operands: the arithmetic rows are of
// INTEGER and BIGINT.
[[gnu::always_inline]] inline bool arith_any(const OperNode* o, const FastRow& row, Src src, int64_t* z) {
    static_assert(std::all_of(std::begin(ROWS), std::end(ROWS),
                              [](const FastRow& r) { return r.kind < FK_ADD || r.width == 4 || r.width == 8; }));
    return row.width == 4 ? arith<4>(o, row, src, z) : arith<8>(o, row, src, z);
}

// The type of an arithmetic row's result.
inline TypeID result_type_of(const FastRow& row) { return row.result_width == 8 ? TypeID::BigInt : TypeID::Integer; }

// A leaf of type and of width bytes.
inline bool read_leaf_any(const Eval* e, TypeID type, uint32_t width, Src src, int64_t* out) {
    switch (width) {
    case 1: return read_leaf<1>(e, type, src, out);
    case 2: return read_leaf<2>(e, type, src, out);
    case 4: return read_leaf<4>(e, type, src, out);
    default: return read_leaf<8>(e, type, src, out);
    }
}

// An integer value of type and of width bytes: a leaf, or a fast
// arithmetic operator whose result has that type.
[[gnu::always_inline]] inline bool read_value(const Eval* e, TypeID type, uint32_t width, Src src, int64_t* out) {
    if (eval_tag(e) != EV_OPER) return read_leaf_any(e, type, width, src, out);
    const auto* o = static_cast<const OperNode*>(e);
    if (!o->fast) return false;
    const FastRow& row = ROWS[o->fast - 1];
    return row.kind >= FK_ADD && result_type_of(row) == type && arith_any(o, row, src, out);
}

}  // namespace

uint8_t fast_op_of(OpFn fn) {
    for (size_t i = 0; i < std::size(ROWS); ++i)
        if (ROWS[i].fn == fn) return static_cast<uint8_t>(i + 1);
    return 0;
}

uint8_t fast_cast_of(TypeID src, TypeID dst) {
    const ConvRow* row = get_conv_row(src, dst);
    if (!row) return 0;
    for (size_t i = 0; i < std::size(CONVS); ++i)
        if (CONVS[i].fn == row->fn) return static_cast<uint8_t>(i + 1);
    return 0;
}

bool eval_fast_oper(const OperNode* o, ZVVar* r, char* state) {
    const FastRow& row = ROWS[o->fast - 1];
    const Src src = regs_src(state);
    if (row.kind >= FK_ADD) {
        int64_t v;
        if (!arith_any(o, row, src, &v)) return false;
        set_int(r, v, row.result_width);
        return true;
    }
    const int t = compare_any(o, row, src);
    if (t < 0) return false;
    var_set_cmp(r, t ? BOOL_TRUE : BOOL_FALSE);
    return true;
}

int fast_filter_truth(const OperNode* o, char* state) { return fast_filter_truth_on(o, eval_regs().srow, state); }

int fast_filter_truth_on(const OperNode* o, const uint8_t* srow, char* state) {
    const FastRow& row = ROWS[o->fast - 1];
    return row.kind >= FK_ADD ? -1 : compare_any(o, row, Src{srow, state});
}

bool eval_fast_cast(const CastNode* c, ZVVar* r, char* state) {
    const FastConv& cv = CONVS[c->fast - 1];
    int64_t v;
    if (!read_value(c->arg, cv.src, cv.width, regs_src(state), &v) || !fits(v, cv.dst_width)) return false;
    set_int(r, v, cv.dst_width);
    return true;
}

}  // namespace zv::exec
