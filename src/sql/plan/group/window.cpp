// plan_window: group the query's window functions by window (group_of),
// compile each group's keys and arguments and describe its functions
// (describe_group, with the RANGE bound operators of range_bounds), build
// the operator, bind every window function to its output column, then the
// values the select list and ORDER BY read from below (pass_through).
#include "sql/plan/group/window.h"

#include <cstring>

#include "catalog/registry/ag_registry.h"
#include "catalog/registry/op_registry.h"
#include "exec/eval/node.h"
#include "exec/group/window.h"
#include "runtime/error.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_tree.h"
#include "sql/analyze/an_window.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/expr/expr.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

struct Group {
    ExprWindow* first;  // its PARTITION BY and ORDER BY are the group's
    List* fns;          // ExprWindow records
};

bool same_window(const ExprWindow* a, const ExprWindow* b) {
    if (length(a->partition) != length(b->partition) || length(a->order) != length(b->order)) return false;
    for (List *x = a->partition, *y = b->partition; x; x = x->next, y = y->next)
        if (lfirst(x) != lfirst(y)) return false;
    for (List *x = a->order, *y = b->order; x; x = x->next, y = y->next) {
        const OrderItem* p = as_a<OrderItem>(as_node(lfirst(x)));
        const OrderItem* r = as_a<OrderItem>(as_node(lfirst(y)));
        if (p->expr != r->expr || p->direction != r->direction) return false;
    }
    return true;
}

template <class T>
T* alloc_n(MemCtx* ctx, int32_t n) {
    return static_cast<T*>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(T)));
}

// The RANGE bound operator of a group, and the type its first order key is
// compared in: "+" for an ascending key, "-" for a descending one (a
// PRECEDING bound is negative), over the key's type and the bound's. When
// the operator's result is of another type, the key is converted to that
// type (the order is kept) and the operator looked up again for it.
struct RangeOp {
    const Operator* op;
    const TType* key_type;
};
RangeOp range_op(const TType* key, int direction, const ExprConst* bound) {
    const char* sym = direction < 0 ? "-" : "+";
    const Operator* op = get_operator(sym, key, bound->ttype);
    if (op && op->types[2] && op->types[2] != key && op->types[2]->cmp)
        op = get_operator(sym, op->types[2], bound->ttype);
    if (!op || !op->types[2] || !op->types[2]->cmp || (op->types[0] != key && op->types[0] != op->types[2]))
        rk_throw(LV_ERROR, ERR_OP_NO_EXIST, key->name, sym, bound->ttype ? bound->ttype->name : "");
    return {op, op->types[2]};
}

const ZVVar* bound_value(const Operator* op, ExprConst* b) {
    if (!b) return nullptr;
    Expr* e = cast_expr(as_expr(b), op->types[1], -1);
    if (!is_a<ExprConst>(e)) rk_throw(LV_ERROR, EXPR_ERR, "RANGE");
    return &as_a<ExprConst>(e)->value;
}

// A value held in ctx by the plan: long bytes copied, no ownership.
void hold(MemCtx* ctx, const ZVVar* src, ZVVar* dst) {
    *dst = ZVVar{};
    if (var_is_null(src)) return;
    const uint32_t n = var_len(src);
    if (n > 8) {
        char* b = static_cast<char*>(mc_alloc(ctx, n));
        std::memcpy(b, var_data(src), n);
        dst->v.ptr = b;
        dst->len = VAR_NOTNULL | VAR_PTR | n;
    } else {
        std::memcpy(dst->v.bytes, var_data(src), n);
        dst->len = VAR_NOTNULL | n;
    }
}

// The window operator's description of the functions of group g: its
// expressions hold the partition keys, the order keys (the sort keys of
// the group, columns from 1), then the functions' arguments.
void describe_group(MemCtx* ctx, const Group& g, WindowGroup* out) {
    const ExprWindow* w = g.first;
    const int32_t p = length(w->partition), o = length(w->order);
    int32_t nargs = 0;
    for (List* l = g.fns; l; l = l->next) nargs += as_a<ExprWindow>(as_node(lfirst(l)))->arg != nullptr;
    const int32_t nf = length(g.fns);
    // A RANGE frame fixes the type the first order key is compared in.
    RangeOp range{nullptr, nullptr};
    const OrderItem* first_key = o ? as_a<OrderItem>(as_node(lfirst(w->order))) : nullptr;
    for (List* l = g.fns; l && !range.op; l = l->next) {
        const ExprWindow* f = as_a<ExprWindow>(as_node(lfirst(l)));
        if (!f->range_start && !f->range_end) continue;
        ExprConst* b = f->range_start ? f->range_start : f->range_end;
        range = range_op(as_expr(first_key->expr)->ttype, first_key->direction, b);
    }
    out->exprs = alloc_n<Eval*>(ctx, p + o + nargs);
    const int32_t nkeys = p + o;
    auto* keys = alloc_n<CmpItem>(ctx, nkeys);
    int32_t e = 0;
    for (List* l = w->partition; l; l = l->next, ++e) {
        Expr* x = as_expr(lfirst(l));
        if (!x->ttype || !x->ttype->cmp) rk_throw(LV_ERROR, ERR_NO_COMP_FUNC, x->ttype ? x->ttype->name : "");
        out->exprs[e] = plan_expr(ctx, x);
        keys[e] = CmpItem{e + 1 < nkeys ? &keys[e + 1] : nullptr, e + 1, 1, type_num(x->ttype->type_id), x->ttype->cmp};
    }
    for (List* l = w->order; l; l = l->next, ++e) {
        const OrderItem* item = as_a<OrderItem>(as_node(lfirst(l)));
        Expr* x = as_expr(item->expr);
        const TType* t = x->ttype;
        out->exprs[e] = plan_expr(ctx, x);
        if (item == first_key && range.key_type && range.key_type != t) {
            out->exprs[e] = make_cast_node(ctx, out->exprs[e], t->type_id, range.key_type->type_id, -1);
            out->exprs[e]->result_type = static_cast<uint32_t>(type_num(range.key_type->type_id));
            t = range.key_type;
        }
        keys[e] = CmpItem{e + 1 < nkeys ? &keys[e + 1] : nullptr, e + 1, item->direction < 0 ? -1 : 1,
                          type_num(t->type_id), t->cmp};
    }
    auto* fns = alloc_n<WinFuncDesc>(ctx, nf);
    int32_t i = 0;
    for (List* l = g.fns; l; l = l->next, ++i) {
        ExprWindow* f = as_a<ExprWindow>(as_node(lfirst(l)));
        WinFuncDesc& d = fns[i];
        d.order_col = p + 1;
        if (f->arg) {
            out->exprs[e] = plan_expr(ctx, as_expr(f->arg));
            d.arg = ++e;
        }
        d.kind = static_cast<int32_t>(f->kind);
        d.aggre = f->kind == WINDOW_AGGR ? get_aggregate(static_cast<int32_t>(f->aggr_no)) : nullptr;
        d.distinct = f->distinct != 0;
        d.frame_start = f->frame_start;
        d.frame_end = f->frame_end;
        d.offset = static_cast<int32_t>(f->offset);
        d.buckets = static_cast<int32_t>(f->buckets);
        if (f->default_value) {
            // The default stands where the value does: it takes its type.
            Expr* v = cast_expr(as_expr(f->default_value), f->ttype, -1);
            if (!is_a<ExprConst>(v)) rk_throw(LV_ERROR, EXPR_ERR, "LEAD/LAG");
            // Long values are copied into the plan's context.
            hold(ctx, &as_a<ExprConst>(v)->value, &d.default_value);
        }
        if (f->range_start || f->range_end) {
            d.has_range = true;
            if (const ZVVar* b = bound_value(range.op, f->range_start)) hold(ctx, b, &d.range_start);
            if (const ZVVar* b = bound_value(range.op, f->range_end)) hold(ctx, b, &d.range_end);
            d.bound_op = range.op->fn;
            d.key_cmp = range.key_type->cmp;
        }
    }
    out->expr_count = e;
    out->keys = nkeys ? keys : nullptr;
    out->part_count = p;
    out->sort_flag = nkeys;
    out->funcs = fns;
    out->func_count = nf;
}

struct Pass {
    const Query* q;
    List* cols;
};

// The values the select list and ORDER BY read from below the window
// operator: compiled sub-expressions, and the query's own column and
// aggregate references, without descending into them or into window
// functions. A column of a join written in FROM is compiled only when first
// read, so it passes as a column of the query, not by a compiled form; the
// columns and aggregates of a sub-query are computed by its own plan.
signed char collect_pass(Expr* e, void* a, void*) {
    if (is_a<ExprWindow>(e)) return 0;
    Pass* p = static_cast<Pass*>(a);
    const bool own = (is_a<ExprAttr>(e) && as_a<ExprAttr>(e)->owner == p->q->owner) ||
                     (is_a<ExprAggrRef>(e) && as_a<ExprAggrRef>(e)->aggr->owner == p->q->owner);
    if (!e->compiled && !own) return 1;
    if (!member(e, p->cols)) p->cols = lappend(p->cols, e);
    return 0;
}

}  // namespace

Scan* plan_window(MemCtx* ctx, Query* q, Scan* input) {
    List* groups = nullptr;  // Group records
    int32_t ng = 0;
    for (List* l = q->windows; l; l = l->next) {
        ExprWindow* w = as_a<ExprWindow>(as_node(lfirst(l)));
        Group* g = nullptr;
        for (List* x = groups; x && !g; x = x->next)
            if (same_window(static_cast<Group*>(lfirst(x))->first, w)) g = static_cast<Group*>(lfirst(x));
        if (!g) {
            g = static_cast<Group*>(mc_alloc0(curr_mem(), sizeof(Group)));
            g->first = w;
            groups = lappend(groups, g);
            ++ng;
        }
        g->fns = lappend(g->fns, w);
    }
    auto* desc = alloc_n<WindowGroup>(ctx, ng);
    int32_t i = 0;
    for (List* x = groups; x; x = x->next) describe_group(ctx, *static_cast<Group*>(lfirst(x)), &desc[i++]);

    Pass collected{q, nullptr};
    for (List* l = q->targets; l; l = l->next) traver_expr(as_expr(lfirst(l)), collect_pass, &collected, nullptr);
    for (List* l = q->order_items; l; l = l->next)
        traver_expr(as_expr(as_a<OrderItem>(as_node(lfirst(l)))->expr), collect_pass, &collected, nullptr);
    List* pass = collected.cols;
    const int32_t np = length(pass);
    auto* inputs = alloc_n<Eval*>(ctx, np);
    i = 0;
    for (List* l = pass; l; l = l->next) inputs[i++] = plan_expr(ctx, as_expr(lfirst(l)));

    Scan* op = new_scan<Window>(ctx, input, inputs, np, desc, ng);
    op->est_rows = input->est_rows;
    op->cost = input->cost * 2;
    int32_t col = 0;
    for (List* x = groups; x; x = x->next)
        for (List* l = static_cast<Group*>(lfirst(x))->fns; l; l = l->next) bind_expr(ctx, as_expr(lfirst(l)), op, col++);
    for (List* l = pass; l; l = l->next) bind_expr(ctx, as_expr(lfirst(l)), op, col++);
    return op;
}

}  // namespace zv::sql
