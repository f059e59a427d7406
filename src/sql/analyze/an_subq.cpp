// Sub-links. parse_sublink analyses the sub-query as a child of the
// current query, then checks and converts by kind: EXISTS and UNIQUE take
// nothing more, a scalar sub-query takes its one column's type, and the
// row forms (IN, ANY, ALL, comparisons, MATCH) pair the left row with the
// select list. A correlated IN that is a conjunct of WHERE becomes EXISTS
// with the comparison ANDed to the sub-query's WHERE; parse_where_cond
// tells parse_sublink which raw nodes stand as such conjuncts.
#include "sql/analyze/an_subq.h"

#include <cstring>
#include <vector>

#include "catalog/registry/op_registry.h"
#include "catalog/type/cata_type.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_attr.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

// The raw sub-links that stand as conjuncts of the WHERE being analysed,
// and its query: only there may a NULL from IN count as FALSE.
struct WhereScope {
    const Query* q = nullptr;
    std::vector<const Node*> conjuncts;
};

thread_local WhereScope* t_where = nullptr;

void collect_conjuncts(const Node* raw, std::vector<const Node*>& out) {
    if (!raw) return;
    if (is_a<A_Expr>(raw) && as_a<A_Expr>(raw)->kind == AEXPR_AND) {
        collect_conjuncts(as_a<A_Expr>(raw)->lexpr, out);
        collect_conjuncts(as_a<A_Expr>(raw)->rexpr, out);
        return;
    }
    if (is_a<SubLinkNode>(raw)) out.push_back(raw);
}

bool is_where_conjunct(const Query* q, const Node* raw) {
    if (!t_where || t_where->q != q) return false;
    for (const Node* c : t_where->conjuncts)
        if (c == raw) return true;
    return false;
}

uint32_t compare_code(const char* op) {
    static const char* const codes[] = {"=", ">", "<", ">=", "<="};
    for (uint32_t i = 0; i < 5; ++i)
        if (op && !std::strcmp(op, codes[i])) return i + 1;
    return 6;
}

Query* parse_subquery(Query* q, SelectStmt* s) { return parse_query_stmt(q, s, q->mode, q->req_params); }

List* parse_lefts(Query* q, List* raw) {
    List* out = nullptr;
    for (List* l = raw; l; l = l->next) {
        Expr* e = parse_expr(q, static_cast<Node*>(lfirst(l)));
        if (!e) rk_throw(LV_ERROR, ERR_EXPR_KIND);
        out = lappend(out, e);
    }
    return out;
}

// An aggregate or a sub-link inside a left operand: such an operand must
// stay where the query's own checks and plans see it.
signed char has_query_part(Expr* e, void* arg, void*) {
    if (is_a<ExprAggrRef>(e) || is_a<ExprSubLink>(e)) {
        *static_cast<bool*>(arg) = true;
        return 0;
    }
    return 1;
}

bool lefts_movable(List* lefts) {
    bool found = false;
    for (List* l = lefts; l && !found; l = l->next) traver_expr(as_expr(lfirst(l)), has_query_part, &found, nullptr);
    return !found;
}

// Whether the IN test may move into the sub-query: it refers to q only,
// and a condition added to its WHERE filters exactly the rows it compares
// (no aggregates, windows, grouping, ROWNUM, limits, set operation).
bool can_move_in(const Query* q, const Query* sub, List* lefts) {
    return sub_depends_on(sub, q) == 1 && !sub->aggrs && !sub->windows && !sub->group_keys && !sub->grouping &&
           !sub->having && !sub->uses_rownum && !sub->setop && sub->from_list && sub->limit < 0 && sub->offset == 0 &&
           !sub->connect_by && lefts_movable(lefts);
}

// The comparison of one pair for the sub-query's WHERE, with both sides
// converted to the operator's operand types.
Expr* moved_compare(Query* sub, const char* op_text, Expr* left, Expr* target) {
    if (!is_same_type(left->ttype, target->ttype)) unify_operand_dtype(&left, &target);
    if (!get_operator(op_text, left->ttype, target->ttype)) rk_throw(LV_ERROR, ERR_SUB_MISMATCH);
    ExprOp* op = make_expr_op(op_text, left, target, nullptr);
    sub->calls = lappend(sub->calls, op);
    return as_expr(op);
}

void move_in_test(Query* q, ExprSubLink* link, const char* op_text, List* lefts) {
    Query* sub = link->query;
    List* t = sub->targets;
    for (List* l = lefts; l; l = l->next, t = t->next) {
        Expr* cmp = moved_compare(sub, op_text, as_expr(lfirst(l)), as_expr(lfirst(t)));
        sub->where = sub->where ? as_node(make_expr_bool(225, as_expr(sub->where), cmp)) : as_node(cmp);
        // A left operand may name columns of queries above q as well.
        pick_above_qry(sub, cmp);
    }
    if (!member(q, sub->outer_refs)) sub->outer_refs = lappend(sub->outer_refs, q);
    link->kind = SUBLINK_EXISTS;
    link->lefts = nullptr;
}

// Each left operand and its target converted to their common type. With
// need_cmp, that type must have a comparison function.
void convert_pairs(ExprSubLink* link, List* lefts, bool need_cmp) {
    List* t = link->query->targets;
    for (List* l = lefts; l; l = l->next, t = t->next) {
        Expr* left = as_expr(lfirst(l));
        Expr* target = as_expr(lfirst(t));
        if (!left || !target) rk_throw(LV_ERROR, ERR_SUB_MISMATCH);
        const TType* common = get_common_type(left->ttype, target->ttype);
        if (!common) rk_throw(LV_ERROR, ERR_SUB_MISMATCH);
        if (!common->cmp) {
            if (need_cmp) rk_throw(LV_ERROR, TYPE_NO_CMP_FUNC, get_type_full_name(common));
            rk_throw(LV_ERROR, ERR_SUB_MISMATCH);
        }
        l->value = reinterpret_cast<uintptr_t>(cast_expr(left, common, -1));
        t->value = reinterpret_cast<uintptr_t>(cast_expr(target, common, -1));
    }
    link->lefts = lefts;
}

}  // namespace

int sub_depends_on(const Query* sub, const Query* outer) {
    for (List* l = sub->sublinks; l; l = l->next) {
        const ExprSubLink* s = as_a<ExprSubLink>(as_node(lfirst(l)));
        if (s->query && sub_depends_on(s->query, outer) > 0) return 2;
    }
    for (List* l = sub->from_list; l; l = l->next) {
        const Relation* r = static_cast<const Relation*>(lfirst(l));
        if (is_a<RSubQry>(r) && sub_depends_on(as_a<RSubQry>(r)->query, outer) > 0) return 2;
    }
    int d = 0;
    for (List* l = sub->outer_refs; l; l = l->next) {
        const Query* o = static_cast<const Query*>(lfirst(l));
        if (o == outer) {
            d = 1;
            continue;
        }
        for (const Query* p = outer->parent; p; p = p->parent)
            if (p == o) return 2;
    }
    return d;
}

ExprSubLink* parse_sublink(Query* q, const SubLinkNode* raw) {
    Query* sub = parse_subquery(q, raw->subselect);
    ExprSubLink* link = make_node<ExprSubLink>();
    link->kind = raw->kind;
    link->query = sub;
    link->ttype = SysTypeBool;
    const int ntargets = length(sub->targets);
    switch (raw->kind) {
    case SUBLINK_EXISTS:
    case SUBLINK_UNIQUE: break;
    case SUBLINK_SCALAR: {
        if (ntargets != 1) rk_throw(LV_ERROR, ERR_SUB_ONE_VALUE);
        const Expr* t = as_expr(lfirst(sub->targets));
        if (!t) rk_throw(LV_ERROR, ERR_SUB_ONE_VALUE);
        link->ttype = t->ttype;
        link->typmod = t->typmod;
        break;
    }
    case SUBLINK_MATCH: {
        List* lefts = parse_lefts(q, raw->lefts);
        if (length(lefts) != ntargets) rk_throw(LV_ERROR, ERR_SUB_MORE_FIELD);
        convert_pairs(link, lefts, false);
        link->match_type = raw->match_flags;
        break;
    }
    default: {
        List* lefts = parse_lefts(q, raw->lefts);
        if (length(lefts) != ntargets) rk_throw(LV_ERROR, ERR_SUB_MORE_FIELD);
        const char* op = raw->opname ? raw->opname : "=";
        if (raw->kind == SUBLINK_ANY && is_where_conjunct(q, as_node(const_cast<SubLinkNode*>(raw))) &&
            can_move_in(q, sub, lefts)) {
            move_in_test(q, link, op, lefts);
            break;
        }
        link->cmp = compare_code(op);
        convert_pairs(link, lefts, true);
        break;
    }
    }
    q->sublinks = lappend(q->sublinks, link);
    return link;
}

Expr* parse_where_cond(Query* q, Node* raw) {
    WhereScope scope;
    scope.q = q;
    collect_conjuncts(raw, scope.conjuncts);
    WhereScope* saved = t_where;
    t_where = &scope;
    struct Restore {
        WhereScope* s;
        ~Restore() { t_where = s; }
    } restore{saved};
    return parse_expr(q, raw);
}

}  // namespace zv::sql
