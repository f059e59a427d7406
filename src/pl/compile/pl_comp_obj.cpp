// Object types in compiled code. A stored object type is built again in
// every compilation that names it, from the text of its declaration and of
// its body: the attributes become the fields of a record type (an object
// value is a record whose fields are laid out in declaration order), and
// each method of the body becomes a routine of the compilation, compiled
// after the routine that uses it and called like a nested routine. Member
// functions, member procedures and constructors take the object as their
// first parameter, SELF: the caller pushes the object the method runs on
// (a constructor's is a new object of NULL attributes) and a constructor
// returns it. Type names in the declaration and the body resolve in the
// type's own schema, whoever compiles.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pl/compile/pl_comp.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_names.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "types/type_table.h"
#include "types/type_udt.h"

namespace zv::pl {

namespace {

using Method = CompType::Method;

// The first statement of a stored text when it is a T; null otherwise.
template <class T>
T* first_stmt_of(const char* text) {
    List* stmts = text ? parse_str(text, false, DIALECT_DEFAULT) : nullptr;
    Node* first = stmts ? node_of(lfirst(stmts)) : nullptr;
    return first && is_a<T>(first) ? as_a<T>(first) : nullptr;
}

// A type name of the declaration, resolved in the type's schema: a
// built-in type as it stands, any other name qualified by the schema
// unless it has one.
PlDType resolve_in_schema(Compiler* c, Typenam* t, const char* schema) {
    if (t->kind == TYPENAM_NAMED && t->name && !std::strchr(t->name, '.')) {
        Domain dom{};
        t->ttype = nullptr;
        const zv::types::DType r = parse_typenam(static_cast<int32_t>(curr_thd()->db_id), t, dom);
        if (r.type && type_num(r.type->type_id) < zv::types::UDT_MIN_TYPE_ID) return PlDType{0, r.type, r.mod};
        t->ttype = nullptr;
        t->name = mc_strdup(curr_mem(), (std::string(schema) + "." + t->name).c_str());
    }
    return resolve_typenam(c, t);
}

// Qualifies the type names of a routine's parameters and result, so that
// the compiler resolves them in the type's schema.
void qualify_header(Compiler* c, List* args, Typenam* ret, const char* schema, bool* ok) {
    for (List* l = args; l; l = lnext(l)) {
        FuncArg* a = as_a<FuncArg>(node_of(lfirst(l)));
        if (!a->type_name || !resolve_in_schema(c, a->type_name, schema)) *ok = false;
    }
    if (ret && !resolve_in_schema(c, ret, schema)) *ok = false;
}

bool same_params(const List* a, const List* b) {
    for (; a && b; a = lnext(a), b = lnext(b)) {
        const Typenam* x = as_a<FuncArg>(node_of(lfirst(a)))->type_name;
        const Typenam* y = as_a<FuncArg>(node_of(lfirst(b)))->type_name;
        if (!x || !y || x->ttype != y->ttype) return false;
    }
    return !a && !b;
}

Typenam* self_typenam(const CompType* ct) {
    Typenam* t = make_node<Typenam>();
    t->kind = TYPENAM_NAMED;
    t->name = const_cast<char*>(ct->t.name);
    t->ttype = const_cast<TType*>(&ct->t);
    t->typmod = -1;
    return t;
}

// Makes the body's definition d the routine of method m: SELF in front of
// its parameters unless static, a constructor returning the type and
// ending by returning SELF.
void bind_definition(Compiler* c, CompType* ct, Method* m, ProcDef* d) {
    m->def = d;
    if (m->kind != MEMBER_STATIC) {
        FuncArg* self = make_node<FuncArg>();
        self->loc = d->loc;
        self->name = mc_strdup(curr_mem(), "SELF");
        // Constructors and member procedures change the object in place.
        const bool changes = m->kind == MEMBER_CONSTRUCTOR || !d->return_type;
        self->mode = changes ? ARG_IN | ARG_OUT : ARG_IN;
        self->type_name = self_typenam(ct);
        d->args = lcons(self, d->args);
    }
    if (m->kind == MEMBER_CONSTRUCTOR) {
        d->return_type = self_typenam(ct);
        d->stmts = lappend(d->stmts, make_node<ReturnStmt>());
    }
    // A member's own AUTHID, else its type's; the owner's rights unless
    // either says the caller's.
    const uint32_t authid = m->decl->authid ? m->decl->authid : ct->authid;
    c->methods.push_back(Compiler::MethodRoutine{d, ct->owner, ct->schema_id, authid != AUTHID_CURRENT_USER});
}

// The body's definitions matched to the declared methods: each definition
// implements one declared method of its name, kind and parameter types.
bool bind_body(Compiler* c, CompType* ct, UdtBody* body, const char* schema) {
    for (List* l = body->routines; l; l = lnext(l)) {
        ProcDef* d = as_a<ProcDef>(node_of(lfirst(l)));
        set_pos(node_of(d));
        bool ok = true;
        qualify_header(c, d->args, d->return_type, schema, &ok);
        if (!ok) {
            add_parse_error(ERR_PARAM_TYPE, d->name ? d->name : "");
            return false;
        }
    }
    // Each definition implements one declared method of its name, kind
    // and parameter types, and no other definition does.
    for (List* l = body->routines; l; l = lnext(l)) {
        const ProcDef* d = as_a<ProcDef>(node_of(lfirst(l)));
        set_pos(node_of(d));
        for (List* o = body->routines; o != l; o = lnext(o)) {
            const ProcDef* e = as_a<ProcDef>(node_of(lfirst(o)));
            if (same_name(e->name, d->name) && e->member_kind == d->member_kind && same_params(e->args, d->args)) {
                add_parse_error(ERR_MEMBER_DEF_DUP, d->name);
                return false;
            }
        }
    }
    std::vector<std::pair<Method*, ProcDef*>> bound;
    for (List* l = body->routines; l; l = lnext(l)) {
        ProcDef* d = as_a<ProcDef>(node_of(lfirst(l)));
        set_pos(node_of(d));
        Method* m = nullptr;
        for (Method& x : ct->methods)
            if (!m && same_name(x.name, d->name) && x.kind == d->member_kind && same_params(x.decl->args, d->args)) m = &x;
        if (!m) {
            add_parse_error(ERR_MEMBER_NOT_DECLARED, d->name ? d->name : "");
            return false;
        }
        bound.emplace_back(m, d);
    }
    for (auto& [m, d] : bound) bind_definition(c, ct, m, d);
    return true;
}

// The method of that name whose kind is in mask and whose parameters the
// argument count fits: the first that takes exactly that many, else the
// first whose defaults cover the rest.
// A subtype's method hides one of its super type only where it takes the
// arguments.
const Method* find_method(const CompType* ct, const char* name, uint32_t mask, int nargs) {
    for (; ct; ct = ct->super) {
        const Method* fit = nullptr;
        for (const Method& m : ct->methods) {
            if (!(m.kind & mask) || !same_name(m.name, name)) continue;
            int n = 0, required = 0;
            for (const List* l = m.decl->args; l; l = lnext(l), ++n)
                if (!as_a<FuncArg>(node_of(lfirst(l)))->def) required = n + 1;
            if (n == nargs) return &m;
            if (!fit && nargs >= required && nargs <= n) fit = &m;
        }
        if (fit) return fit;
    }
    return nullptr;
}

// A call of method m, its SELF (when it takes one) already on the stack.
PlDType call_method(Compiler* c, const Method* m, Ident* call, const Node* at) {
    if (!m->def) {
        // Declared, but the body does not define it (or there is no body).
        add_parse_error(ERR_MEMBER_NOT_DECLARED, m->name);
        return {};
    }
    PlDType ret;
    if (!compile_routine_call(c, m->def, m->kind == MEMBER_STATIC ? 0 : 1, call ? call->args : nullptr, at, &ret))
        return {};
    if (!ret) return PlDType{0, type_of(TypeID::Null)};  // a procedure: its NULL
    ret.addr = 0;
    ret.read_only = false;
    ret.store = 0;
    return ret;
}

constexpr uint32_t KIND_MEMBER_OR_STATIC = MEMBER_MEMBER | MEMBER_STATIC;

}  // namespace

bool build_object_type(Compiler* c, CompType* ct, const StoredTypeInfo& info) {
    const UdtDecl* d = first_stmt_of<UdtDecl>(info.spec);
    if (!d || d->kind != UDT_OBJECT) return false;
    // The type's own name resolves to itself inside its declaration.
    ct->t.name = mc_strdup(curr_mem(), (std::string(info.schema) + "." + info.name).c_str());
    ct->owner = info.owner;
    ct->schema_id = info.schema_id;
    ct->authid = d->authid;
    ct->building = true;
    if (d->super_name) {
        // A subtype's values begin with its super type's attributes, and
        // its super type's methods run on them.
        Typenam* st = make_node<Typenam>();
        st->kind = TYPENAM_NAMED;
        st->name = d->super_name;
        st->typmod = -1;
        const PlDType s = resolve_in_schema(c, st, info.schema);
        const CompType* sup = s ? comp_type(c, s.type) : nullptr;
        if (!sup || type_num(sup->t.type_id) != UDT_OBJECT) {
            add_parse_error(ERR_SUPER_TYPE, d->super_name);
            return false;
        }
        ct->super = sup;
        ct->fields = sup->fields;
    }
    for (List* l = d->members; l; l = lnext(l)) {
        Node* n = node_of(lfirst(l));
        if (is_a<VarDef>(n)) {
            VarDef* v = as_a<VarDef>(n);
            const PlDType t = v->type_name ? resolve_in_schema(c, v->type_name, info.schema) : PlDType{};
            if (!t || &ct->t == t.type) {
                add_parse_error(ERR_MEM_VAR_TYPE, v->name);
                return false;
            }
            ct->fields.push_back(CompType::Field{v->name, t, v->init});
        } else if (is_a<ProcDecl>(n)) {
            ProcDecl* p = as_a<ProcDecl>(n);
            ct->methods.push_back(Method{p->name, p->member_kind, p, nullptr});
        }
    }
    ct->building = false;
    // Method headers may name the type itself, complete now.
    for (Method& m : ct->methods) {
        bool ok = true;
        qualify_header(c, m.decl->args, m.decl->return_type, info.schema, &ok);
        if (!ok) {
            add_parse_error(ERR_PARAM_TYPE, m.name);
            return false;
        }
    }
    if (ct->fields.empty() || ct->fields.size() > static_cast<size_t>(zv::types::UDT_MAX_MEMBERS)) return false;
    UdtBody* body = first_stmt_of<UdtBody>(info.body);
    if (info.body && !body) {
        add_parse_error(ERR_PL_COMPILE);
        return false;
    }
    return !body || bind_body(c, ct, body, info.schema);
}

PlDType compile_obj_method(Compiler* c, const CompType* ct, Ident* part, Ident** next, bool* found) {
    *found = false;
    if (part->kind != IDENT_NAME || !part->name) return {};
    Ident* call = part->next && part->next->kind == IDENT_CALL ? part->next : nullptr;
    const Method* m = find_method(ct, part->name, KIND_MEMBER_OR_STATIC, call ? length(call->args) : 0);
    if (!m) return {};
    *found = true;
    *next = call ? call->next : part->next;
    // A static method does not run on the object.
    if (m->kind == MEMBER_STATIC) emit(&c->img, OP_POP);
    return call_method(c, m, call, node_of(part));
}

PlDType compile_type_call(Compiler* c, const CompType* ct, Ident* id, Ident** next) {
    Ident* part = id->next;
    set_pos(node_of(id));
    if (part && part->kind == IDENT_CALL) {
        // type(args): a declared constructor that takes them, else one
        // value per attribute in order.
        *next = part->next;
        const int n = length(part->args);
        if (const Method* m = find_method(ct, id->name, MEMBER_CONSTRUCTOR, n)) {
            emit(&c->img, OP_NEW_REC, static_cast<int32_t>(ct->fields.size()));
            return call_method(c, m, part, node_of(id));
        }
        if (n != static_cast<int>(ct->fields.size())) {
            add_parse_error(ERR_CTOR_ARG_COUNT, id->name);
            return {};
        }
        int i = 0;
        for (List* l = part->args; l; l = lnext(l), ++i) {
            const CompType::Field& f = ct->fields[static_cast<size_t>(i)];
            Node* arg = node_of(lfirst(l));
            bool ok;
            if (is_a<ConstNode>(arg)) {
                ok = compile_const_as(c, as_a<ConstNode>(arg), f.type);
            } else {
                const PlDType e = compile_expr(c, arg);
                ok = e && compile_convert(c, e, f.type);
            }
            if (!ok) {
                set_pos(arg);
                add_parse_error(ERR_CTOR_ARG_TYPE, id->name, f.name);
                return {};
            }
            check_modifier(c, f.type);
        }
        emit(&c->img, OP_BUILD_REC, n);
        return PlDType{0, &ct->t};
    }
    if (part && part->kind == IDENT_NAME && part->name) {
        // type.method(args): a static method or a constructor.
        Ident* call = part->next && part->next->kind == IDENT_CALL ? part->next : nullptr;
        *next = call ? call->next : part->next;
        const int n = call ? length(call->args) : 0;
        const Method* m = find_method(ct, part->name, MEMBER_CONSTRUCTOR | MEMBER_STATIC, n);
        if (!m) {
            if (find_method(ct, part->name, MEMBER_MEMBER, n)) add_parse_error(ERR_MEMBER_NO_OBJECT, id->name, part->name);
            else add_parse_error(ERR_NO_CTOR, id->name, part->name);
            return {};
        }
        if (m->kind == MEMBER_CONSTRUCTOR) emit(&c->img, OP_NEW_REC, static_cast<int32_t>(ct->fields.size()));
        return call_method(c, m, call, node_of(id));
    }
    add_parse_error(EXPR_ERR, text_of(node_of(id)));
    return {};
}

namespace {

// SELF's type inside a method that runs on an object; null elsewhere.
const CompType* self_type(Compiler* c, PlDType* self) {
    const ProcDef* r = c->routine;
    if (!r || !r->member_kind || r->member_kind == MEMBER_STATIC) return nullptr;
    const VarDef* v = find_var(c, "SELF");
    const CompType* ct = v ? comp_type(c, var_dtype(v).type) : nullptr;
    if (ct) *self = var_dtype(v);
    return ct;
}

// The number of SELF's attribute of that name, or -1.
int32_t self_attr_no(const CompType* ct, const char* name) {
    for (size_t i = 0; i < ct->fields.size(); ++i)
        if (same_name(ct->fields[i].name, name)) return static_cast<int32_t>(i);
    return -1;
}

}  // namespace

PlDType compile_self_attr(Compiler* c, Ident* id, bool* found) {
    *found = false;
    PlDType self;
    const CompType* ct = id->kind == IDENT_NAME && id->name && !id->next ? self_type(c, &self) : nullptr;
    const int32_t i = ct ? self_attr_no(ct, id->name) : -1;
    if (i < 0) return {};
    *found = true;
    emit(&c->img, OP_LOAD_VAR, self.addr);
    emit(&c->img, OP_GET_OBJ_MEMBER, i);
    return ct->fields[static_cast<size_t>(i)].type;
}

bool self_attr_root(Compiler* c, const char* name, PlDType* self) {
    const CompType* ct = name ? self_type(c, self) : nullptr;
    return ct && self_attr_no(ct, name) >= 0;
}

}  // namespace zv::pl
