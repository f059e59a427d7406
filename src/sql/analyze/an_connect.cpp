// parse_level_tree: START WITH first, then the two sides of CONNECT BY.
#include "sql/analyze/an_connect.h"

#include "runtime/error.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/node_text.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// The side analysed; it must be one of the select-list expressions (the
// same node: column references are shared within a query).
Expr* link_side(Query* q, Node* raw) {
    Expr* e = raw ? parse_expr(q, raw) : nullptr;
    for (List* l = q->targets; e && l; l = l->next)
        if (as_expr(lfirst(l)) == e) return e;
    rk_throw(LV_ERROR, ERR_CONNECT_BY_EXPR);
}

}  // namespace

void parse_level_tree(Query* q, const LevelClause* raw) {
    Expr* start = nullptr;
    if (raw->start_with) {
        start = parse_expr(q, raw->start_with);
        if (!start) rk_throw(LV_ERROR, EXPR_ERR, strof(raw->start_with));
        if (start->ttype != SysTypeBool) rk_throw(LV_ERROR, ERR_MUST_BOOL);
    }
    Expr* left = link_side(q, raw->left);
    Expr* right = link_side(q, raw->right);
    auto* c = static_cast<ConnectByClause*>(mc_alloc0(curr_mem(), sizeof(ConnectByClause)));
    c->left = left;
    c->right = right;
    c->start_with = start;
    c->prior = raw->prior;
    q->connect_by = c;
}

}  // namespace zv::sql
