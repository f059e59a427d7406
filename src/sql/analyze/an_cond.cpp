/*
 * Analyses conditional expressions by one pattern: parse the operands with parse_expr, find the
 * type they share, convert them to it, then search the query's calls list and append a new node
 * only when no equal one is found. Branches and arguments are converted before the search because
 * the listed nodes hold converted ones. IN departs from this: it may end as folded constants, a
 * probe of constants, a chain of comparisons, or a mix.
 */
#include "sql/analyze/an_cond.h"

#include "catalog/type/cata_type.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_tree.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

const TType* common_of(List* types) {
    const TType* t = get_common_type(types);
    if (!t) rk_throw(LV_ERROR, ERR_CASE_WHEN_TYPE);
    return t;
}

// Null stays null, so a missing ELSE or result needs no test by the caller. With modifier -1 an
// expression already of type t comes back as it is.
Expr* to_type(Expr* e, const TType* t) { return e ? cast_expr(e, t, -1) : nullptr; }

// Equal lengths are settled first, since the loop advances b without testing it. Order counts: (1,
// 2) and (2, 1) differ.
bool lists_same(List* a, List* b) {
    if (length(a) != length(b)) return false;
    for (; a; a = a->next, b = b->next)
        if (!same_operand(as_node(lfirst(a)), as_node(lfirst(b)))) return false;
    return true;
}

}  // namespace

// Works in two passes, because the common type is known only once the results and the ELSE have
// been parsed: the first builds the arms and gathers their types, the second converts the results.
Expr* parse_case_when(Query* q, const CaseNode* c) {
    List* arms = nullptr;
    List* types = nullptr;
    for (List* l = c->arms; l; l = l->next) {
        const WhenNode* w = as_a<WhenNode>(as_node(lfirst(l)));
        Node* cond = w->cond;
        if (c->arg) {
            // A simple CASE compares its operand with each value; WHEN NULL
            // tests for NULL.
            A_Expr* test = make_node<A_Expr>();
            // Decided on the raw literal: a value that turns out NULL only when evaluated is
            // compared with = instead.
            const bool is_null = is_a<ConstNode>(w->cond) &&
                                 static_cast<uint32_t>(as_a<ConstNode>(w->cond)->val.type) == TAG_NULL;
            test->kind = is_null ? AEXPR_ISNULL : AEXPR_OP;
            test->opname = const_cast<char*>(is_null ? nullptr : "=");
            // The arms' tests all point at the one raw operand, which is therefore analysed again
            // for each arm: CASE a WHEN 1 THEN x WHEN 2 THEN y tests a = 1, then a = 2.
            test->lexpr = c->arg;
            test->rexpr = is_null ? nullptr : w->cond;
            cond = as_node(test);
        }
        ExprWhen* arm = make_node<ExprWhen>();
        arm->cond = as_node(parse_expr(q, cond));
        if (!arm->cond || as_expr(arm->cond)->ttype != SysTypeBool) rk_throw(LV_ERROR, ERR_MUST_BOOL);
        Expr* result = w->result ? parse_expr(q, w->result) : nullptr;
        arm->result = as_node(result);
        arm->ttype = result ? result->ttype : SysTypeNull;
        arms = lappend(arms, arm);
        types = lappend(types, arm->ttype);
    }
    Expr* def = c->defresult ? parse_expr(q, c->defresult) : nullptr;
    if (def) types = lappend(types, def->ttype);
    const TType* t = common_of(types);
    for (List* l = arms; l; l = l->next) {
        ExprWhen* arm = as_a<ExprWhen>(as_node(lfirst(l)));
        arm->result = as_node(to_type(as_expr(arm->result), t));
        if (arm->result) arm->ttype = as_expr(arm->result)->ttype;
    }
    for (List* l = q->calls; l; l = l->next) {
        if (!is_a<ExprCase>(lfirst(l))) continue;
        ExprCase* old = as_a<ExprCase>(as_node(lfirst(l)));
        // A CASE with a non-constant ELSE is built anew each time; otherwise the ELSE must be the
        // very same node, or absent in both. Conditions below must also be the same node, while
        // results are compared by same_operand.
        if (length(old->arms) != length(arms) || (def && !is_a<ExprConst>(def)) || old->defresult != as_node(def))
            continue;
        bool same = true;
        for (List* a = old->arms, *b = arms; same && a; a = a->next, b = b->next) {
            const ExprWhen* x = as_a<ExprWhen>(as_node(lfirst(a)));
            const ExprWhen* y = as_a<ExprWhen>(as_node(lfirst(b)));
            same = x->cond == y->cond && same_operand(x->result, y->result);
        }
        if (same) return as_expr(old);
    }
    ExprCase* e = make_node<ExprCase>();
    e->arms = arms;
    e->defresult = as_node(to_type(def, t));
    e->ttype = const_cast<TType*>(t);
    e->typmod = -1;
    q->calls = lappend(q->calls, e);
    return as_expr(e);
}

Expr* parse_nvl(Query* q, const NvlNode* n) {
    Expr* t = parse_expr(q, n->expr);
    Expr* if_null = parse_expr(q, n->if_null);
    Expr* if_notnull = n->if_notnull ? parse_expr(q, n->if_notnull) : nullptr;
    if (!t || !if_null || (n->if_notnull && !if_notnull)) rk_throw(LV_ERROR, ERR_EXPR_KIND);
    const TType* type;
    // NVL2 returns one of its last two arguments, so the tested expression neither affects the
    // type nor is converted. NVL may return the expression itself, so there it takes part in both.
    if (if_notnull) {
        type = common_of(lappend(lappend(nullptr, if_null->ttype), if_notnull->ttype));
        if_null = to_type(if_null, type);
        if_notnull = to_type(if_notnull, type);
    } else {
        type = common_of(lappend(lappend(nullptr, t->ttype), if_null->ttype));
        t = to_type(t, type);
        if_null = to_type(if_null, type);
    }
    for (List* l = q->calls; l; l = l->next) {
        if (!is_a<ExprNvl>(lfirst(l))) continue;
        ExprNvl* old = as_a<ExprNvl>(as_node(lfirst(l)));
        if (same_operand(old->expr, as_node(t)) && same_operand(old->if_null, as_node(if_null)) &&
            same_operand(old->if_notnull, as_node(if_notnull)))
            return as_expr(old);
    }
    ExprNvl* e = make_node<ExprNvl>();
    e->expr = as_node(t);
    e->if_null = as_node(if_null);
    e->if_notnull = as_node(if_notnull);
    e->ttype = const_cast<TType*>(type);
    e->typmod = -1;
    q->calls = lappend(q->calls, e);
    return as_expr(e);
}

Expr* parse_least(Query* q, List* raw_args, bool greatest) {
    List* args = nullptr;
    List* types = nullptr;
    for (List* l = raw_args; l; l = l->next) {
        Expr* a = parse_expr(q, as_node(lfirst(l)));
        if (!a && greatest) rk_throw(LV_ERROR, ERR_GREATEST_ARG);
        if (!a) rk_throw(LV_ERROR, ERR_LEAST_ARG);
        args = lappend(args, a);
        types = lappend(types, a->ttype);
    }
    const TType* t = get_common_type(types);
    if (!t && greatest) rk_throw(LV_ERROR, ERR_GREATEST_TYPE);
    if (!t) rk_throw(LV_ERROR, ERR_LEAST_TYPE);
    // The result is chosen by ordering the values, so a type without a comparison function is
    // refused before a node exists.
    if (!t->cmp) {
        if (greatest) rk_throw(LV_ERROR, ERR_GREATEST_CMP, get_type_full_name(t));
        rk_throw(LV_ERROR, ERR_LEAST_CMP, get_type_full_name(t));
    }
    for (List* l = args; l; l = l->next) l->value = reinterpret_cast<uintptr_t>(to_type(as_expr(lfirst(l)), t));
    const uint32_t tag = greatest ? 231 : 230;
    for (List* l = q->calls; l; l = l->next)
        if (tag_of(lfirst(l)) == tag && lists_same(static_cast<ExprLeast*>(lfirst(l))->args, args))
            return as_expr(lfirst(l));
    ExprLeast* e = make_node<ExprLeast>();
    // GREATEST and LEAST share one struct; the tag, 231 or 230, is what tells them apart, here and
    // in the search above.
    e->type = static_cast<NodeTag>(tag);
    e->args = args;
    e->ttype = const_cast<TType*>(t);
    q->calls = lappend(q->calls, e);
    return as_expr(e);
}

Expr* parse_expr_in(Query* q, const InListNode* in) {
    Expr* x = parse_expr(q, in->expr);
    if (!x) rk_throw(LV_ERROR, ERR_EXPR_KIND);
    List* values = nullptr;
    DType d{x->ttype, x->typmod};
    for (List* l = in->items; l; l = l->next) {
        Expr* v = parse_expr(q, as_node(lfirst(l)));
        if (!v) rk_throw(LV_ERROR, ERR_EXPR_KIND);
        values = lappend(values, v);
        const DType next = get_common_dtype(d, DType{v->ttype, v->typmod});
        // With no common type the search restarts from this value's own type; the loop below then
        // raises the error if an earlier value has nothing in common with the final type.
        d = next.type ? next : DType{v->ttype, v->typmod};
    }
    // A list whose last value has no common type with the rest has no type
    // to compare in.
    for (List* l = values; l; l = l->next)
        if (!get_common_type(as_expr(lfirst(l))->ttype, d.type))
            rk_throw(LV_ERROR, ERR_TYPE_CONVER, get_type_full_name(as_expr(lfirst(l))->ttype), get_type_full_name(d.type));
    // The loop above checked only the values; an operand that cannot be converted is refused
    // inside cast_expr.
    x = cast_expr(x, d.type, d.mod);
    List* consts = nullptr;
    List* cmps = nullptr;
    const char* cmp = in->is_not ? "<>" : "=";
    // 225 is AND and 226 is OR: x NOT IN (1, 2) means x <> 1 AND x <> 2.
    const uint32_t join = in->is_not ? 225 : 226;
    if (is_a<ExprConst>(x)) {
        // A constant operand: each value is compared alone and the
        // comparisons of constants fold, as when the list is written out as
        // its comparisons and read again.
        Expr* r = nullptr;
        for (List* l = values; l; l = l->next) {
            Expr* v = cast_expr(as_expr(lfirst(l)), d.type, d.mod);
            Expr* c = is_a<ExprConst>(v) ? as_expr(compute_const_op(cmp, as_a<ExprConst>(x), as_a<ExprConst>(v), nullptr))
                                         : as_expr(make_expr_op(cmp, x, v, nullptr));
            // The first comparison starts the chain. For 5 IN (5, b), 5 = 5 is computed at once
            // and then joined with the node for 5 = b.
            r = r ? fold_connective(q, join, r, c) : c;
        }
        return r;
    }
    // Constants are probed by their bytes; large objects, whose cells hold
    // handles, take their type's operators.
    for (List* l = values; l; l = l->next) {
        // Converted before the test, since a cast constant is again a constant. For a IN (1, b,
        // 2), 1 and 2 go to consts and a = b goes to cmps.
        Expr* v = cast_expr(as_expr(lfirst(l)), d.type, d.mod);
        if (is_a<ExprConst>(v) && !d.type->is_lob) consts = lappend(consts, v);
        else cmps = lappend(cmps, make_expr_op(cmp, x, v, nullptr));
    }
    Expr* r = nullptr;
    if (consts) {
        for (List* l = q->calls; l && !r; l = l->next) {
            if (!is_a<ExprIn>(lfirst(l))) continue;
            ExprIn* old = as_a<ExprIn>(as_node(lfirst(l)));
            if (old->is_not == in->is_not && same_operand(old->expr, as_node(x)) && lists_same(old->items, consts))
                r = as_expr(old);
        }
        if (!r) {
            ExprIn* e = make_node<ExprIn>();
            e->is_not = in->is_not;
            e->expr = as_node(x);
            e->items = consts;
            e->ttype = SysTypeBool;
            q->calls = lappend(q->calls, e);
            r = as_expr(e);
        }
    }
    // r is null here when no constant was collected, and the first comparison then starts the
    // chain. For a IN (1, b, 2) the outcome is the ExprIn over 1 and 2, OR a = b.
    for (List* l = cmps; l; l = l->next)
        r = r ? as_expr(make_expr_bool(join, r, as_expr(lfirst(l)))) : as_expr(lfirst(l));
    return r;
}

}  // namespace zv::sql
