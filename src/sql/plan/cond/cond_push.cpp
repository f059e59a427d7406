// The treatment of one condition (pretreat_cond_expr): its constraints are
// merged and placed on their relations, constraints are derived for the
// expressions that comparisons in the rest of the condition tie to a
// constrained column (its transfer lists), and column equalities are
// regrouped into equality sets whose pairwise equalities go back into the
// condition.
#include <cstring>

#include "catalog/registry/op_registry.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/cond/cond_int.h"

namespace zv::sql {

namespace {

bool sym_is(const char* s, const char* a, const char* b = nullptr) {
    return s && (!std::strcmp(s, a) || (b && !std::strcmp(s, b)));
}

// One step of a transfer list: the first comparison of cond's AND chain
// that ties an expression not yet listed to a listed one in the direction
// asked for.
bool transfer_step(Expr* e, int direction, List** list) {
    if (!e) return false;
    if (is_and_node(e)) {
        const ExprBool* b = static_cast<const ExprBool*>(static_cast<const void*>(e));
        return transfer_step(as_expr(b->lexpr), direction, list) || transfer_step(as_expr(b->rexpr), direction, list);
    }
    if (!is_a<ExprOp>(e)) return false;
    const ExprOp* o = as_a<ExprOp>(as_node(e));
    if (!o->lexpr || !o->rexpr) return false;
    const bool l_in = member(o->lexpr, *list), r_in = member(o->rexpr, *list);
    if (l_in == r_in) return false;
    const char* s = o->opname;
    // Read from the listed side: l sym r with l listed, or r sym' l.
    const bool add = l_in ? (direction == 0 ? sym_is(s, "=") : direction > 0 ? sym_is(s, "<", "<=") : sym_is(s, ">", ">="))
                          : (direction == 0 ? sym_is(s, "=") : direction > 0 ? sym_is(s, ">", ">=") : sym_is(s, "<", "<="));
    if (!add) return false;
    *list = lappend(*list, l_in ? o->rexpr : o->lexpr);
    return true;
}

// The symbol a constraint is transferred under (weakened to a non-strict
// bound), read from x's side; null when it cannot be read from there (a
// constant on the left of an operator without a commutator).
const char* transfer_symbol(const ExprOp* k, bool const_left) {
    const char* s = k->opname;
    if (sym_is(s, "=")) return "=";
    if (sym_is(s, "<", "<=")) return const_left ? ">=" : "<=";
    if (sym_is(s, ">", ">=")) return const_left ? "<=" : ">=";
    if (!const_left) return s;
    return k->op && k->op->commutator ? k->op->commutator->symbol : nullptr;
}

// Places constraint k on the relation of its tested expression; returns the
// remainder with k added when it has none.
Expr* place_constraint(Query* q, const Relation* scope, Expr* rest, Expr* k, Expr* tested) {
    Relation* rel = cond_relation(q, tested, scope);
    if (!rel) return make_and_expr(rest, k);
    add_rel_cons(q, rel, k);
    return rest;
}

// Transfers an IN list to the expressions found equal to its tested one.
void transfer_in_list(Query* q, const Relation* scope, Expr* rest, ExprIn* in) {
    List* eq = get_transfor_list(rest, 0, as_expr(in->expr));
    for (List* l = eq ? eq->next : nullptr; l; l = l->next) {
        Expr* c = as_expr(lfirst(l));
        Relation* rel = cond_relation(q, c, scope);
        // An IN list is probed by bytes: large objects (handles) get none.
        if (!rel || !c->ttype || c->ttype->is_lob) continue;
        List* values = nullptr;
        bool exact = true;
        for (List* v = in->items; v && exact; v = v->next) {
            Expr* cv = cast_const_exact(as_expr(lfirst(v)), c->ttype);
            exact = cv != nullptr;
            values = lappend(values, cv);
        }
        if (!exact) continue;
        ExprIn* n = make_node<ExprIn>();
        n->ttype = in->ttype;
        n->is_not = in->is_not;
        n->expr = as_node(c);
        n->items = values;
        add_rel_cons(q, rel, as_expr(n));
    }
}

// Transfers "x op k" to the expressions tied to x in rest.
void transfer_op(Query* q, const Relation* scope, Expr* rest, Expr* x, const char* sym, ExprConst* k) {
    const bool eq = sym_is(sym, "="), ge = sym_is(sym, ">="), le = sym_is(sym, "<=");
    const char* by_dir[3] = {sym, eq || ge ? ">=" : nullptr, eq || le ? "<=" : nullptr};
    const int dirs[3] = {0, 1, -1};
    for (int i = 0; i < 3; ++i) {
        if (!by_dir[i]) continue;
        List* l = get_transfor_list(rest, dirs[i], x);
        if (l && l->next) derive_constraints(q, scope, l->next, by_dir[i], k);
    }
}

}  // namespace

bool append_transfor_list(Expr* cond, int direction, List** list) { return transfer_step(cond, direction, list); }

List* get_transfor_list(Expr* cond, int direction, Expr* column) {
    List* l = lappend(nullptr, column);
    while (append_transfor_list(cond, direction, &l)) {
    }
    return l;
}

void push_down_constraint(Query* q, List* columns, const char* symbol, ExprConst* value) {
    derive_constraints(q, nullptr, columns, symbol, value);
}

void derive_constraints(Query* q, const Relation* scope, List* columns, const char* symbol, ExprConst* value) {
    for (List* l = columns; l; l = l->next) {
        Expr* c = as_expr(lfirst(l));
        Relation* rel = cond_relation(q, c, scope);
        if (!rel || !c->ttype) continue;
        const Operator* op = get_operator(symbol, c->ttype, value->ttype);
        if (!op || !op->types[0] || !op->types[1]) continue;
        Expr* k = cast_const_exact(as_expr(value), op->types[1]);
        if (!k) continue;
        ExprOp* n = make_node<ExprOp>();
        n->opname = const_cast<char*>(op->symbol);
        n->ttype = const_cast<TType*>(op->types[2]);
        n->lexpr = as_node(cast_expr(c, op->types[0], -1));
        n->rexpr = as_node(k);
        n->op = const_cast<Operator*>(op);
        add_rel_cons(q, rel, as_expr(n));
    }
}

namespace {

List* find_set(List* sets, Node* a, Node* b) {
    for (List* s = sets; s; s = s->next) {
        List* m = static_cast<List*>(lfirst(s));
        if (member(a, m) || member(b, m)) return s;
    }
    return nullptr;
}

Expr* equal_walk(Expr* e, List** sets) {
    if (!e) return nullptr;
    if (is_and_node(e)) {
        const ExprBool* b = static_cast<const ExprBool*>(static_cast<const void*>(e));
        Expr* l = equal_walk(as_expr(b->lexpr), sets);
        Expr* r = equal_walk(as_expr(b->rexpr), sets);
        return make_and_expr(l, r);
    }
    if (!is_a<ExprOp>(e)) return e;
    const ExprOp* o = as_a<ExprOp>(as_node(e));
    if (!sym_is(o->opname, "=") || !is_a<ExprAttr>(o->lexpr) || !is_a<ExprAttr>(o->rexpr)) return e;
    if (List* cell = find_set(*sets, o->lexpr, o->rexpr)) {
        List* m = static_cast<List*>(lfirst(cell));
        m = lappend(m, member(o->lexpr, m) ? o->rexpr : o->lexpr);
        cell->value = reinterpret_cast<uintptr_t>(m);
    } else {
        *sets = lappend(*sets, lappend(lappend(nullptr, o->lexpr), o->rexpr));
    }
    return nullptr;
}

}  // namespace

Expr* pretreat_equal(Expr* cond, List** sets) { return equal_walk(cond, sets); }

Expr* pretreat_cond_expr(Query* q, Expr* cond) { return treat_cond(q, cond, nullptr); }

Expr* treat_cond(Query* q, Expr* cond, const Relation* scope) {
    if (!cond) return nullptr;
    List* cons = nullptr;
    Expr* rest = split_constraint(cond, &cons);
    if (length(cons) > 1) {
        bool contra = false;
        cons = merge_constraints(cons, &contra);
        if (contra) return as_expr(make_const_bool(0));
    }
    for (List* l = cons; l; l = l->next) {
        Expr* k = as_expr(lfirst(l));
        if (is_a<ExprIn>(k)) {
            ExprIn* in = as_a<ExprIn>(as_node(k));
            rest = place_constraint(q, scope, rest, k, as_expr(in->expr));
            if (rest) transfer_in_list(q, scope, rest, in);
            continue;
        }
        ExprOp* o = as_a<ExprOp>(as_node(k));
        const bool const_left = !is_a<ExprConst>(o->rexpr);
        Expr* x = as_expr(const_left ? o->rexpr : o->lexpr);
        ExprConst* kv = as_a<ExprConst>(const_left ? o->lexpr : o->rexpr);
        rest = place_constraint(q, scope, rest, k, x);
        const char* sym = transfer_symbol(o, const_left);
        if (rest && x && kv && sym) transfer_op(q, scope, rest, x, sym, kv);
    }
    if (rest) {
        List* sets = nullptr;
        rest = pretreat_equal(rest, &sets);
        for (List* s = sets; s; s = s->next) {
            for (List* i = static_cast<List*>(lfirst(s)); i; i = i->next) {
                for (List* j = i->next; j; j = j->next) {
                    Expr* a = as_expr(lfirst(i));
                    Expr* b = as_expr(lfirst(j));
                    // Every written equality is among the pairs; a pair of
                    // types with no equality between them is left out.
                    if (a != b && !get_operator("=", a->ttype, b->ttype)) continue;
                    rest = make_and_expr(rest, as_expr(make_expr_op("=", a, b, nullptr)));
                }
            }
        }
    }
    return rest;
}

}  // namespace zv::sql
