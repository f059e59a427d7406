// The building blocks of condition rewriting: AND construction, OR chains
// as lists, OR factoring, the base column behind an expression, and the
// shared helpers of cond_int.h.
#include "sql/plan/cond/cond.h"

#include <vector>

#include "sql/analyze/an_const.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/cond/cond_int.h"
#include "types/type_conver.h"

namespace zv::sql {

// Supplies the tree operations on which condition rewriting rests. or_to_list flattens an OR
// chain, and rebuild_cond_expr uses it to pull out terms common to all branches. A second group
// decides where a condition may go: cond_relation collects its column references and accepts a
// single one that passes owned_by and in_scope, and add_rel_cons then stores a condition on a
// relation. Terms and columns are compared by node address throughout, so equal but separate nodes
// count as different.
Expr* make_and_expr(Expr* a, Expr* b) {
    if (!a) return b;
    if (!b) return a;
    return as_expr(make_expr_bool(225, a, b));
}

namespace {

// Only ANDs are opened, left side first: (A AND B) AND C gives A, B, C, while an OR below an AND
// stays one item.
void and_items(Expr* e, List** out) {
    if (is_and_node(e)) {
        const ExprBool* b = as_a<ExprBool>(as_node(e));
        and_items(as_expr(b->lexpr), out);
        and_items(as_expr(b->rexpr), out);
        return;
    }
    *out = lappend(*out, e);
}

void or_items(Expr* e, List** out) {
    if (is_or_node(e)) {
        const ExprBool* b = static_cast<const ExprBool*>(static_cast<const void*>(e));
        or_items(as_expr(b->lexpr), out);
        or_items(as_expr(b->rexpr), out);
        return;
    }
    if (is_and_node(e)) {
        List* conj = nullptr;
        and_items(e, &conj);
        *out = lappend(*out, conj);
        return;
    }
    *out = lappend(*out, e);
}

// One disjunct while factoring: a single term or a conjunct list; an
// emptied disjunct has no terms.
struct Disjunct {
    // Keeps apart a disjunct written as a single term from a conjunct list, which may shrink to
    // one term or none.
    bool is_list;
    std::vector<Expr*> terms;

    bool holds(const Expr* t) const {
        for (const Expr* x : terms)
            if (x == t) return true;
        return false;
    }
};

void drop_term(Disjunct& d, const Expr* t) {
    // Removes every occurrence, so A AND A loses both at once and cannot leave a copy of the
    // factor behind.
    std::erase(d.terms, t);
}

Expr* and_chain(const std::vector<Expr*>& terms) {
    // Starting from null makes the first term the chain itself; no terms at all would give null.
    Expr* r = nullptr;
    for (Expr* t : terms) r = make_and_expr(r, t);
    return r;
}

signed char collect_cond_attr(Expr* e, void* a, void*) {
    if (is_a<ExprAttr>(e)) {
        auto* v = static_cast<std::vector<ExprAttr*>*>(a);
        ExprAttr* x = as_a<ExprAttr>(as_node(e));
        // A column used twice is kept once, so cond_relation sees one entry for a > 1 OR a < 0.
        for (ExprAttr* y : *v)
            if (y == x) return 1;
        v->push_back(x);
    }
    return 1;
}

}  // namespace

List* or_to_list(Expr* e) {
    List* out = nullptr;
    if (e) or_items(e, &out);
    return out;
}

Expr* rebuild_cond_expr(Expr* e) {
    if (!e) return nullptr;
    if (is_and_node(e)) {
        ExprBool* b = static_cast<ExprBool*>(static_cast<void*>(e));
        // The AND node stays and only its operands are replaced. A non-null operand never comes
        // back null, so both sides remain filled.
        b->lexpr = as_node(rebuild_cond_expr(as_expr(b->lexpr)));
        b->rexpr = as_node(rebuild_cond_expr(as_expr(b->rexpr)));
        return e;
    }
    if (!is_or_node(e)) return e;
    std::vector<Disjunct> ds;
    for (List* l = or_to_list(e); l; l = l->next) {
        Node* item = static_cast<Node*>(lfirst(l));
        Disjunct d{is_a<List>(item), {}};
        if (d.is_list)
            for (List* c = static_cast<List*>(static_cast<void*>(item)); c; c = c->next) d.terms.push_back(as_expr(lfirst(c)));
        else
            d.terms.push_back(as_expr(item));
        ds.push_back(std::move(d));
    }
    auto all_others_hold = [&](const Expr* t) {
        for (size_t i = 1; i < ds.size(); ++i)
            if (!ds[i].holds(t)) return false;
        return true;
    };
    // A common factor must occur in the first disjunct, so a single term there is the only
    // candidate: A OR (A AND B) becomes A, but A OR (B AND C) is returned unchanged.
    if (!ds[0].is_list) {
        // Absorption: T OR (T AND ...) is T.
        return all_others_hold(ds[0].terms[0]) ? ds[0].terms[0] : e;
    }
    Expr* factor = nullptr;
    // A copy, because drop_term shortens ds[0].terms while the loop runs.
    const std::vector<Expr*> first = ds[0].terms;
    for (Expr* t : first) {
        if (!all_others_hold(t)) continue;
        // For (A AND B) OR (A AND C), A leaves both disjuncts and becomes the factor; B is not in
        // the second and stays. The remains B and C are joined below to A AND (B OR C).
        for (Disjunct& d : ds) drop_term(d, t);
        factor = make_and_expr(factor, t);
    }
    if (!factor) return e;
    Expr* ors = nullptr;
    for (const Disjunct& d : ds) {
        // An emptied disjunct is implied by the factor: the OR holds.
        if (d.terms.empty()) return factor;
        Expr* de = and_chain(d.terms);
        ors = ors ? as_expr(make_expr_bool(226, ors, de)) : de;
    }
    return make_and_expr(factor, ors);
}

Expr* get_basic_attr(Expr* e) {
    if (!e) return nullptr;
    if (is_a<ExprAttr>(e)) {
        ExprAttr* a = as_a<ExprAttr>(as_node(e));
        Relation* rel = a->rel;
        // A reference to a base table is the end of the search; one to a join or sub-query is
        // followed to the expression that supplies it.
        if (!rel || is_a<RTable>(rel)) return rel ? e : nullptr;
        if (a->attno < 0) return nullptr;
        if (is_a<RSubQry>(rel)) {
            const RSubQry* s = as_a<RSubQry>(as_node(rel));
            return s->query ? get_basic_attr(as_expr(nth(a->attno, s->query->targets))) : nullptr;
        }
        if (a->attno >= rel->ncols || !rel->columns[a->attno]) return nullptr;
        return get_basic_attr(rel->columns[a->attno]->expr);
    }
    if (is_a<ExprOp>(e)) {
        const ExprOp* o = as_a<ExprOp>(as_node(e));
        // The left operand has precedence: a + b yields a, and 1 + b yields b.
        Expr* l = get_basic_attr(as_expr(o->lexpr));
        return l ? l : get_basic_attr(as_expr(o->rexpr));
    }
    if (is_a<ExprCast>(e)) return get_basic_attr(as_expr(as_a<ExprCast>(as_node(e))->arg));
    return nullptr;
}

bool owned_by(const ExprAttr* a, const Query* q) {
    // The test of q->owner for null keeps a reference without an owner from matching a query
    // without one.
    return a->rel && a->row_kind == 0 && (a->owner == q || (q->owner && a->owner == q->owner));
}

namespace {

bool reaches(const Relation* root, const Relation* rel) {
    // Comes before the join types, so a join of any type reaches itself even when its members are
    // out of reach.
    if (root == rel) return true;
    if (!is_a<RSubJoin>(root)) return false;
    const RSubJoin* j = as_a<RSubJoin>(as_node(const_cast<Relation*>(root)));
    switch (j->jtype) {
    case JOIN_INNER: return reaches(j->left, rel) || reaches(j->right, rel);
    case JOIN_LEFT: return reaches(j->left, rel);
    case JOIN_RIGHT: return reaches(j->right, rel);
    default: return false;
    }
}

}  // namespace

bool in_scope(const Query* q, const Relation* scope, const Relation* rel) {
    if (scope) return reaches(scope, rel);
    for (List* l = q->from_list; l; l = l->next)
        if (reaches(static_cast<const Relation*>(lfirst(l)), rel)) return true;
    return false;
}

Relation* cond_relation(Query* q, Expr* e, const Relation* scope) {
    std::vector<ExprAttr*> attrs;
    traver_expr(e, collect_cond_attr, &attrs, nullptr);
    // Exactly one distinct column is required: two columns of the same relation give null, and so
    // does a condition without columns.
    if (attrs.size() != 1 || !owned_by(attrs[0], q) || !in_scope(q, scope, attrs[0]->rel)) return nullptr;
    return attrs[0]->rel;
}

void add_rel_cons(Query* q, Relation* rel, Expr* e) {
    if (is_a<RSubJoin>(rel)) {
        // The returned condition can be dropped, since push_down_join_expr has already stored it
        // in the join.
        push_down_join_expr(q, as_a<RSubJoin>(as_node(rel)), e);
        return;
    }
    rel->cons_cond = as_node(make_and_expr(as_expr(rel->cons_cond), e));
}

Expr* cast_const_exact(Expr* k, const TType* t) {
    if (!k || !t || !k->ttype) return nullptr;
    // With equal type ids the same node comes back, and no conversion row is looked up.
    if (k->ttype->type_id == t->type_id) return k;
    const ConvRow* row = get_conv_row(k->ttype->type_id, t->type_id);
    if (!row || row->narrowing) return nullptr;
    return cast_expr(k, t, -1);
}

}  // namespace zv::sql
