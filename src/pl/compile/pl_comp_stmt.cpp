// Assignment, IF and the CASE statement. An assignment's target is a
// variable of the open scopes, or a bound parameter of the request (which
// the request then sends back as an OUT parameter); a literal value is
// converted to the target's type while compiling.
#include "exec/eval/param.h"
#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "sql/nodes/node_base.h"
#include "types/type_table.h"

namespace zv::pl {

PlDType assign_target(Compiler* c, Ident* t) {
    if (t->next && t->kind == IDENT_NAME) {
        PlDType d;
        if (!find_pack_var(c, t, &d)) {
            add_parse_error(EXPR_ERR, text_of(node_of(t)));
            return {};
        }
        if (d.read_only) {
            add_parse_error(ERR_VAR_READONLY, text_of(node_of(t)));
            return {};
        }
        return d;
    }
    if (t->kind == IDENT_GLOBAL_VAR && !t->next && t->name) {
        // Only the row count is the session's to set; the others report
        // what the server did, and a write to them would be lost.
        if (same_name(t->name, "ROWCOUNT")) {
            PlDType d;
            d.addr = static_cast<int32_t>(GVAR_ROWCOUNT);
            d.type = type_by_id(TypeID::Integer);
            d.store = STORE_GVAR;
            return d;
        }
        for (const char* g : {"ERROR", "FETCH_STATUS", "IDENTITY", "TRANCOUNT"})
            if (same_name(t->name, g)) {
                add_parse_error(ERR_VAR_READONLY, text_of(node_of(t)));
                return {};
            }
    }
    if (t->next || t->kind == IDENT_GLOBAL_VAR) {
        add_parse_error(EXPR_ERR, text_of(node_of(t)));
        return {};
    }
    if (t->kind == IDENT_HOST_PARAM) {
        const int32_t index = find_request_param(c, t);
        if (index < 0) {
            if (!t->name) add_parse_error(ERR_PARAM_NO_UNDEF, t->param_no);
            else add_parse_error(ERR_PARAM_UNDEF, t->name);
            return {};
        }
        ZVParam* p = &c->params[index];
        PlDType d;
        d.addr = index;
        d.type = type_by_id(static_cast<TypeID>(p->type_id));
        d.store = STORE_PARAM;
        if (!d.type) {
            add_parse_error(ERR_CONST_TYPE, "REFCUR");
            return {};
        }
        p->flags |= PARAM_OUT;
        return d;
    }
    const VarDef* v = find_var(c, t->name);
    PlDType d;
    if (v) {
        d = var_dtype(v);
    } else if (!find_pack_var(c, t, &d)) {
        add_parse_error(ERR_VAR_UNDEF, t->name ? t->name : "");
        return {};
    }
    if (d.read_only) {
        add_parse_error(ERR_VAR_READONLY, t->name);
        return {};
    }
    return d;
}

namespace {

// A branch's statements in a scope of their own.
void branch(Compiler* c, List* stmts) {
    ScopeGuard guard(c);
    open_scope(c, reinterpret_cast<const Node*>(stmts), stmts);
    compile_stmts(c, stmts);
}

// A condition with its position entry; its exits taken when it holds go to
// the code that follows.
Exits condition(Compiler* c, Node* cond) {
    const int32_t first = c->img.count;
    Exits exits = compile_cond(c, cond);
    add_pos(c, first, cond);
    return exits;
}

// One conditional arm of IF or CASE: the condition, the statements and the
// jump to the end (its target word appended to ends).
void arm(Compiler* c, Node* cond, List* stmts, std::vector<int32_t>* ends) {
    Exits exits = condition(c, cond);
    patch_true(c, exits, c->img.count);
    branch(c, stmts);
    const int32_t jump = emit(&c->img, OP_GOTO, 0, 0);
    ends->push_back(jump + 1);
    patch_false(c, exits, c->img.count);
}

}  // namespace

void compile_assign(Compiler* c, VarAssign* a) {
    if (compile_comp_assign(c, a)) return;
    const PlDType t = assign_target(c, a->target);
    if (!t) return;
    if (is_a<ConstNode>(a->value)) {
        if (!compile_const_as(c, as_a<ConstNode>(a->value), t)) return;
    } else {
        const PlDType v = compile_expr(c, a->value);
        if (!v) return;
        if (!compile_convert(c, v, t)) {
            set_pos(node_of(a));
            return add_parse_error(ERR_ASSIGN_TYPE);
        }
    }
    emit_store(c, t);
}

void compile_if(Compiler* c, IfElseStmt* s) {
    std::vector<int32_t> ends;
    arm(c, s->cond, s->then_stmts, &ends);
    for (List* l = s->elsifs; l; l = lnext(l)) {
        ElsIfItem* e = as_a<ElsIfItem>(node_of(lfirst(l)));
        arm(c, e->cond, e->stmts, &ends);
    }
    if (s->else_stmts) branch(c, s->else_stmts);
    for (int32_t at : ends) patch(c, at, c->img.count);
}

void compile_case_stmt(Compiler* c, CaseStmt* s) {
    std::vector<int32_t> ends;
    for (List* l = s->whens; l; l = lnext(l)) {
        WhenItem* w = as_a<WhenItem>(node_of(lfirst(l)));
        arm(c, w->cond, w->stmts, &ends);
    }
    if (s->else_stmts) branch(c, s->else_stmts);
    for (int32_t at : ends) patch(c, at, c->img.count);
}

}  // namespace zv::pl
