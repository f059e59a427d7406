// plan_level_tree: choose the operator's columns (the select list without
// LEVEL, then the other columns that LEVEL expressions and ORDER BY read),
// place the CONNECT BY sides among them, build the operator, rebind, and
// compile START WITH over the operator's own columns; the level filter
// (hold_level_conds) goes on a pass-through operator above it.
#include "sql/plan/group/hier.h"

#include "exec/ex_hier.h"
#include "exec/exec_scan.h"
#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/node_text.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/pl_regs.h"

namespace zv::sql {

namespace {

signed char finds_level(Expr* e, void*, void*) { return is_a<ExprLevel>(e) ? 1 : -1; }
bool has_level(Expr* e) { return traver_check_expr(e, finds_level, nullptr, nullptr) == 1; }

// Column references read above the operator that are not its columns yet.
signed char collect_attr(Expr* e, void* a, void*) {
    if (!is_a<ExprAttr>(e)) return 1;
    List** cols = static_cast<List**>(a);
    if (!member(e, *cols)) *cols = lappend(*cols, e);
    return 0;
}

// The first column reference of e that is not a select-list expression.
struct Outside {
    List* targets;
    Expr* found;
};
signed char finds_outside(Expr* e, void* a, void*) {
    Outside* o = static_cast<Outside*>(a);
    for (List* l = o->targets; l; l = l->next)
        if (as_expr(lfirst(l)) == e) return -1;
    if (!is_a<ExprAttr>(e)) return -1;
    o->found = e;
    return 1;
}

int32_t position(List* cols, const Expr* e) {
    int32_t i = 1;
    for (List* l = cols; l; l = l->next, ++i)
        if (as_expr(lfirst(l)) == e) return i;
    return 0;
}

}  // namespace

void hold_level_conds(Query* q) {
    ConnectByClause* c = q->connect_by;
    if (!c || !q->where) return;
    List* level = nullptr;
    List* rest = nullptr;
    for (List* l = and_to_list(as_expr(q->where)); l; l = l->next) {
        Expr* e = as_expr(lfirst(l));
        if (has_level(e)) level = lappend(level, e);
        else rest = lappend(rest, e);
    }
    if (!level) return;
    c->level_filter = list_to_and(level);
    q->where = as_node(list_to_and(rest));
}

Scan* plan_level_tree(MemCtx* ctx, Query* q, Scan* input) {
    const ConnectByClause* c = q->connect_by;
    List* cols = nullptr;
    for (List* l = q->targets; l; l = l->next)
        if (!has_level(as_expr(lfirst(l)))) cols = lappend(cols, lfirst(l));
    for (List* l = q->targets; l; l = l->next)
        if (has_level(as_expr(lfirst(l)))) traver_expr(as_expr(lfirst(l)), collect_attr, &cols, nullptr);
    for (List* l = q->order_items; l; l = l->next)
        traver_expr(as_expr(as_a<OrderItem>(as_node(lfirst(l)))->expr), collect_attr, &cols, nullptr);
    if (c->level_filter) traver_expr(c->level_filter, collect_attr, &cols, nullptr);
    if (c->start_with) {
        Outside o{q->targets, nullptr};
        if (traver_check_expr(c->start_with, finds_outside, &o, nullptr) == 1)
            rk_throw(LV_ERROR, ERR_HAV_EXPR_CHECK, strof(as_node(o.found)));
    }
    const int32_t n = length(cols);
    Eval** compiled = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(n + 1) * sizeof(Eval*)));
    int32_t i = 0;
    for (List* l = cols; l; l = l->next) compiled[i++] = plan_expr(ctx, as_expr(lfirst(l)));
    const int32_t left = position(cols, c->left), right = position(cols, c->right);
    int32_t prior = left, link = right;
    if (c->prior == PRIOR_RIGHT) {
        prior = right;
        link = left;
    }
    const bool connect = c->prior == PRIOR_LEFT || c->prior == PRIOR_RIGHT;
    LevelTree* op = new_scan<LevelTree>(ctx, input, compiled, n, prior, link, connect);
    op->est_rows = input->est_rows;
    op->cost = input->cost * 2;
    plan_regs().hier_src = op;
    i = 1;
    for (List* l = cols; l; l = l->next) bind_expr(ctx, as_expr(lfirst(l)), op, i++);
    for (List* l = q->targets; l; l = l->next)
        if (has_level(as_expr(lfirst(l)))) plan_expr(ctx, as_expr(lfirst(l)));
    if (c->start_with) op->start = plan_expr(ctx, c->start_with);
    if (c->level_filter) {
        // Reads the tree's own cells, row by row, as what is above does.
        Scan* kept = new_scan<SubQry>(ctx, op, nullptr, 0, plan_expr(ctx, c->level_filter));
        kept->est_rows = op->est_rows / 2 + 1;
        kept->cost = op->cost;
        return kept;
    }
    return op;
}

}  // namespace zv::sql
