// Set-operation planning. path_setop walks the tree, asking each branch
// sub-query for its own path and estimating each node's rows from its
// inputs' (UNION adds them, INTERSECT keeps the smaller, EXCEPT the left);
// plan_setop plans the branches (their select lists evaluated by a SubQry
// over the branch's plan) and joins them with SetOper nodes, each typed by
// its node's unified column types.
#include "sql/plan/pl_setop.h"

#include <algorithm>

#include "exec/exec_scan.h"
#include "exec/set/setop.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/pl_path.h"
#include "sql/plan/pl_select.h"
#include "types/type_conver.h"

namespace zv::sql {

namespace {

struct Estimate {
    double rows;
    double total;
};

Estimate estimate(MemCtx* ctx, Relation* in);

Estimate node_estimate(MemCtx* ctx, RSetOp* node) {
    const Estimate l = estimate(ctx, node->left), r = estimate(ctx, node->right);
    const double rows = node->op == SETOP_UNION ? l.rows + r.rows
                        : node->op == SETOP_INTERSECT ? std::min(l.rows, r.rows)
                                                      : l.rows;
    return Estimate{rows, l.total + r.total};
}

Estimate estimate(MemCtx* ctx, Relation* in) {
    if (is_a<RSetOp>(in)) return node_estimate(ctx, as_a<RSetOp>(in));
    Query* sub = as_a<RSubQry>(in)->query;
    if (!sub->access_path) sub->access_path = sub->setop ? path_setop(ctx, sub->setop) : path_one_qry(ctx, sub);
    const Path* p = static_cast<const Path*>(sub->access_path);
    return p ? Estimate{p->rows, p->total} : Estimate{1, 0};
}

Scan* plan_node(MemCtx* ctx, RSetOp* node);

// A branch: its sub-query's plan with its select list evaluated on top.
Scan* plan_input(MemCtx* ctx, Relation* in) {
    if (is_a<RSetOp>(in)) return plan_node(ctx, as_a<RSetOp>(in));
    if (in->plan_op) return static_cast<Scan*>(in->plan_op);
    Query* sub = as_a<RSubQry>(in)->query;
    if (sub->limit >= 0 || sub->offset > 0) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Scan* plan = path_and_plan(ctx, sub, false);
    if (!plan) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const int32_t n = in->ncols;
    Eval** targets = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Eval*)));
    int32_t i = 0;
    for (List* l = sub->targets; l && i < n; l = l->next) targets[i++] = plan_expr(ctx, as_expr(lfirst(l)));
    Scan* op = new_scan<SubQry>(ctx, plan, targets, n, nullptr);
    in->plan_op = op;
    return op;
}

Scan* plan_node(MemCtx* ctx, RSetOp* node) {
    Relation* rel = reinterpret_cast<Relation*>(node);
    if (rel->plan_op) return static_cast<Scan*>(rel->plan_op);
    Scan* left = plan_input(ctx, node->left);
    Scan* right = plan_input(ctx, node->right);
    const int32_t n = rel->ncols;
    TypeID* types = static_cast<TypeID*>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(TypeID)));
    for (int32_t i = 0; i < n; ++i) types[i] = node->types[i].type->type_id;
    Scan* op = new_set_oper(ctx, left, right, types, node->op, node->all != 0);
    const Estimate e = node_estimate(ctx, node);
    op->est_rows = e.rows;
    op->cost = e.total;
    rel->plan_op = op;
    return op;
}

}  // namespace

Path* path_setop(MemCtx* ctx, RSetOp* node) {
    const Estimate e = node_estimate(ctx, node);
    Path* p = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    p->tag = PATH_SETOP;
    p->rel = reinterpret_cast<Relation*>(node);
    p->rows = e.rows;
    p->total = e.total;
    return p;
}

Scan* plan_setop(MemCtx* ctx, Query*, Path* path) { return plan_node(ctx, as_a<RSetOp>(path->rel)); }

}  // namespace zv::sql
