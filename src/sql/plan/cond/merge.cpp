// Gathering and merging of simple constraints. A constraint is read as
// "x op k" (k the constant; a constant on the left is read through the
// operator's commutator); two constraints on the same x node are merged by
// the table in test_merge_cons, which keeps the tighter bound, turns
// x <= k AND x >= k into x = k, and reports contradictions.
#include <cstring>

#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/cond/cond_int.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

enum Cmp { C_NONE, C_LT, C_LE, C_EQ, C_GT, C_GE };

Cmp cmp_of(const char* s) {
    if (!s) return C_NONE;
    if (!std::strcmp(s, "<")) return C_LT;
    if (!std::strcmp(s, "<=")) return C_LE;
    if (!std::strcmp(s, "=")) return C_EQ;
    if (!std::strcmp(s, ">")) return C_GT;
    if (!std::strcmp(s, ">=")) return C_GE;
    return C_NONE;
}

// x op k of a constraint; false when it has no such reading.
struct Norm {
    Expr* x;
    Cmp op;
    const ExprConst* k;
};
bool normalise(const ExprOp* c, Norm* n) {
    if (is_a<ExprConst>(c->rexpr)) {
        *n = {as_expr(c->lexpr), cmp_of(c->opname), as_a<ExprConst>(c->rexpr)};
    } else if (is_a<ExprConst>(c->lexpr)) {
        if (!c->op || !c->op->commutator) return false;
        *n = {as_expr(c->rexpr), cmp_of(c->op->commutator->symbol), as_a<ExprConst>(c->lexpr)};
    } else {
        return false;
    }
    return n->x && n->op != C_NONE;
}

// The actions of the table: 0 none, 1 keep E, 2 replace E by K, 3 equality,
// -1 contradiction.
constexpr int NONE = 0, KEEP = 1, REPL = 2, EQL = 3, CONTRA = -1;

int rule(Cmp e, Cmp k, int c) {  // c: a compared with b
    const bool lt = c < 0, le = c <= 0, eq = c == 0, gt = c > 0, ge = c >= 0;
    switch (e) {
    case C_LT:
        switch (k) {
        case C_LT: return ge ? REPL : KEEP;
        case C_LE: return gt ? REPL : KEEP;
        case C_EQ: return le ? CONTRA : REPL;
        case C_GT:
        case C_GE: return le ? CONTRA : NONE;
        default: return NONE;
        }
    case C_LE:
        switch (k) {
        case C_LT: return ge ? REPL : KEEP;
        case C_LE: return ge ? REPL : KEEP;
        case C_EQ: return lt ? CONTRA : REPL;
        case C_GT: return le ? CONTRA : NONE;
        case C_GE: return lt ? CONTRA : eq ? EQL : NONE;
        default: return NONE;
        }
    case C_EQ:
        switch (k) {
        case C_LT: return ge ? CONTRA : KEEP;
        case C_LE: return gt ? CONTRA : KEEP;
        case C_EQ: return eq ? KEEP : CONTRA;
        case C_GT: return le ? CONTRA : KEEP;
        case C_GE: return lt ? CONTRA : KEEP;
        default: return NONE;
        }
    case C_GT:
        switch (k) {
        case C_LT:
        case C_LE: return ge ? CONTRA : NONE;
        case C_EQ: return ge ? CONTRA : REPL;
        case C_GT:
        case C_GE: return ge ? KEEP : REPL;
        default: return NONE;
        }
    case C_GE:
        switch (k) {
        case C_LT: return ge ? CONTRA : NONE;
        case C_LE: return gt ? CONTRA : eq ? EQL : NONE;
        case C_EQ: return gt ? CONTRA : REPL;
        case C_GT: return gt ? KEEP : REPL;
        case C_GE: return ge ? KEEP : REPL;
        default: return NONE;
        }
    default: return NONE;
    }
}

// An OR of "col = constant" over one column node as an IN list over it;
// null when the OR has another shape or a constant is not of the column's
// type without a lossy conversion.
Expr* or_as_in_list(Expr* e) {
    Expr* col = nullptr;
    List* values = nullptr;
    for (List* l = or_to_list(e); l; l = l->next) {
        Node* d = static_cast<Node*>(lfirst(l));
        if (!is_a<ExprOp>(d) || std::strcmp(as_a<ExprOp>(d)->opname, "=") != 0) return nullptr;
        const ExprOp* o = as_a<ExprOp>(d);
        Node* c = o->lexpr;
        Node* k = o->rexpr;
        if (is_a<ExprConst>(c)) std::swap(c, k);
        if (!is_a<ExprAttr>(c) || !is_a<ExprConst>(k)) return nullptr;
        if (col && as_expr(c) != col) return nullptr;
        col = as_expr(c);
        // An IN list is probed by bytes: large objects keep their "=".
        if (!col->ttype || col->ttype->is_lob) return nullptr;
        Expr* v = cast_const_exact(as_expr(k), col->ttype);
        if (!v) return nullptr;
        values = lappend(values, v);
    }
    ExprIn* in = make_node<ExprIn>();
    in->ttype = SysTypeBool;
    in->expr = as_node(col);
    in->items = values;
    return as_expr(in);
}

Expr* split_walk(Expr* e, List** out) {
    if (!e) return nullptr;
    if (is_and_node(e)) {
        const ExprBool* b = static_cast<const ExprBool*>(static_cast<const void*>(e));
        Expr* l = split_walk(as_expr(b->lexpr), out);
        Expr* r = split_walk(as_expr(b->rexpr), out);
        return make_and_expr(l, r);
    }
    if ((is_a<ExprOp>(e) && (is_a<ExprConst>(as_a<ExprOp>(as_node(e))->lexpr) ||
                             is_a<ExprConst>(as_a<ExprOp>(as_node(e))->rexpr))) ||
        is_a<ExprIn>(e)) {
        *out = lappend(*out, e);
        return nullptr;
    }
    if (is_or_node(e)) {
        if (Expr* in = or_as_in_list(e)) {
            *out = lappend(*out, in);
            return nullptr;
        }
    }
    return e;
}

}  // namespace

Expr* split_constraint(Expr* cond, List** out) { return split_walk(cond, out); }

int test_merge_cons(ExprOp* first, ExprOp* second) {
    Norm e{}, k{};
    if (!normalise(first, &e) || !normalise(second, &k) || e.x != k.x) return NONE;
    // The constants are compared as values of x's type; a NULL constant or
    // one of another type has no order to go by.
    const TType* t = e.x->ttype;
    if (!t || !t->cmp || var_is_null(&e.k->value) || var_is_null(&k.k->value)) return NONE;
    if (!e.k->ttype || !k.k->ttype || e.k->ttype->type_id != t->type_id || k.k->ttype->type_id != t->type_id)
        return NONE;
    const int c = t->cmp(var_data(&e.k->value), static_cast<int>(var_len(&e.k->value)), var_data(&k.k->value),
                         static_cast<int>(var_len(&k.k->value)));
    return rule(e.op, k.op, c);
}

List* merge_constraints(List* cons, bool* contradiction) {
    *contradiction = false;
    List* out = nullptr;
    for (List* l = cons; l; l = l->next) {
        Node* kn = static_cast<Node*>(lfirst(l));
        if (!is_a<ExprOp>(kn) || !out) {
            out = lappend(out, kn);
            continue;
        }
        ExprOp* k = as_a<ExprOp>(kn);
        bool merged = false;
        for (List* c = out; c && !merged; c = c->next) {
            Node* en = static_cast<Node*>(lfirst(c));
            if (!is_a<ExprOp>(en)) continue;
            ExprOp* e = as_a<ExprOp>(en);
            switch (test_merge_cons(e, k)) {
            case NONE: continue;
            case KEEP: break;
            case REPL: c->value = reinterpret_cast<uintptr_t>(k); break;
            case EQL:
                c->value = reinterpret_cast<uintptr_t>(
                    make_expr_op("=", as_expr(e->lexpr), as_expr(e->rexpr), nullptr));
                break;
            default: *contradiction = true; return nullptr;
            }
            merged = true;
        }
        if (!merged) out = lappend(out, kn);
    }
    return out;
}

void merge_qry_constraints(Query* q) {
    List* cons = nullptr;
    Expr* where = split_constraint(as_expr(q->where), &cons);
    if (!cons) {
        q->where = as_node(where);
        return;
    }
    bool contra = false;
    cons = merge_constraints(cons, &contra);
    if (contra) {
        q->where = as_node(make_const_bool(0));
        return;
    }
    for (List* l = cons; l; l = l->next) where = make_and_expr(where, as_expr(lfirst(l)));
    q->where = as_node(where);
}

}  // namespace zv::sql
