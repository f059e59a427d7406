// Operators of join paths: a nested loop over the outer input and a kept
// copy of the inner one, a hash join probing the larger input against the
// smaller, and the join written in FROM, whose operator becomes its
// relation's. Children are planned first, so the conditions and outputs
// compile to reads of their columns; the outputs are then bound to the
// join's own columns for the operators above.
#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_build.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/pl_ev.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/join/join.h"
#include "sql/plan/join/join_ev.h"
#include "sql/plan/pl_node.h"

namespace zv::sql {

namespace {

Eval** compile_list(MemCtx* ctx, List* exprs, int32_t* n) {
    *n = length(exprs);
    Eval** out = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(*n + 1) * sizeof(Eval*)));
    int32_t i = 0;
    for (List* l = exprs; l; l = l->next) out[i++] = plan_expr(ctx, as_expr(lfirst(l)));
    return out;
}

void bind_outputs(MemCtx* ctx, List* outputs, Scan* op) {
    int32_t i = 0;
    for (List* l = outputs; l; l = l->next) bind_expr(ctx, as_expr(lfirst(l)), op, i++);
}

// An inner join tests its filter with its join condition.
void fold_filter(Path* p, Expr** cond, Expr** filter) {
    *cond = p->join_cond;
    *filter = p->filter;
    if (p->jtype == JOIN_INNER) {
        *cond = make_and_expr(*cond, *filter);
        *filter = nullptr;
    }
}

}  // namespace

Scan* plan_nest_join(MemCtx* ctx, Query* q, Path* p) {
    Expr* cond;
    Expr* filter;
    fold_filter(p, &cond, &filter);
    // The nested loop pads the outer side only: a right join runs as the
    // left join of the exchanged inputs.
    Path* outer = p->first;
    Path* inner = p->second;
    uint32_t jt = p->jtype;
    if (jt == JOIN_RIGHT) {
        outer = p->second;
        inner = p->first;
        jt = JOIN_LEFT;
    }
    Scan* o = plan_path(ctx, q, outer);
    ev::clear_keep_block(o);
    Scan* i = plan_path(ctx, q, inner);
    Scan* mid = ev::mid_result(ctx, i, jt == JOIN_FULL);
    ev::set_estimates(mid, ev::est_rows(i), ev::cost(i));
    bind_outputs(ctx, inner->outputs, mid);
    Eval* ccond = plan_expr(ctx, cond);
    Eval* cfilter = plan_expr(ctx, filter);
    int32_t n = 0;
    Eval** targets = compile_list(ctx, p->outputs, &n);
    Scan* op = ev::nest_join(ctx, targets, n, o, mid, ccond, cfilter, jt);
    ev::set_estimates(op, p->rows, p->total);
    bind_outputs(ctx, p->outputs, op);
    return op;
}

Scan* plan_hash_join(MemCtx* ctx, Query* q, Path* p) {
    Expr* cond;
    Expr* filter;
    fold_filter(p, &cond, &filter);
    Scan* o = plan_path(ctx, q, p->first);
    Scan* i = plan_path(ctx, q, p->second);
    int32_t nk = 0;
    int32_t nk2 = 0;
    Eval** okeys = compile_list(ctx, p->first_keys, &nk);
    Eval** ikeys = compile_list(ctx, p->second_keys, &nk2);
    if (nk2 < nk) nk = nk2;
    Eval* ccond = plan_expr(ctx, cond);
    Eval* cfilter = plan_expr(ctx, filter);
    int32_t n = 0;
    Eval** targets = compile_list(ctx, p->outputs, &n);
    Scan* op = ev::hash_join(ctx, targets, n, o, i, nk, okeys, ikeys, ccond, cfilter, p->jtype);
    ev::set_estimates(op, p->rows, p->total);
    bind_outputs(ctx, p->outputs, op);
    return op;
}

Scan* plan_sub_join(MemCtx* ctx, Query* q, Path* p) {
    Scan* op = plan_path(ctx, q, p->sub);
    p->rel->plan_op = op;
    return op;
}

}  // namespace zv::sql
