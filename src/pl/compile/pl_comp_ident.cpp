// Identifiers in expressions: a parameter reference names a bound
// parameter of the request, a plain name a variable of the open scopes,
// else a built-in function (with the arguments of a call part that follows
// it). Dotted names (records, packages, sequences, stored routines) come
// with the parts of the language that define them.
#include <cstring>

#include "catalog/registry/mt_registry.h"
#include "exec/eval/param.h"
#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "sql/nodes/node_base.h"

namespace zv::pl {

namespace {

// The request parameter a reference names; -1, with the error recorded,
// when none.
int32_t request_param(Compiler* c, const Ident* id) {
    const int32_t i = find_request_param(c, id);
    if (i >= 0) return i;
    if (!id->name) add_parse_error(ERR_REQ_PARAM_NO, id->param_no);
    else add_parse_error(ERR_REQ_PARAM_NAME, id->name);
    return -1;
}

// Whether the argument is a request parameter bound as a cursor: no
// built-in function takes one, so a call given one is no built-in's.
bool cursor_param(const Compiler* c, Node* a) {
    if (is_a<RParam>(a)) a = as_a<RParam>(a)->value;
    if (!a || !is_a<Ident>(a)) return false;
    const Ident* id = as_a<Ident>(a);
    if (id->kind != IDENT_HOST_PARAM || id->next) return false;
    const int32_t i = find_request_param(const_cast<Compiler*>(c), id);
    return i >= 0 && c->params[i].type_id == type_num(TypeID::RefCur);
}

}  // namespace

int32_t find_request_param(Compiler* c, const Ident* id) {
    if (!id->name) return id->param_no >= 1 && static_cast<uint32_t>(id->param_no) <= c->param_count ? id->param_no - 1 : -1;
    for (uint32_t i = 0; i < c->param_count; ++i)
        if (c->params[i].name && same_name(c->params[i].name, id->name)) return static_cast<int32_t>(i);
    if (!c->param_count || !(c->params[0].flags & exec::PARAM_BY_PLACE)) return -1;
    size_t at = 0;
    while (at < c->placed.size() && !same_name(c->placed[at].c_str(), id->name)) ++at;
    if (at >= c->param_count) return -1;
    if (at == c->placed.size()) c->placed.emplace_back(id->name);
    return static_cast<int32_t>(at);
}

PlDType compile_builtin_call(Compiler* c, Ident* id, const Ident* call, bool* exists) {
    *exists = false;
    std::vector<Operand> ops;
    List* types = nullptr;
    const int32_t at = c->img.count;
    const size_t lcalls = c->lcalls.size();
    for (List* l = call ? call->args : nullptr; l; l = lnext(l))
        if (cursor_param(c, node_of(lfirst(l)))) return {};
    for (List* l = call ? call->args : nullptr; l; l = lnext(l)) {
        Node* a = node_of(lfirst(l));
        if (is_a<RParam>(a) && as_a<RParam>(a)->name) return {};  // built-ins take no named arguments
        ops.push_back(compile_operand(c, a));
        if (!ops.back().type) {
            *exists = true;  // the argument's error is the one to report
            return {};
        }
        types = lappend(types, const_cast<TType*>(ops.back().type.type));
    }
    set_pos(node_of(id));
    const Method* m = get_method(id->name, types);
    const TType* rt = m ? mthd_result_type(m) : nullptr;
    if (!rt) {
        // Not a built-in: its arguments' code goes, calls in them included.
        c->img.count = at;
        c->lcalls.resize(lcalls);
        return {};
    }
    *exists = true;
    // The arguments last to first: each conversion moves those after it.
    for (size_t i = ops.size(); i-- > 0;) {
        std::vector<Operand> one{ops[i]};
        PlDType to;
        to.type = mthd_param_type(m, static_cast<int>(i));
        if (!to.type) to.type = one[0].type.type;
        if (!convert_operands(c, one, to)) return {};
    }
    emit(&c->img, OP_SYS_CALL, SYS_CALL_FUNC, m->number, static_cast<int32_t>(ops.size()), type_num(rt->type_id));
    PlDType d;
    d.type = rt;
    return d;
}

PlDType compile_ident(Compiler* c, Ident* id) {
    set_pos(node_of(id));
    switch (id->kind) {
    case IDENT_HOST_PARAM: {
        if (id->next) {
            add_parse_error(ERR_PARAM_EXPR, text_of(node_of(id)));
            return {};
        }
        const int32_t i = request_param(c, id);
        return i < 0 ? PlDType{} : compile_qry_param(c, static_cast<uint32_t>(i));
    }
    case IDENT_GLOBAL_VAR: return compile_gvar(c, id);
    default: break;
    }
    if (!id->next) {
        if (const VarDef* v = find_var(c, id->name)) {
            PlDType d = var_dtype(v);
            if (!d) return {};  // its declaration failed: recorded there
            emit(&c->img, OP_LOAD_VAR, d.addr);
            return d;
        }
        if (id->kind == IDENT_LOCAL_VAR) {
            add_parse_error(ERR_PARAM_VAR, text_of(node_of(id)));
            return {};
        }
    }
    bool found = false;
    // Inside a method: an attribute of SELF named alone.
    if (const PlDType a = compile_self_attr(c, id, &found); found) return a;
    // A column of a cursor loop's row.
    if (id->next && id->kind == IDENT_NAME) {
        const PlDType d = compile_row_field(c, id, &found);
        if (found) return d;
    }
    // A variable of a package: a plain name inside the package's own code,
    // else package.name or schema.package.name.
    PlDType pv;
    if (find_pack_var(c, id, &pv)) {
        emit(&c->img, OP_LOAD_VAR, pv.addr);
        return pv;
    }
    // A record's field, a collection's element or method, a constructor.
    PlDType member;
    if (compile_comp_ident(c, id, &member)) return member;
    // A routine of the block hides a built-in function; a built-in one
    // hides a stored routine.
    const bool one_name = id->name && id->kind == IDENT_NAME && (!id->next || (id->next->kind == IDENT_CALL && !id->next->next));
    if (one_name && !(id->next && id->next->star)) {
        const PlDType d = compile_local_call(c, id, &found);
        if (found) return d;
        const PlDType b = compile_builtin_call(c, id, id->next, &found);
        if (found) return b;
    } else if (id->name && id->kind == IDENT_NAME && id->next && id->next->kind == IDENT_CALL && !id->next->star) {
        // A part of the value of a routine of the block: f(x).field.
        const PlDType d = compile_local_call(c, id, &found);
        if (found) return d;
    }
    if (compile_stored_constructor(c, id, &member)) return member;
    if (id->kind == IDENT_NAME) {
        const PlDType d = compile_stored_call(c, id, &found);
        if (found) return d;
    }
    set_pos(node_of(id));
    add_parse_error(EXPR_ERR, text_of(node_of(id)));
    return {};
}

}  // namespace zv::pl
