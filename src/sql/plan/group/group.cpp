// Grouping plans. plan_group estimates the rows per group from the
// columns' repeat rates and picks hash or sort grouping; both compile the
// keys and the aggregate arguments over the input, build the operator,
// then bind the keys and the aggregate references to its columns and
// compile HAVING over them. Before that, every expression of the select
// list, HAVING and ORDER BY that equals a grouping key is replaced by the
// key itself, so that binding the key serves every spelling of it; an
// aliased target, a copy of a key, reads the key's column.
#include "sql/plan/group/group.h"

#include <algorithm>
#include <cmath>

#include "exec/eval/node.h"
#include "exec/exec_scan.h"
#include "exec/group/hash_group.h"
#include "exec/group/sgroup.h"
#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/expr/expr.h"

namespace zv::sql {

namespace {

Expr* to_key(Expr* e, void* keys, void*) {
    for (List* l = static_cast<List*>(keys); l; l = l->next)
        if (lfirst(l) != e && equal(lfirst(l), e)) return as_expr(lfirst(l));
    return e;
}

void share_keys(Query* q) {
    for (List* l = q->targets; l; l = l->next)
        l->value = reinterpret_cast<uintptr_t>(traver_modify_expr(as_expr(lfirst(l)), to_key, q->group_keys, nullptr));
    if (q->having) q->having = as_node(traver_modify_expr(as_expr(q->having), to_key, q->group_keys, nullptr));
    for (List* l = q->order_items; l; l = l->next) {
        OrderItem* o = as_a<OrderItem>(static_cast<Node*>(lfirst(l)));
        o->expr = as_node(traver_modify_expr(as_expr(o->expr), to_key, q->group_keys, nullptr));
    }
}

// Whether every ORDER BY expression is a grouping key (so the grouping
// can deliver the order).
bool order_within_group(const Query* q) {
    if (!q->order_items || q->distinct) return false;
    for (List* l = q->order_items; l; l = l->next)
        if (!member(as_a<OrderItem>(static_cast<Node*>(lfirst(l)))->expr, q->group_keys)) return false;
    return true;
}

bool any_distinct_aggr(const Query* q) {
    for (List* l = q->aggrs; l; l = l->next)
        if (as_a<AggrItem>(static_cast<Node*>(lfirst(l)))->distinct) return true;
    return false;
}

struct Aggrs {
    const Aggre** aggs;
    bool* distinct;
};

// The aggregate arguments into exprs from position first on; COUNT(*)
// counts every row, so its argument is a constant that is never NULL.
Aggrs compile_aggrs(MemCtx* ctx, Query* q, Eval** exprs, int32_t first) {
    const int32_t n = length(q->aggrs);
    Aggrs a{static_cast<const Aggre**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Aggre*))),
            static_cast<bool*>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1)))};
    int32_t j = 0;
    for (List* l = q->aggrs; l; l = l->next, ++j) {
        AggrItem* item = as_a<AggrItem>(static_cast<Node*>(lfirst(l)));
        if (item->star) {
            ZVVar one{};
            var_set<int32_t>(&one, 1);
            exprs[first + j] = make_const_node(ctx, &one);
            exprs[first + j]->result_type = static_cast<uint32_t>(type_num(TypeID::Integer));
        } else {
            exprs[first + j] = plan_expr(ctx, as_expr(item->arg));
        }
        a.aggs[j] = item->aggre;
        a.distinct[j] = item->distinct != 0;
    }
    return a;
}

// An aliased target is a copy of its expression (so that the alias names
// it alone): a copy of a key reads the column the key was bound to, in the
// select list and wherever HAVING or ORDER BY name the alias.
void bind_key_copies(Query* q) {
    for (List* l = q->targets; l; l = l->next) {
        Expr* t = as_expr(lfirst(l));
        if (!t || member(t, q->group_keys)) continue;
        for (List* k = q->group_keys; k; k = k->next)
            if (equal_but_name(lfirst(k), t)) {
                t->compiled = as_expr(lfirst(k))->compiled;
                break;
            }
    }
}

void bind_aggrs(MemCtx* ctx, Query* q, Scan* op, int32_t first) {
    int32_t j = 0;
    for (List* l = q->aggrs; l; l = l->next, ++j) {
        AggrItem* a = as_a<AggrItem>(static_cast<Node*>(lfirst(l)));
        if (a->ref_expr) bind_expr(ctx, reinterpret_cast<Expr*>(a->ref_expr), op, first + j);
    }
}

Eval** new_exprs(MemCtx* ctx, int32_t n) {
    return static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Eval*)));
}

}  // namespace

double compute_group_rate(List* exprs) {
    double rate = 1.0;
    for (List* l = exprs; l; l = l->next) {
        Expr* b = get_basic_attr(as_expr(lfirst(l)));
        if (!b) continue;
        const ExprAttr* a = as_a<ExprAttr>(as_node(b));
        const Table* t = reinterpret_cast<const RTable*>(a->rel)->table;
        const double rows = table_rows(t);
        if (rows > 0) rate *= get_field_rep_rate(t, a->attno) / rows;
    }
    return rate;
}

Scan* plan_group(MemCtx* ctx, Query* q, Scan* input) {
    share_keys(q);
    const double n = input->est_rows;
    const double g = compute_group_rate(q->group_keys) * n;
    const double groups = std::min(n, n / g);
    if (any_distinct_aggr(q)) return plan_sort_group(ctx, q, input, groups);
    const double limit = order_within_group(q) ? 102400 : 10240;
    if (g >= 10 || std::isnan(g) || n >= limit) return plan_hash_group(ctx, q, input, groups);
    return plan_sort_group(ctx, q, input, groups);
}

Scan* plan_sort_group(MemCtx* ctx, Query* q, Scan* input, double groups) {
    const bool follow_order = order_within_group(q);
    if (follow_order) {
        for (List* l = q->group_keys; l; l = l->next) {
            bool listed = false;
            for (List* o = q->order_items; o && !listed; o = o->next)
                listed = as_a<OrderItem>(static_cast<Node*>(lfirst(o)))->expr == lfirst(l);
            if (listed) continue;
            OrderItem* item = make_node<OrderItem>();
            item->expr = static_cast<Node*>(lfirst(l));
            item->direction = 1;
            q->order_items = lappend(q->order_items, item);
        }
    }
    List* key_exprs = nullptr;
    List* orders = nullptr;
    if (follow_order) {
        for (List* l = q->order_items; l; l = l->next) {
            OrderItem* o = as_a<OrderItem>(static_cast<Node*>(lfirst(l)));
            key_exprs = lappend(key_exprs, o->expr);
            orders = lappendi(orders, o->direction < 0 ? -1 : 1);
        }
    } else {
        for (List* l = q->group_keys; l; l = l->next) {
            key_exprs = lappend(key_exprs, lfirst(l));
            orders = lappendi(orders, 1);
        }
    }
    const int32_t nkeys = length(key_exprs);
    const int32_t naggs = length(q->aggrs);
    Eval** exprs = new_exprs(ctx, nkeys + naggs);
    auto* keys = static_cast<CmpItem*>(mc_alloc0(ctx, static_cast<uint32_t>(nkeys + 1) * sizeof(CmpItem)));
    int32_t i = 0;
    for (List* l = key_exprs, *o = orders; l; l = l->next, o = o->next, ++i) {
        Expr* e = as_expr(lfirst(l));
        if (!e->ttype || !e->ttype->cmp) rk_throw(LV_ERROR, ERR_GRP_NO_COMP);
        exprs[i] = plan_expr(ctx, e);
        keys[i] = CmpItem{i + 1 < nkeys ? &keys[i + 1] : nullptr, i, lfirsti(o), type_num(e->ttype->type_id),
                          e->ttype->cmp};
    }
    const Aggrs a = compile_aggrs(ctx, q, exprs, nkeys);
    SortGroup* op = new_scan<SortGroup>(ctx, ctx, input, nkeys, naggs, exprs, nkeys ? keys : nullptr, a.aggs,
                                        a.distinct, groups, nullptr);
    op->est_rows = groups;
    op->cost = input->cost;
    i = 0;
    for (List* l = key_exprs; l; l = l->next) bind_expr(ctx, as_expr(lfirst(l)), op, i++);
    bind_key_copies(q);
    if (follow_order) q->order_items = nullptr;
    bind_aggrs(ctx, q, op, nkeys);
    op->having = plan_expr(ctx, as_expr(q->having));
    return op;
}

Scan* plan_hash_group(MemCtx* ctx, Query* q, Scan* input, double groups) {
    const int32_t nkeys = length(q->group_keys);
    const int32_t naggs = length(q->aggrs);
    Eval** exprs = new_exprs(ctx, nkeys + naggs);
    auto* cmps = static_cast<RawCmpFn*>(mc_alloc0(ctx, static_cast<uint32_t>(nkeys + 1) * sizeof(RawCmpFn)));
    int32_t i = 0;
    for (List* l = q->group_keys; l; l = l->next, ++i) {
        Expr* e = as_expr(lfirst(l));
        exprs[i] = plan_expr(ctx, e);
        cmps[i] = e->ttype ? e->ttype->cmp : nullptr;
    }
    const Aggrs a = compile_aggrs(ctx, q, exprs, nkeys);
    HashGroup* op = new_scan<HashGroup>(ctx, input, nkeys, naggs, exprs, cmps, a.aggs, groups);
    op->est_rows = groups;
    op->cost = input->cost;
    i = 0;
    for (List* l = q->group_keys; l; l = l->next) bind_expr(ctx, as_expr(lfirst(l)), op, i++);
    bind_key_copies(q);
    bind_aggrs(ctx, q, op, nkeys);
    op->having = plan_expr(ctx, as_expr(q->having));
    return op;
}

Scan* plan_having(MemCtx* ctx, Query* q, Scan* aggr) {
    const int32_t n = length(q->aggrs);
    Eval** targets = new_exprs(ctx, n);
    int32_t j = 0;
    for (List* l = q->aggrs; l; l = l->next, ++j) {
        AggrItem* a = as_a<AggrItem>(static_cast<Node*>(lfirst(l)));
        targets[j] = a->ref_expr ? plan_expr(ctx, reinterpret_cast<Expr*>(a->ref_expr)) : make_scan_data(ctx, aggr, j, TypeID::Integer);
    }
    Eval* filter = plan_expr(ctx, as_expr(q->having));
    Scan* op = new_scan<SubQry>(ctx, aggr, targets, n, filter);
    op->est_rows = 1;
    op->cost = aggr->cost;
    bind_aggrs(ctx, q, op, 0);
    return op;
}

}  // namespace zv::sql
