// Sorting, duplicate removal and aggregation plans: the row each operator
// keeps, its keys, its estimates, and the binding of what the select list
// reads to its columns.
#include "sql/plan/group/sort.h"

#include <algorithm>
#include <cmath>

#include "exec/eval/node.h"
#include "exec/group/aggr.h"
#include "exec/set/distinct.h"
#include "exec/sort/sort.h"
#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/expr/expr.h"

namespace zv::sql {

namespace {

// Leaves extra free slots behind the targets so that plan_sort can append its keys to the same
// array; *n counts the targets alone.
Eval** compile_targets(MemCtx* ctx, List* targets, int32_t extra, int32_t* n) {
    *n = length(targets);
    Eval** row = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(*n + extra + 1) * sizeof(Eval*)));
    int32_t i = 0;
    for (List* l = targets; l; l = l->next) row[i++] = plan_expr(ctx, as_expr(lfirst(l)));
    return row;
}

// Relies on the order of compile_targets: target i is column i of the operator. It has to run
// after the row is compiled over the input, since a bound expression reads the operator's own
// output.
void bind_targets(MemCtx* ctx, List* targets, Scan* op) {
    int32_t i = 0;
    for (List* l = targets; l; l = l->next) bind_expr(ctx, as_expr(lfirst(l)), op, i++);
}

// Compares node addresses, not contents, so an equal but separate expression counts as absent and
// gives -1. Positions start at 0.
int32_t target_position(List* l, void* e) {
    int32_t i = 0;
    for (; l; l = l->next, ++i)
        if (lfirst(l) == e) return i;
    return -1;
}

}  // namespace

Scan* plan_sort(MemCtx* ctx, Query* q, Scan* input) {
    const int32_t nkeys = length(q->order_items);
    int32_t n = 0;
    Eval** row = compile_targets(ctx, q->targets, nkeys, &n);
    CmpItem* keys = static_cast<CmpItem*>(mc_alloc0(ctx, static_cast<uint32_t>(nkeys) * sizeof(CmpItem)));
    int32_t k = 0;
    for (List* l = q->order_items; l; l = l->next, ++k) {
        OrderItem* item = as_a<OrderItem>(static_cast<Node*>(lfirst(l)));
        Expr* e = as_expr(item->expr);
        int32_t col = target_position(q->targets, e);
        // A key outside the select list is kept as an additional column behind the targets. With
        // targets a, b and ORDER BY b, c, b uses column 1 while c is appended as column 2 and n
        // becomes 3. Each key adds at most one column, so the nkeys spare slots suffice.
        if (col < 0) {
            col = n;
            row[n++] = plan_expr(ctx, e);
        }
        if (!e->ttype || !e->ttype->cmp) rk_throw(LV_ERROR, ERR_NO_COMP_FUNC, e->ttype ? e->ttype->name : "");
        // The keys form a chain through the array in ORDER BY order, the last one ending it with
        // null; any direction that is not negative sorts ascending.
        keys[k] = CmpItem{k + 1 < nkeys ? &keys[k + 1] : nullptr, col, item->direction < 0 ? -1 : 1,
                          type_num(e->ttype->type_id), e->ttype->cmp};
    }
    // WITH TIES hands the limit to the sort: a limit of 10 becomes ties = 10 and q->limit = -1, so
    // that a plain limit planned later does not cut off the tied rows.
    int32_t ties = 0;
    if (q->with_ties && q->limit >= 0) {
        ties = q->limit;
        q->limit = -1;
    }
    // With DISTINCT every kept column the keys do not name becomes a
    // trailing ascending key.
    const bool distinct = q->distinct != 0;
    // Without ORDER BY the chain is null, and DISTINCT then builds its keys from the row alone.
    const CmpItem* chain = nkeys ? keys : nullptr;
    const CmpItem* all = distinct ? make_distinct_keys(ctx, chain, row, n) : chain;
    Scan* op = new_scan<OrderBy>(ctx, ctx, input, n, row, all, ties, distinct, false);
    const double rows = input->est_rows;
    op->est_rows = rows;
    // Adds n ln n to the input's cost, about 6908 for 1000 rows; the guard keeps log away from
    // zero rows.
    op->cost = (rows > 0 ? rows * std::log(rows) : 0) + input->cost;
    // The sort delivers the order itself, so the list is cleared once its items have been read.
    q->order_items = nullptr;
    bind_targets(ctx, q->targets, op);
    return op;
}

Scan* plan_distinct(MemCtx* ctx, Query* q, Scan* input) {
    int32_t n = 0;
    Eval** row = compile_targets(ctx, q->targets, 0, &n);
    const double rows = input->est_rows;
    // Clamping precedes the cast, so the estimate fits the unsigned type: 50 rows give 200
    // buckets, 5 million give 1048576.
    const uint32_t buckets = static_cast<uint32_t>(std::clamp(rows, 200.0, 1048576.0));
    Scan* op = new_distinct(ctx, input, row, n, buckets);
    op->est_rows = rows;
    op->cost = (rows > 0 ? rows * std::log(rows) : 0) + input->cost;
    bind_targets(ctx, q->targets, op);
    return op;
}

// Aggregates without grouping: argument j feeds aggregate j, whose result is column j, and the
// references are bound to those columns only after the arguments have been compiled over the
// input.
Scan* plan_aggr(MemCtx* ctx, Query* q, Scan* input) {
    const int32_t n = length(q->aggrs);
    Eval** args = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Eval*)));
    const Aggre** aggs = static_cast<const Aggre**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Aggre*)));
    bool* distinct = static_cast<bool*>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1)));
    int32_t j = 0;
    for (List* l = q->aggrs; l; l = l->next, ++j) {
        AggrItem* a = as_a<AggrItem>(static_cast<Node*>(lfirst(l)));
        if (a->star) {
            // COUNT(*) counts every row: its argument is never NULL.
            ZVVar one{};
            var_set<int32_t>(&one, 1);
            args[j] = make_const_node(ctx, &one);
            args[j]->result_type = static_cast<uint32_t>(type_num(TypeID::Integer));
        } else {
            args[j] = plan_expr(ctx, as_expr(a->arg));
        }
        aggs[j] = a->aggre;
        distinct[j] = a->distinct != 0;
    }
    Scan* op = new_scan<Aggr>(ctx, ctx, input, args, n, aggs, distinct);
    // With no grouping keys the whole input folds into a single row.
    op->est_rows = 1;
    op->cost = input->cost;
    j = 0;
    for (List* l = q->aggrs; l; l = l->next, ++j) {
        AggrItem* a = as_a<AggrItem>(static_cast<Node*>(lfirst(l)));
        // An aggregate without a reference expression keeps its column j, so the numbering of the
        // others does not shift.
        if (a->ref_expr) bind_expr(ctx, reinterpret_cast<Expr*>(a->ref_expr), op, j);
    }
    return op;
}

}  // namespace zv::sql
