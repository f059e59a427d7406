// FROM sub-query paths and operators. The path copies the sub-query's
// estimates, cut by its LIMIT; the operator's columns are the outer
// block's column references to the relation (its output list, then the
// columns only its restriction reads), each the sub-query's select-list
// entry it names, so that parents read them by position as they read a
// table scan's.
#include "sql/plan/pl_from.h"

#include <algorithm>

#include "exec/exec_scan.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/pl_path.h"
#include "sql/plan/pl_regs.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_setop.h"

namespace zv::sql {

namespace {

struct RelAttrs {
    Relation* rel;
    List* list;
};

signed char add_rel_attr(Expr* e, void* a, void*) {
    if (!is_a<ExprAttr>(e)) return 1;
    RelAttrs* x = static_cast<RelAttrs*>(a);
    if (as_a<ExprAttr>(e)->rel == x->rel && !member(e, x->list)) x->list = lappend(x->list, e);
    return 0;
}

}  // namespace

Path* path_sub_qry(MemCtx* ctx, Query*, RSubQry* s) {
    Relation* rel = reinterpret_cast<Relation*>(s);
    Query* sub = s->query;
    if (!sub->access_path) sub->access_path = sub->setop ? path_setop(ctx, sub->setop) : path_one_qry(ctx, sub);
    const Path* under = static_cast<const Path*>(sub->access_path);
    Path* p = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    p->tag = PATH_SUBQRY;
    p->rel = rel;
    p->rels = static_cast<uint64_t>(rel->plan_mask);
    p->filter = rel_restriction(rel);
    p->outputs = rel->plan_exprs;
    p->startup = under ? under->startup : 0;
    p->total = under ? under->total : 0;
    double rows = under ? under->rows : 1;
    if (!sub->group_keys && !sub->setop && sub->aggrs) rows = 1;
    if (sub->limit >= 0) rows = std::min(rows, static_cast<double>(sub->limit));
    p->rows = std::max(1.0, rows);
    return p;
}

Scan* plan_sub_qry(MemCtx* ctx, Query*, Path* path) {
    Relation* rel = path->rel;
    if (rel->plan_op) return static_cast<Scan*>(rel->plan_op);
    Query* sub = as_a<RSubQry>(as_node(rel))->query;
    RelAttrs cols{rel, nullptr};
    for (List* l = rel->plan_exprs; l; l = l->next) add_rel_attr(as_expr(lfirst(l)), &cols, nullptr);
    if (path->filter) traver_expr(path->filter, add_rel_attr, &cols, nullptr);
    path->outputs = cols.list;
    // The sub-query's own ROWNUMs count the sub-plan's rows, not the
    // outer block's.
    PlanRegs& regs = plan_regs();
    RowNumNode* saved = regs.rownum_chain;
    regs.rownum_chain = nullptr;
    Scan* plan = path_and_plan(ctx, sub, false);
    // Analysis gives every query a FROM list (DUAL when none is written).
    if (!plan) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const int32_t n = length(cols.list);
    Eval** targets = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Eval*)));
    int32_t i = 0;
    for (List* l = cols.list; l; l = l->next)
        targets[i++] = plan_expr(ctx, as_expr(nth(as_a<ExprAttr>(as_node(lfirst(l)))->attno, sub->targets)));
    SubQry* op = new_scan<SubQry>(ctx, plan, targets, n, nullptr);
    op->limit = sub->limit;
    op->offset = sub->offset;
    bind_rownums(regs.rownum_chain, plan);
    regs.rownum_chain = saved;
    i = 0;
    for (List* l = cols.list; l; l = l->next) bind_expr(ctx, as_expr(lfirst(l)), op, i++);
    op->filter = plan_expr(ctx, path->filter);
    op->est_rows = path->rows;
    op->cost = path->total;
    rel->plan_op = op;
    return op;
}

}  // namespace zv::sql
