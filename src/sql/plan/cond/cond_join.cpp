// Distribution of a query's conjuncts (split_where_clause) over its
// relations, joins and join conditions; the treatment of inner joins' ON
// conditions (pretreat_join); conditions added to a join, with references
// to the join's own columns redirected to the expressions that supply them;
// and the order of the whole rewriting of one query block (pretreat_qry).
#include <vector>

#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/cond/cond_int.h"

namespace zv::sql {

namespace {

// Moves each conjunct of a query's condition to the place where it can be applied. pretreat_qry
// sets the order: the WHERE is treated and distributed first, then the joins under FROM, because a
// moved conjunct may end up in a join's ON condition and be distributed again from there.
// distribute makes the choice by the relations a conjunct refers to, gathered in a RelScan, and
// split_where_in rebuilds the AND chain from what stayed. Conditions given to a join pass through
// redir_expr_to, which replaces references to the join's columns.
struct RelScan {
    std::vector<Relation*> rels;
    bool foreign;  // a reference to a relation that is not q's
    Query* q;
};

signed char collect_rel(Expr* e, void* a, void*) {
    if (!is_a<ExprAttr>(e)) return 1;
    auto* s = static_cast<RelScan*>(a);
    const ExprAttr* x = as_a<ExprAttr>(as_node(e));
    // owned_by also refuses a reference without a relation, so such a conjunct counts as foreign
    // and stays where it is.
    if (!owned_by(x, s->q)) {
        s->foreign = true;
        return 1;
    }
    // Each relation is kept once, so t.a < t.b counts as a condition on one relation.
    for (Relation* r : s->rels)
        if (r == x->rel) return 1;
    s->rels.push_back(x->rel);
    return 1;
}

bool in_from_list(const Query* q, const Relation* r) {
    for (List* l = q->from_list; l; l = l->next)
        if (lfirst(l) == r) return true;
    return false;
}

// Moves one conjunct; whether it left the condition.
bool distribute(Query* q, Expr* e, const Relation* scope) {
    RelScan s{{}, false, q};
    traver_expr(e, collect_rel, &s, nullptr);
    if (s.foreign) return false;
    if (s.rels.size() == 1) {
        Relation* r = s.rels[0];
        if (!in_scope(q, scope, r)) return false;
        add_rel_cons(q, r, e);
        return true;
    }
    // A conjunct without columns, or one over three or more relations, stays in the condition.
    if (s.rels.size() != 2) return false;
    Relation* a = s.rels[0];
    Relation* b = s.rels[1];
    for (List* l = q->join_conds; l; l = l->next) {
        JoinCond* jc = as_a<JoinCond>(static_cast<Node*>(lfirst(l)));
        // The pair matches in either order, so t1.a = t2.a and t2.b > t1.b share one JoinCond and
        // are joined by AND.
        if ((jc->rel_a == a && jc->rel_b == b) || (jc->rel_a == b && jc->rel_b == a)) {
            jc->cond = as_node(make_and_expr(as_expr(jc->cond), e));
            return true;
        }
    }
    // Both must be FROM entries themselves; a relation that sits inside a join is not, and the
    // conjunct then stays.
    if (!in_from_list(q, a) || !in_from_list(q, b)) return false;
    JoinCond* jc = make_node<JoinCond>();
    jc->rel_a = a;
    jc->rel_b = b;
    jc->cond = as_node(e);
    q->join_conds = lappend(q->join_conds, jc);
    return true;
}

Expr* redir_cb(Expr* e, void* q, void* rel) {
    return redir_expr_to(e, static_cast<Query*>(q), static_cast<Relation*>(rel));
}

// The supplying expression takes the replaced reference's display name,
// and a column reference joins q's list of references.
Expr* adopt(Query* q, const ExprAttr* old, Expr* to) {
    if (!to) rk_raise(LV_ERROR, ERR_FIELD_NO_EXIST, old->name ? old->name : old->colname ? old->colname : "");
    // The membership test keeps a reference that supplies several columns from being listed twice.
    if (is_a<ExprAttr>(to) && !member(to, q->attr_cache)) q->attr_cache = lappend(q->attr_cache, to);
    if (old->name && *old->name) to->name = old->name;
    return to;
}

}  // namespace

Expr* split_where_in(Query* q, Expr* cond, const Relation* scope) {
    if (!cond) return nullptr;
    if (is_and_node(cond)) {
        ExprBool* b = static_cast<ExprBool*>(static_cast<void*>(cond));
        Expr* l = split_where_in(q, as_expr(b->lexpr), scope);
        Expr* r = split_where_in(q, as_expr(b->rexpr), scope);
        // If both sides stay, the AND node is reused; if one was moved, the other takes the place
        // of the AND; if both were moved, the result is null.
        if (l && r) {
            b->lexpr = as_node(l);
            b->rexpr = as_node(r);
            return cond;
        }
        return l ? l : r;
    }
    return distribute(q, cond, scope) ? nullptr : cond;
}

Expr* split_where_clause(Query* q, Expr* cond) { return split_where_in(q, cond, nullptr); }

Expr* push_down_join_expr(Query* q, RSubJoin* join, Expr* e) {
    // An outer join's ON condition only decides which rows match and still lets unmatched rows of
    // the kept side through, so a condition that must remove rows goes into the filter.
    Node** target = join->jtype == JOIN_INNER ? &join->join_cond : &join->cons_cond;
    if (is_a<ExprConst>(e)) {
        const int truth = const_truth(as_a<ExprConst>(as_node(e)));
        // FALSE replaces the whole target, since anything AND FALSE is FALSE. A negative truth
        // value is added by AND, and a positive one adds nothing.
        if (truth == 0) *target = as_node(e);
        else if (truth < 0) *target = as_node(make_and_expr(as_expr(*target), e));
        return as_expr(*target);
    }
    // The references are redirected before the condition is stored, so the join holds conditions
    // on its members' columns and not on its own.
    e = traver_modify_expr(e, redir_cb, q, join);
    *target = as_node(make_and_expr(as_expr(*target), e));
    return as_expr(*target);
}

Expr* redir_expr_to(Expr* node, Query* q, Relation* rel) {
    if (!is_a<ExprAttr>(node)) return node;
    const ExprAttr* a = as_a<ExprAttr>(as_node(node));
    // References to other relations come back unchanged, which lets the tree walk offer every node
    // of a condition.
    if (a->rel != rel || (!is_a<RSubJoin>(rel) && !is_a<RSubQry>(rel))) return node;
    if (a->attno < 0) rk_raise(LV_ERROR, ERR_FIELD_NO_EXIST, a->name ? a->name : a->colname ? a->colname : "");
    // A column number past the end or an empty slot becomes null, and adopt turns that into
    // ERR_FIELD_NO_EXIST.
    if (is_a<RSubJoin>(rel))
        return adopt(q, a, a->attno < rel->ncols && rel->columns[a->attno] ? rel->columns[a->attno]->expr : nullptr);
    const RSubQry* s = as_a<RSubQry>(as_node(rel));
    Expr* to = s->query ? as_expr(nth(a->attno, s->query->targets)) : nullptr;
    if (to && s->is_view && is_a<ExprAttr>(to)) {
        ExprAttr* t = as_a<ExprAttr>(as_node(to));
        t->schema_id = a->schema_id;
        t->relname = a->relname;
        t->colname = a->colname;
    }
    return adopt(q, a, to);
}

void pretreat_join(Query* q, Relation* rel) {
    if (is_a<RSubJoin>(rel)) {
        RSubJoin* j = as_a<RSubJoin>(as_node(rel));
        // Only an inner join's ON removes rows the way a WHERE does, so only its conjuncts may
        // become filters of the members.
        if (j->jtype == JOIN_INNER && j->join_cond) {
            Expr* on = treat_cond(q, as_expr(j->join_cond), rel);
            j->join_cond = as_node(split_where_in(q, on, rel));
        }
        // The members follow the ON condition: a conjunct it gave to an inner join below is now in
        // that join's ON and is treated in turn.
        if (j->left && !is_a<RTable>(j->left)) pretreat_join(q, j->left);
        if (j->right && !is_a<RTable>(j->right)) pretreat_join(q, j->right);
    } else if (is_a<RSubQry>(rel)) {
        // The relations inside belong to the sub-query, so the walk goes on with sub in place of
        // q, by which owned_by judges references.
        Query* sub = as_a<RSubQry>(as_node(rel))->query;
        for (List* l = sub ? sub->from_list : nullptr; l; l = l->next)
            if (!is_a<RTable>(lfirst(l))) pretreat_join(sub, static_cast<Relation*>(lfirst(l)));
    } else if (is_a<RSetOp>(rel)) {
        RSetOp* s = as_a<RSetOp>(as_node(rel));
        if (s->left && !is_a<RTable>(s->left)) pretreat_join(q, s->left);
        if (s->right && !is_a<RTable>(s->right)) pretreat_join(q, s->right);
    }
}

void pretreat_qry(Query* q) {
    const int n = length(q->from_list);
    // Without a FROM list there is nowhere to move a condition, and WHERE stays as it is.
    if (n == 0) return;
    if (n == 1) {
        Relation* r = static_cast<Relation*>(lfirst(q->from_list));
        if (!is_a<RSubJoin>(r)) {
            merge_qry_constraints(q);
            // With one relation nothing needs distributing: the whole WHERE becomes its filter,
            // including conjuncts without columns.
            r->cons_cond = q->where;
            if (!is_a<RTable>(r)) pretreat_join(q, r);
        } else {
            // Must precede pretreat_join: in an inner join the WHERE becomes part of the ON
            // condition, which pretreat_join then distributes over the members.
            if (Expr* w = pretreat_cond_expr(q, as_expr(q->where)))
                push_down_join_expr(q, as_a<RSubJoin>(as_node(r)), w);
            pretreat_join(q, r);
        }
        // The relation or join holds the condition now; leaving it here would keep it in two
        // places.
        q->where = nullptr;
        return;
    }
    if (q->where) q->where = as_node(pretreat_cond_expr(q, as_expr(q->where)));
    // Works on what the constraint treatment left over, and WHERE becomes null when every conjunct
    // finds a place.
    q->where = as_node(split_where_clause(q, as_expr(q->where)));
    for (List* l = q->from_list; l; l = l->next)
        if (!is_a<RTable>(lfirst(l))) pretreat_join(q, static_cast<Relation*>(lfirst(l)));
}

}  // namespace zv::sql
