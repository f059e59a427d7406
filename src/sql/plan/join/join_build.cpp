// Operators of join paths: a nested loop over the outer input and a kept
// copy of the inner one, a hash join probing the larger input against the
// smaller, and the join written in FROM, whose operator becomes its
// relation's. Children are planned first, so the conditions and outputs
// compile to reads of their columns; the outputs are then bound to the
// join's own columns for the operators above.
#include "exec/join/hash_join.h"
#include "exec/join/mid.h"
#include "exec/join/nest_join.h"
#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_build.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/join/join.h"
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
    o->keep_block = 0;
    Scan* i = plan_path(ctx, q, inner);
    Scan* mid = new_scan<MidResult>(ctx, ctx, i, jt == JOIN_FULL);
    mid->est_rows = i->est_rows;
    mid->cost = i->cost;
    bind_outputs(ctx, inner->outputs, mid);
    Eval* ccond = plan_expr(ctx, cond);
    Eval* cfilter = plan_expr(ctx, filter);
    int32_t n = 0;
    Eval** targets = compile_list(ctx, p->outputs, &n);
    Scan* op = new_scan<NestJoin>(ctx, targets, n, o, mid, ccond, cfilter, static_cast<exec::JType>(jt),
                                   uint16_t{0}, uint8_t{0});
    op->est_rows = p->rows;
    op->cost = p->total;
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
    Scan* op = new_scan<HashJoin>(ctx, targets, n, o, i, nk, okeys, ikeys, ccond, cfilter,
                                   static_cast<exec::JType>(p->jtype), uint16_t{0}, uint8_t{0});
    op->est_rows = p->rows;
    op->cost = p->total;
    bind_outputs(ctx, p->outputs, op);
    return op;
}

Scan* plan_sub_join(MemCtx* ctx, Query* q, Path* p) {
    Scan* op = plan_path(ctx, q, p->sub);
    p->rel->plan_op = op;
    return op;
}

}  // namespace zv::sql
