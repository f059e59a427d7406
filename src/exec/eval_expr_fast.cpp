// The fast form of integer comparisons, arithmetic and conversions
// (eval_expr_fast.h). An operator or cast node carries the index of its
// routine's row below; the row says what the routine computes, so the form
// computes the same on machine integers. Each operand is read the way the
// general evaluator would deliver it, and any case where that delivery
// does more than hand over the value's bytes (NULL, conversion, a pseudo
// column, a named parameter) declines.
#include "exec/eval_expr_fast.h"

#include <cstring>
#include <iterator>

#include "exec/eval_regs.h"
#include "exec/exec_param.h"
#include "exec/exec_scan.h"
#include "runtime/thd.h"
#include "types/type_conver.h"
#include "types/type_int.h"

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

// The low width bytes of w as a signed integer.
inline int64_t sign_extend(uint64_t w, uint32_t width) {
    const uint32_t shift = 64 - 8 * width;
    return static_cast<int64_t>(w << shift) >> shift;
}

// Whether v fits an integer of width bytes.
inline bool fits(int64_t v, uint32_t width) { return sign_extend(static_cast<uint64_t>(v), width) == v; }

// v into r as an integer of width bytes, as var_set of that type writes it.
inline void set_int(ZVVar* r, int64_t v, uint32_t width) {
    switch (width) {
    case 1: return var_set<int8_t>(r, static_cast<int8_t>(v));
    case 2: return var_set<int16_t>(r, static_cast<int16_t>(v));
    case 4: return var_set<int32_t>(r, static_cast<int32_t>(v));
    default: return var_set<int64_t>(r, v);
    }
}

// width bytes at p, sign-extended, as the routines read them with var_get.
inline int64_t read_int(const void* p, uint32_t width) {
    switch (width) {
    case 1: {
        int8_t v;
        std::memcpy(&v, p, 1);
        return v;
    }
    case 2: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default: {
        int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    }
}

// A delivered cell: the routine reads its value word whatever its length.
inline bool read_cell(const ZVVar* c, uint32_t width, int64_t* out) {
    if (var_is_null(c)) return false;
    *out = sign_extend(c->v.u64, width);
    return true;
}

// A stored column delivers its bytes as they are unless the row predates a
// change of the column (history) or the row lacks the column.
inline bool read_field(const FieldVal* f, uint32_t width, int64_t* out) {
    if (f->col < 0 || f->history) return false;
    const EvalRegs& regs = eval_regs();
    const uint32_t col = static_cast<uint32_t>(f->col);
    const uint8_t* s = regs.srow;
    if (!s) {
        if (!regs.record || f->col >= regs.record->count) return false;
        return read_cell(&record_cells(regs.record)[col], width, out);
    }
    if (col >= srow_count(s) || srow_is_null(s, col)) return false;
    uint32_t n;
    const uint8_t* p = srow_field(s, col, &n);
    if (n != width) return false;
    *out = read_int(p, width);
    return true;
}

inline bool read_scan_data(const ScanData* d, char* state, uint32_t width, int64_t* out) {
    if (!state) return false;
    const SliceHead* h = d->child->head(state);
    if (h->null_row || !h->cells || d->col < 0 || d->col >= d->child->target_count) return false;
    return read_cell(&h->cells[d->col], width, out);
}

// A positional parameter bound as the node's own type is shared as bound.
inline bool read_param(const ParamVal* p, uint32_t width, int64_t* out) {
    if (p->name || p->pos < 0) return false;
    const Thd* thd = curr_thd();
    if (static_cast<uint32_t>(p->pos) >= thd->param_count) return false;
    const ZVParam& v = thd->params[p->pos];
    if (static_cast<uint32_t>(v.type_id) != p->result_type) return false;
    return read_cell(&v.value, width, out);
}

// A leaf of the given type and width.
inline bool read_leaf(const Eval* e, TypeID type, uint32_t width, char* state, int64_t* out) {
    if (e->result_type != static_cast<uint32_t>(type_num(type))) return false;
    switch (eval_tag(e)) {
    case EV_FIELD:
        return read_field(static_cast<const FieldVal*>(e), width, out);
    case EV_SCAN_DATA:
        return read_scan_data(static_cast<const ScanData*>(e), state, width, out);
    case EV_PARAM:
        return read_param(static_cast<const ParamVal*>(e), width, out);
    case EV_CONST:
        return read_cell(&static_cast<const ConstNode*>(e)->value, width, out);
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
inline bool read_operands(const OperNode* o, const FastRow& row, char* state, int64_t* x, int64_t* y) {
    return read_leaf(o->args[0], row.type, row.width, state, x) && read_leaf(o->args[1], row.type, row.width, state, y);
}

// The arithmetic of an operator of row: false when an operand declines or
// the result is out of the result type's range (the general path raises
// the routine's error). Operands of at most 32 bits cannot overflow 64 bits.
inline bool arith(const OperNode* o, const FastRow& row, char* state, int64_t* z) {
    int64_t x, y;
    if (!read_operands(o, row, state, &x, &y)) return false;
    const bool ovf = row.kind == FK_ADD   ? __builtin_add_overflow(x, y, z)
                     : row.kind == FK_SUB ? __builtin_sub_overflow(x, y, z)
                                          : __builtin_mul_overflow(x, y, z);
    return !ovf && fits(*z, row.result_width);
}

// The type of an arithmetic row's result.
inline TypeID result_type_of(const FastRow& row) { return row.result_width == 8 ? TypeID::BigInt : TypeID::Integer; }

// An integer value of type: a leaf, or a fast arithmetic operator whose
// result has that type.
inline bool read_value(const Eval* e, TypeID type, uint32_t width, char* state, int64_t* out) {
    if (eval_tag(e) != EV_OPER) return read_leaf(e, type, width, state, out);
    const auto* o = static_cast<const OperNode*>(e);
    if (!o->fast) return false;
    const FastRow& row = ROWS[o->fast - 1];
    return row.kind >= FK_ADD && result_type_of(row) == type && arith(o, row, state, out);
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
    int64_t v;
    if (row.kind >= FK_ADD) {
        if (!arith(o, row, state, &v)) return false;
        set_int(r, v, row.result_width);
        return true;
    }
    int64_t y;
    if (!read_operands(o, row, state, &v, &y)) return false;
    var_set_cmp(r, holds(row.kind, v, y) ? BOOL_TRUE : BOOL_FALSE);
    return true;
}

int fast_filter_truth(const OperNode* o, char* state) {
    const FastRow& row = ROWS[o->fast - 1];
    int64_t x, y;
    if (row.kind >= FK_ADD || !read_operands(o, row, state, &x, &y)) return -1;
    return holds(row.kind, x, y) ? 1 : 0;
}

bool eval_fast_cast(const CastNode* c, ZVVar* r, char* state) {
    const FastConv& cv = CONVS[c->fast - 1];
    int64_t v;
    if (!read_value(c->arg, cv.src, cv.width, state, &v) || !fits(v, cv.dst_width)) return false;
    set_int(r, v, cv.dst_width);
    return true;
}
