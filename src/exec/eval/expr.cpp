// The evaluator: one recursive switch over the node tag, shared by
// compute_expr and compute_expr_st (a null state buffer and the stateless
// flag select the twin's rules). The file runs: cell helpers, column nodes,
// calls, logic and IN, choices, then the switch itself.
//
// Operands are evaluated into zero-filled temporaries on the stack (Tmp),
// released when the node's result is built unless the result took them
// over. Each level checks the stack room first, so a deep tree raises
// instead of overflowing.
#include "exec/eval/expr.h"

#include <cstring>
#include <vector>

#include "access/row/row_fmt.h"
#include "exec/eval/expr_fast.h"
#include "exec/eval/expr_udt.h"
#include "exec/eval/regs.h"
#include "exec/link/link.h"
#include "exec/exec_scan.h"
#include "exec/exec_unsupported.h"
#include "runtime/error.h"
#include "runtime/hash_func.h"
#include "runtime/stack_check.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"
#include "txn/trans/trans.h"
#include "types/charset/cs_convert.h"
#include "types/type_conver.h"
#include "types/type_table.h"
#include "types/type_udt.h"

namespace zv::exec {

namespace {

// A temporary operand cell, released when it leaves scope.
struct Tmp {
    ZVVar c{};
    Tmp() = default;
    Tmp(const Tmp&) = delete;
    Tmp& operator=(const Tmp&) = delete;
    ~Tmp() { var_release(&c); }
};

void set_null(ZVVar* r) {
    var_release_obj(r);
    r->len = 0;
    r->v.u64 = 0;
}

// The result refers to src's value without copying its bytes.
void ref_copy(ZVVar* r, const ZVVar* src) {
    var_release_obj(r);
    var_head_copy(r, src);
}

// The result takes over the whole temporary (value, buffer and object).
void take_over(ZVVar* r, ZVVar* tmp) {
    var_release(r);
    var_move(r, tmp);
}

// A field's bytes: by pointer when longer than 8, else inline. Inline: every
// column read ends here.
[[gnu::always_inline]] inline void set_bytes(ZVVar* r, const uint8_t* p, uint32_t n) {
    var_release_obj(r);
    if (n > 8) {
        r->v.ptr = const_cast<uint8_t*>(p);
        r->len = VAR_NOTNULL | VAR_PTR | n;
    } else {
        r->v.u64 = 0;
        // The widths of the integer and date types copied as one word:
        // a copy of a length known only here costs a library call.
        switch (n) {
        case 8: std::memcpy(r->v.bytes, p, 8); break;
        case 4: std::memcpy(r->v.bytes, p, 4); break;
        case 2: std::memcpy(r->v.bytes, p, 2); break;
        default: std::memcpy(r->v.bytes, p, n); break;
        }
        r->len = VAR_NOTNULL | n;
    }
}

void set_bigint(ZVVar* r, int64_t v) {
    var_release_obj(r);
    r->len = 0;
    var_set<int64_t>(r, v);
}

int cmp_cells(RawCmpFn cmp, const ZVVar* a, const ZVVar* b) {
    const void* pa = var_is_null(a) ? nullptr : var_data(a);
    const void* pb = var_is_null(b) ? nullptr : var_data(b);
    return cmp(pa, static_cast<int>(var_len(a)), pb, static_cast<int>(var_len(b)));
}

struct Ctx {
    char* state;
    bool stateless;
};

void eval(const Eval* n, ZVVar* r, const Ctx& cx, int depth);

// --- Column nodes -----------------------------------------------------------

// The ROWID: the setter's copy of the current row's, by pointer.
[[gnu::always_inline]] inline void deliver_rowid(ZVVar* r) {
    static const RowId NO_ROW{};
    const RowId* id = eval_regs().rowid;
    set_bytes(r, reinterpret_cast<const uint8_t*>(id ? id : &NO_ROW), sizeof(RowId));
}

void eval_pseudo_col(const FieldVal* f, ZVVar* r) {
    const EvalRegs& regs = eval_regs();
    switch (f->col) {
    case COL_ROWID:
        return deliver_rowid(r);
    case COL_ROWVER:
        // The version of a stored row is the transaction that wrote it.
        return set_bigint(r, regs.stamp ? static_cast<int64_t>(row_writer(regs.stamp)) : 0);
    case COL_ROWPOS:
        return set_bigint(r, regs.rowid ? static_cast<int64_t>(regs.rowid->pos) : 0);
    case COL_TRANS_ID: {
        const TransCtl* tr = curr_trans();
        return set_bigint(r, tr ? static_cast<int64_t>(tr->tid) : 0);
    }
    default:
        return;
    }
}

// A CHAR value without trailing blanks and zero bytes, converted to the
// delivered character set when that differs from the stored one. Out of
// line: the inline column read stays small.
[[gnu::noinline]] void deliver_char(const FieldVal* f, ZVVar* r, const uint8_t* p, uint32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
    if (f->cs_stored && f->cs_out && f->cs_stored != f->cs_out) {
        ConvText t = ccs2nccs(get_charset(f->cs_stored), get_charset(f->cs_out), reinterpret_cast<const char*>(p),
                              static_cast<int>(n), nullptr, 0);
        var_release_obj(r);
        r->len = 0;
        SetStrVar(r, t.text, static_cast<uint32_t>(t.len));
        return;
    }
    set_bytes(r, p, n);
}

// The entry of the column's history in force when the current stored row
// was written: the first change stamped after its writer; null when the
// row is as new as the column's definition (or is not a stored row).
const ColHisEntry* row_his_entry(const ColHis* h) {
    const uint8_t* stamp = eval_regs().stamp;
    return h && stamp ? col_his_at(h, row_writer(stamp)) : nullptr;
}

// The value old of type from in the column's current type.
void convert_old(const FieldVal* f, ZVVar* r, ZVVar* old, int32_t from) {
    if (var_is_null(old) || static_cast<uint32_t>(from) == f->result_type) return ref_copy(r, old);
    Tmp out;
    if (convert_data(old, static_cast<TypeID>(from), &out.c, static_cast<TypeID>(f->result_type), f->mod) == 0) {
        const TType* a = type_by_id(static_cast<TypeID>(from));
        const TType* b = type_by_id(static_cast<TypeID>(f->result_type));
        rk_throw(LV_ERROR, ERR_TYPE_CONVER, a ? a->name : "?", b ? b->name : "?");
    }
    take_over(r, &out.c);
}

// A stored field's bytes as a value of the type it was stored as; inline
// in eval_field, which every column read goes through.
[[gnu::always_inline]] inline void deliver_stored(const FieldVal* f, ZVVar* r, const uint8_t* p, uint32_t n, uint32_t stored) {
    if (stored == static_cast<uint32_t>(type_num(TypeID::Char))) return deliver_char(f, r, p, n);
    if (stored == static_cast<uint32_t>(type_num(TypeID::Numeric)))
        while (n > 2 && p[n - 1] == 0) --n;
    set_bytes(r, p, n);
}

// A column of a stored row that may predate a change of the column or
// lack the column: out of line, so that the common read keeps a small frame.
[[gnu::noinline]] void eval_field_history(const FieldVal* f, ZVVar* r, const Ctx& cx, int depth) {
    const uint8_t* s = eval_regs().srow;
    const uint32_t col = static_cast<uint32_t>(f->col);
    const ColHisEntry* e = row_his_entry(f->history);
    if (col >= srow_count(s)) {
        // A row stored before the column was added: the value the column
        // had for such rows when it was added.
        if (e) {
            ZVVar def = e->def;
            return convert_old(f, r, &def, e->type_id);
        }
        set_null(r);
        if (f->def_val) eval(f->def_val, r, cx, depth + 1);
        return;
    }
    if (srow_is_null(s, col)) return set_null(r);
    uint32_t n;
    const uint8_t* p = srow_field(s, col, &n);
    const uint32_t stored = e ? static_cast<uint32_t>(e->type_id) : f->result_type;
    if (stored == f->result_type) return deliver_stored(f, r, p, n, stored);
    Tmp old;
    deliver_stored(f, &old.c, p, n, stored);
    convert_old(f, r, &old.c, static_cast<int32_t>(stored));
}

// Every column read: eval_column's common case done, the rest.
[[gnu::noinline]] void eval_field(const FieldVal* f, ZVVar* r, const Ctx& cx, int depth) {
    if (f->col < 0) return eval_pseudo_col(f, r);
    const EvalRegs& regs = eval_regs();
    if (!regs.srow) {
        if (regs.record && f->col < regs.record->count) return ref_copy(r, &record_cells(regs.record)[f->col]);
        return set_null(r);
    }
    const uint8_t* s = regs.srow;
    const uint32_t col = static_cast<uint32_t>(f->col);
    if (f->history || col >= srow_count(s)) return eval_field_history(f, r, cx, depth);
    if (srow_is_null(s, col)) return set_null(r);
    uint32_t n;
    const uint8_t* p = srow_field(s, col, &n);
    deliver_stored(f, r, p, n, f->result_type);
}

// A column read inline where it is evaluated: a present, non-NULL value of
// the current packed row stored as the column's definition says, or the
// ROWID; every other case through eval_field.
[[gnu::always_inline]] inline void eval_column(const FieldVal* f, ZVVar* r, const Ctx& cx, int depth) {
    const uint8_t* s = eval_regs().srow;
    if (s && f->col >= 0 && !f->history) {
        uint32_t n;
        if (const uint8_t* p = srow_value(s, static_cast<uint32_t>(f->col), &n))
            return deliver_stored(f, r, p, n, f->result_type);
    }
    if (f->col == COL_ROWID) return deliver_rowid(r);
    eval_field(f, r, cx, depth);
}

// eval_column in a frame of its own, for the entry points that evaluate one
// expression of any kind: their frame stays as small as a call needs.
[[gnu::noinline]] void eval_column_out(const FieldVal* f, ZVVar* r, const Ctx& cx, int depth) {
    eval_column(f, r, cx, depth);
}

const Record* trig_row(bool is_new) {
    Thd* thd = curr_thd();
    return static_cast<const Record*>(is_new ? thd->new_row : thd->old_row);
}

void eval_trig_data(const TrigData* d, ZVVar* r, bool is_new) {
    const Record* rec = trig_row(is_new);
    if (!rec || d->col < 0 || d->col >= rec->count) return set_null(r);
    ref_copy(r, &record_cells(rec)[d->col]);
}

void eval_scan_data(const ScanData* d, ZVVar* r, const Ctx& cx) {
    if (cx.stateless) return;
    const ZVVar* c = scan_data_cell(d, cx.state);
    if (!c) return set_null(r);
    ref_copy(r, c);
}

void eval_eject_data(const EjectData* d, ZVVar* r) {
    const EvalRegs& regs = eval_regs();
    const uint8_t* s = d->source == 1 ? regs.eject_rows[0] : d->source == 2 ? regs.eject_rows[1] : regs.srow;
    if (!s || d->col < 0 || srow_is_null(s, static_cast<uint32_t>(d->col)) ||
        static_cast<uint32_t>(d->col) >= srow_count(s))
        return set_null(r);
    uint32_t n;
    const uint8_t* p = srow_field(s, static_cast<uint32_t>(d->col), &n);
    set_bytes(r, p, n);
}

// --- Calls ------------------------------------------------------------------

// Cells released when the call is done, whatever the routine did with them.
struct ArgCells {
    ZVVar* a;
    int32_t n;
    ~ArgCells() {
        for (int32_t i = 0; i < n; ++i) var_release(&a[i]);
    }
};

void eval_funcall(const FunCall* f, ZVVar* r, const Ctx& cx, int depth) {
    if (!f->func || (f->user && !g_pl_up.call_function)) need_pl_runtime();
    const auto* m = f->user ? nullptr : static_cast<const Method*>(f->func);
    constexpr int32_t INLINE_ARGS = 8;
    ZVVar local[INLINE_ARGS] = {};
    ZVVar* args = f->argc <= INLINE_ARGS
                      ? local
                      : static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(f->argc) * sizeof(ZVVar)));
    struct Release {
        ZVVar* a;
        ZVVar* local;
        ~Release() {
            if (a != local) mc_free_owned(a);
        }
    } rel{args, local};
    ArgCells cells{args, f->argc};
    for (int32_t i = 0; i < f->argc; ++i) eval(f->args[i], &args[i], cx, depth + 1);
    // A stored function runs in the procedural layer.
    if (!m) return g_pl_up.call_function(f->func, args, f->argc, r);
    m->fn(args, r);
}

// The built-in constructor of a stored object or varray type; a declared
// constructor is the procedural runtime's.
void eval_constructor(const Constructor* c, ZVVar* r, const Ctx& cx, int depth) {
    const zv::types::UdtType* t = zv::types::as_stored_udt(c->obj_type);
    if (!t || c->proc) need_pl_runtime();
    std::vector<Tmp> args(static_cast<size_t>(c->argc));
    std::vector<ZVVar> cells(static_cast<size_t>(c->argc));
    for (int32_t i = 0; i < c->argc; ++i) {
        eval(c->args[i], &args[static_cast<size_t>(i)].c, cx, depth + 1);
        cells[static_cast<size_t>(i)] = args[static_cast<size_t>(i)].c;
    }
    build_udt_value(t, cells.data(), c->argc, r);
}

void eval_udt_member(const Eval* n, ZVVar* r, const Ctx& cx, int depth) {
    Tmp v;
    if (eval_tag(n) == EV_REC_MEMBER) {
        const auto* m = static_cast<const MemberNode*>(n);
        eval(m->value, &v.c, cx, depth + 1);
        return read_udt_member(&v.c, m->n, false, r);
    }
    const auto* e = static_cast<const ElemNode*>(n);
    Tmp index;
    eval(e->index, &index.c, cx, depth + 1);
    eval(e->coll, &v.c, cx, depth + 1);
    if (var_is_null(&index.c)) return set_null(r);
    read_udt_member(&v.c, var_get<int32_t>(&index.c), true, r);
}

void eval_cast(const CastNode* c, ZVVar* r, const Ctx& cx, int depth) {
    Tmp t;
    eval(c->arg, &t.c, cx, depth + 1);
    if (convert_data(&t.c, static_cast<TypeID>(c->src_type), r, static_cast<TypeID>(c->dst_type), c->mod) == 0) {
        const TType* from = type_by_id(static_cast<TypeID>(c->src_type));
        const TType* to = type_by_id(static_cast<TypeID>(c->dst_type));
        rk_throw(LV_ERROR, ERR_TYPE_CONVER, from ? from->name : "?", to ? to->name : "?");
    }
}

void eval_oper(const OperNode* o, ZVVar* r, const Ctx& cx, int depth) {
    ZVVar a[3] = {};
    // The routine may leave buffers in any of the three cells.
    ArgCells rel{a, 3};
    int n = 0;
    for (Eval* arg : o->args)
        if (arg) eval(arg, &a[n++], cx, depth + 1);
    o->fn(a, r);
}

// --- Logic and IN -----------------------------------------------------------

Truth eval_truth(const Eval* n, const Ctx& cx, int depth) {
    Tmp t;
    eval(n, &t.c, cx, depth + 1);
    return truth_of(&t.c);
}

void eval_and(const BinaryNode* b, ZVVar* r, const Ctx& cx, int depth) {
    const Truth l = eval_truth(b->left, cx, depth);
    if (l == Truth::False) return set_truth(r, Truth::False);
    const Truth rt = eval_truth(b->right, cx, depth);
    if (rt == Truth::False) return set_truth(r, Truth::False);
    set_truth(r, l == Truth::Unknown || rt == Truth::Unknown ? Truth::Unknown : Truth::True);
}

void eval_or(const BinaryNode* b, ZVVar* r, const Ctx& cx, int depth) {
    const Truth l = eval_truth(b->left, cx, depth);
    if (l == Truth::True) return set_truth(r, Truth::True);
    const Truth rt = eval_truth(b->right, cx, depth);
    if (rt == Truth::True) return set_truth(r, Truth::True);
    set_truth(r, l == Truth::Unknown || rt == Truth::Unknown ? Truth::Unknown : Truth::False);
}

void eval_not(const UnaryNode* u, ZVVar* r, const Ctx& cx, int depth) {
    const Truth t = eval_truth(u->arg, cx, depth);
    set_truth(r, t == Truth::True ? Truth::False : t == Truth::False ? Truth::True : Truth::Unknown);
}

void eval_in(const InNode* in, ZVVar* r, const Ctx& cx, int depth) {
    Tmp t;
    eval(in->tested, &t.c, cx, depth + 1);
    if (var_is_null(&t.c)) return set_truth(r, Truth::Unknown);
    bool found = false;
    if (in->count) {
        const int32_t h = tag_hash(0, var_data(&t.c), static_cast<int32_t>(var_len(&t.c)));
        for (const InBucket* b = in->buckets[static_cast<uint32_t>(h) % in->count]; b && !found; b = b->next)
            found = cmp_cells(in->cmp, &t.c, &b->value) == 0;
    }
    if (found) return set_truth(r, in->not_in ? Truth::False : Truth::True);
    // No member matched: with a NULL member the answer is not known.
    if (in->has_null) return set_truth(r, Truth::Unknown);
    set_truth(r, in->not_in ? Truth::True : Truth::False);
}

// --- Choices ----------------------------------------------------------------

void eval_max_min(const MaxMinNode* m, ZVVar* r, const Ctx& cx, int depth, bool larger) {
    Tmp l, rt;
    eval(m->left, &l.c, cx, depth + 1);
    eval(m->right, &rt.c, cx, depth + 1);
    const int c = cmp_cells(m->cmp, &l.c, &rt.c);
    take_over(r, (larger ? c > 0 : c < 0) ? &l.c : &rt.c);
}

void eval_least_greatest(const LeastGreatest* g, ZVVar* r, const Ctx& cx, int depth, bool least) {
    if (g->argc <= 0) return set_null(r);
    eval(g->args[0], r, cx, depth + 1);
    for (int32_t i = 1; i < g->argc; ++i) {
        Tmp t;
        eval(g->args[i], &t.c, cx, depth + 1);
        const int c = cmp_cells(g->cmp, &t.c, r);
        if (least ? c < 0 : c > 0) take_over(r, &t.c);
    }
}

void eval_case(const CaseNode* c, ZVVar* r, const Ctx& cx, int depth) {
    Tmp t;
    for (const WhenNode* w = c->whens; w; w = w->next) {
        eval(w->cond, &t.c, cx, depth + 1);
        if (truth_of(&t.c) == Truth::True) return eval(w->result, r, cx, depth + 1);
    }
    if (c->else_expr) return eval(c->else_expr, r, cx, depth + 1);
    set_null(r);
}

void eval_nvl(const NvlNode* n, ZVVar* r, const Ctx& cx, int depth) {
    Tmp t;
    eval(n->tested, &t.c, cx, depth + 1);
    if (var_is_null(&t.c)) return eval(n->if_null, r, cx, depth + 1);
    if (!n->if_not_null) return take_over(r, &t.c);
    eval(n->if_not_null, r, cx, depth + 1);
}

void eval_rownum(const RowNumNode* n, ZVVar* r, const Ctx& cx) {
    if (cx.stateless) return;
    if (!n->scan) return set_null(r);
    var_release_obj(r);
    r->len = 0;
    r->v.u64 = 0;
    var_set<int32_t>(r, static_cast<int32_t>(n->scan->head(cx.state)->rows));
}

void eval_seq_val(const SeqValNode* n, ZVVar* r) {
    const SeqValFn fn = n->next ? g_catalog_up.seq_next_val : g_catalog_up.seq_curr_val;
    const int64_t v = up_or_unsupported(fn)(n->db_id, n->seq_id);
    var_release_obj(r);
    var_set<int64_t>(r, v);
}

// --- The switch -------------------------------------------------------------

// Every node but the leaves below; apart so that a column or a constant,
// most of the nodes a scan evaluates, costs no stack check and no frame of
// the whole switch.
[[gnu::noinline]] void eval_inner(const Eval* n, ZVVar* r, const Ctx& cx, int depth) {
    check_stack_room(depth);
    switch (eval_tag(n)) {
    case EV_NEW_DATA:
        return eval_trig_data(static_cast<const TrigData*>(n), r, true);
    case EV_OLD_DATA:
        return eval_trig_data(static_cast<const TrigData*>(n), r, false);
    case EV_EJECT_DATA:
        return eval_eject_data(static_cast<const EjectData*>(n), r);
    case EV_CURSOR_DATA:
        return get_cursor_col(static_cast<const CursorData*>(n), r);
    case EV_FUNCALL:
        return eval_funcall(static_cast<const FunCall*>(n), r, cx, depth);
    case EV_CAST:
        return eval_cast(static_cast<const CastNode*>(n), r, cx, depth);
    case EV_OPER:
        return eval_oper(static_cast<const OperNode*>(n), r, cx, depth);
    case EV_ISNULL:
    case EV_NOTNULL: {
        Tmp t;
        eval(static_cast<const UnaryNode*>(n)->arg, &t.c, cx, depth + 1);
        const bool is_null = var_is_null(&t.c);
        return set_truth(r, is_null == (eval_tag(n) == EV_ISNULL) ? Truth::True : Truth::False);
    }
    case EV_AND:
        return eval_and(static_cast<const BinaryNode*>(n), r, cx, depth);
    case EV_OR:
        return eval_or(static_cast<const BinaryNode*>(n), r, cx, depth);
    case EV_NOT:
        return eval_not(static_cast<const UnaryNode*>(n), r, cx, depth);
    case EV_MAX:
    case EV_MIN:
        return eval_max_min(static_cast<const MaxMinNode*>(n), r, cx, depth, eval_tag(n) == EV_MAX);
    case EV_LEAST:
    case EV_GREATEST:
        return eval_least_greatest(static_cast<const LeastGreatest*>(n), r, cx, depth, eval_tag(n) == EV_LEAST);
    case EV_CONSTRUCTOR:
        return eval_constructor(static_cast<const Constructor*>(n), r, cx, depth);
    case EV_REC_MEMBER:
    case EV_VARRAY_MEMBER:
    case EV_CVARRAY_MEMBER:
        return eval_udt_member(n, r, cx, depth);
    case EV_ROW_MEMBER:
    case EV_CUR_MEMBER:
    case EV_TAB_MEMBER:
    case EV_ITAB_MEMBER:
        need_pl_runtime();
    case EV_ROWNUM:
        return eval_rownum(static_cast<const RowNumNode*>(n), r, cx);
    case EV_SUBLINK:
        if (cx.stateless) return;
        return sublk_eval(static_cast<const SubLk*>(static_cast<const SubLinkNode*>(n)->link), r, cx.state);
    case EV_SUBLINK_REF:
        if (cx.stateless) return;
        return sublk_ref_eval(static_cast<const SubLinkRef*>(n), r, cx.state);
    case EV_CASE:
        return eval_case(static_cast<const CaseNode*>(n), r, cx, depth);
    case EV_NVL:
        return eval_nvl(static_cast<const NvlNode*>(n), r, cx, depth);
    case EV_COUNT_STAR:
        need_catalog();
    case EV_SEQ_VAL:
        return eval_seq_val(static_cast<const SeqValNode*>(n), r);
    case EV_CURSOR_PARAM:
        return get_cursor_param(static_cast<const CurParamVal*>(n), r);
    case EV_IN:
        return eval_in(static_cast<const InNode*>(n), r, cx, depth);
    default:
        return;  // tags outside the kinds leave the result as it was
    }
}

// The switch over the leaves, inlined into eval and into the entry points
// below: a column or a parameter a driver computes costs no extra call.
[[gnu::always_inline]] inline void eval_leaf_first(const Eval* n, ZVVar* r, const Ctx& cx, int depth) {
    switch (eval_tag(n)) {
    case EV_FIELD:
        return eval_column_out(static_cast<const FieldVal*>(n), r, cx, depth);
    case EV_SCAN_DATA:
        return eval_scan_data(static_cast<const ScanData*>(n), r, cx);
    case EV_CONST: {
        const ZVVar* v = &static_cast<const ConstNode*>(n)->value;
        return var_is_null(v) ? set_null(r) : ref_copy(r, v);
    }
    case EV_PARAM:  // a leaf, as the three above: no stack to check
        return get_param_data(static_cast<const ParamVal*>(n), r);
    case EV_OPER: {
        // Integer operators and casts over leaves: no recursion, so no stack
        // check.
        const auto* o = static_cast<const OperNode*>(n);
        if (o->fast && eval_fast_oper(o, r, cx.state)) return;
        return eval_inner(n, r, cx, depth);
    }
    case EV_CAST: {
        const auto* c = static_cast<const CastNode*>(n);
        if (c->fast && eval_fast_cast(c, r, cx.state)) return;
        return eval_inner(n, r, cx, depth);
    }
    default:
        return eval_inner(n, r, cx, depth);
    }
}

void eval(const Eval* n, ZVVar* r, const Ctx& cx, int depth) { eval_leaf_first(n, r, cx, depth); }

}  // namespace

Truth truth_of(const ZVVar* c) {
    if (var_is_null(c)) return Truth::Unknown;
    const int8_t b = static_cast<int8_t>(c->v.u8);
    return b > 0 ? Truth::True : b == 0 ? Truth::False : Truth::Unknown;
}

void set_truth(ZVVar* c, Truth t) {
    var_release_obj(c);
    c->v.u64 = t == Truth::Unknown ? ~uint64_t{0} : t == Truth::True ? 1 : 0;
    c->len = VAR_NOTNULL | 1;
}

void compute_expr(const Eval* node, ZVVar* result, char* state) {
    eval_leaf_first(node, result, Ctx{state, false}, 1);
}

// A row of outputs is mostly columns: those are read inline.
void compute_exprs(Eval* const* nodes, int32_t n, ZVVar* results, char* state) {
    const Ctx cx{state, false};
    for (int32_t i = 0; i < n; ++i) {
        if (eval_tag(nodes[i]) == EV_FIELD)
            eval_column(static_cast<const FieldVal*>(nodes[i]), &results[i], cx, 1);
        else
            eval_leaf_first(nodes[i], &results[i], cx, 1);
    }
}

void compute_expr_st(const Eval* node, ZVVar* result) { eval_leaf_first(node, result, Ctx{nullptr, true}, 1); }

void compute_on_row(const Eval* node, const Record* row, ZVVar* result) {
    struct Slot {
        Thd* thd = curr_thd();
        void* saved = thd->new_row;
        ~Slot() { thd->new_row = saved; }
    } slot;
    slot.thd->new_row = const_cast<Record*>(row);
    compute_expr_st(node, result);
}

bool filter_passes(const Eval* filter, char* state) {
    if (eval_tag(filter) == EV_OPER && static_cast<const OperNode*>(filter)->fast) {
        const int t = fast_filter_truth(static_cast<const OperNode*>(filter), state);
        if (t >= 0) return t == 1;
    }
    Tmp t;
    compute_expr(filter, &t.c, state);
    return truth_of(&t.c) == Truth::True;
}

const ZVVar* scan_data_cell(const ScanData* d, char* state) {
    const SliceHead* h = d->child->head(state);
    if (h->null_row || !h->cells || d->col < 0 || d->col >= d->child->target_count) return nullptr;
    return &h->cells[d->col];
}

}  // namespace zv::exec
