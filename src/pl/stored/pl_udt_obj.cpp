// The declaration of an object type as CREATE TYPE checks it before the
// type is stored: every attribute and parameter type resolves (a built-in
// type, or a stored type looked for in the declaring type's schema), the
// attribute defaults are literals, and the names do not clash. Compiled
// code builds the type again from the stored text each time it uses it,
// so what passes here is what every later compile sees.
#include "pl/stored/pl_udt_obj.h"

#include <cstring>

#include "catalog/cache/cata_name.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_names.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "types/type_udt.h"

namespace zv::pl {

using namespace zv::sql;

namespace {

// A method's parameter and return types, resolved.
struct MethodSig {
    const ProcDecl* d;
    std::vector<DeclType> params;
};

bool same_decl_type(const DeclType& a, const DeclType& b) {
    return a.id ? a.id == b.id : !b.id && a.type && b.type && a.type->type_id == b.type->type_id;
}

void add_use(std::vector<DeclType>* uses, const DeclType& t) {
    if (t.id <= 0) return;
    for (const DeclType& u : *uses)
        if (u.id == t.id) return;
    uses->push_back(t);
}

const char* decl_name(const Node* n) {
    return is_a<VarDef>(n) ? as_a<VarDef>(n)->name : is_a<ProcDecl>(n) ? as_a<ProcDecl>(n)->name : nullptr;
}

// How deep UNDER chains may go: a chain that loops (a replaced super type
// declared under its own subtype) ends here.
constexpr int MAX_SUPER_DEPTH = 32;

// The names a subtype inherits: the attributes and the methods of the
// super type named in d and of its own super types.
struct Inherited {
    std::vector<std::string> attrs;
    std::vector<std::string> methods;
};

const UdtDecl* parse_object_spec(const char* text) {
    List* stmts = text ? parse_str(text, false, DIALECT_DEFAULT) : nullptr;
    Node* first = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    return first && is_a<UdtDecl>(first) && as_a<UdtDecl>(first)->kind == UDT_OBJECT ? as_a<UdtDecl>(first) : nullptr;
}

// Resolves the super type of d (declared in schema), adds its names to
// out and returns it; ERR_SUPER_TYPE when it is no object type.
DeclType read_super(int32_t db, int32_t schema, const char* self, const UdtDecl* d, Inherited* out, int depth) {
    Typenam* t = make_node<Typenam>();
    t->kind = TYPENAM_NAMED;
    t->name = d->super_name;
    t->typmod = -1;
    DeclType s;
    const char* spec = nullptr;
    if (depth < MAX_SUPER_DEPTH && resolve_decl_type(db, schema, self, false, t, &s) && s.id > 0)
        spec = object_spec(db, s.id);
    const UdtDecl* sd = parse_object_spec(spec);
    if (!sd) rk_throw(LV_ERROR, ERR_SUPER_TYPE, d->super_name);
    if (sd->super_name) read_super(db, get_obj_info(db, s.id).schema_id, nullptr, sd, out, depth + 1);
    for (const List* l = sd->members; l; l = lnext(l)) {
        const Node* n = static_cast<const Node*>(lfirst(l));
        if (is_a<VarDef>(n)) out->attrs.emplace_back(as_a<VarDef>(n)->name);
        else if (is_a<ProcDecl>(n)) out->methods.emplace_back(as_a<ProcDecl>(n)->name);
    }
    return s;
}

bool named_in(const std::vector<std::string>& names, const char* name) {
    for (const std::string& n : names)
        if (cata_name_eq(n.c_str(), name)) return true;
    return false;
}

}  // namespace

bool resolve_decl_type(int32_t db, int32_t schema, const char* self, bool allow_self, Typenam* t, DeclType* out) {
    *out = DeclType{};
    if (!t) return false;
    Domain dom{};
    if (t->kind == TYPENAM_NAMED) {
        t->ttype = nullptr;
        const zv::types::DType d = parse_typenam(db, t, dom);
        if (d.type && type_num(d.type->type_id) < zv::types::UDT_MIN_TYPE_ID) {
            out->type = d.type;
            out->mod = d.mod;
            return true;
        }
    } else {
        // Records and collections written in place have no stored form.
        return false;
    }
    if (!t->name) return false;
    const char* dot = std::strchr(t->name, '.');
    int32_t sid = schema;
    const char* name = t->name;
    if (dot) {
        if (std::strchr(dot + 1, '.')) return false;
        const std::string s(t->name, static_cast<size_t>(dot - t->name));
        sid = get_schema_id(db, s.c_str());
        name = dot + 1;
        if (sid < 1) return false;
    }
    if (sid == schema && self && cata_name_eq(name, self)) {
        out->id = SELF_TYPE;
        return allow_self;
    }
    const ObjInfo i = get_obj_info(db, sid, name);
    if (i.obj_type != OBJ_UDT) return false;
    out->id = i.obj_id;
    out->owner = i.owner_id;
    return true;
}

void check_object_spec(int32_t db, int32_t schema, const char* name, const UdtDecl* d, std::vector<DeclType>* uses) {
    // A subtype depends on its super type and inherits its names.
    Inherited inh;
    if (d->super_name) add_use(uses, read_super(db, schema, name, d, &inh, 0));
    std::vector<MethodSig> methods;
    int32_t attrs = 0;
    for (const List* l = d->members; l; l = lnext(l)) {
        const Node* n = static_cast<const Node*>(lfirst(l));
        const char* mname = decl_name(n);
        if (!mname) continue;
        if (is_a<VarDef>(n)) {
            // An attribute is named like nothing else the type declares.
            for (const List* o = d->members; o; o = lnext(o)) {
                const Node* on = static_cast<const Node*>(lfirst(o));
                if (on != n && decl_name(on) && cata_name_eq(decl_name(on), mname))
                    rk_throw(LV_ERROR, ERR_SAME_MEM_VAR_NAME, mname);
            }
            if (named_in(inh.attrs, mname) || named_in(inh.methods, mname)) rk_throw(LV_ERROR, ERR_SAME_MEM_VAR_NAME, mname);
            const VarDef* v = as_a<VarDef>(n);
            DeclType t;
            if (!resolve_decl_type(db, schema, name, false, v->type_name, &t)) rk_throw(LV_ERROR, ERR_MEM_VAR_TYPE, mname);
            if (v->init && !is_a<zv::sql::nodes::ConstNode>(v->init)) rk_throw(LV_ERROR, ERR_MEMBER_DEFAULT);
            add_use(uses, t);
            if (++attrs > zv::types::UDT_MAX_MEMBERS) rk_throw(LV_ERROR, ERR_MEM_VAR_TYPE, mname);
            continue;
        }
        const ProcDecl* p = as_a<ProcDecl>(n);
        MethodSig sig{p, {}};
        for (const List* a = p->args; a; a = lnext(a)) {
            const FuncArg* fa = as_a<FuncArg>(static_cast<Node*>(lfirst(a)));
            DeclType t;
            // A method may take and give its own type.
            if (!resolve_decl_type(db, schema, name, true, fa->type_name, &t))
                rk_throw(LV_ERROR, ERR_PARAM_TYPE, fa->name ? fa->name : mname);
            add_use(uses, t);
            sig.params.push_back(t);
        }
        DeclType r;
        if (p->return_type && !resolve_decl_type(db, schema, name, true, p->return_type, &r))
            rk_throw(LV_ERROR, ERR_RET_TYPE);
        add_use(uses, r);
        methods.push_back(std::move(sig));
    }
    if (attrs == 0 && inh.attrs.empty()) rk_throw(LV_ERROR, ERR_MEM_VAR_TYPE, name);
    for (size_t i = 0; i < methods.size(); ++i) {
        const ProcDecl* f = methods[i].d;
        if (named_in(inh.attrs, f->name)) rk_throw(LV_ERROR, ERR_MEMBER_FUNC_NAME, f->name);
        for (const List* l = d->members; l; l = lnext(l)) {
            const Node* n = static_cast<const Node*>(lfirst(l));
            if (is_a<VarDef>(n) && cata_name_eq(as_a<VarDef>(n)->name, f->name))
                rk_throw(LV_ERROR, ERR_MEMBER_FUNC_NAME, f->name);
        }
        // Overloads differ in kind or in their parameters' types; the
        // return type does not tell them apart.
        for (size_t j = i + 1; j < methods.size(); ++j) {
            const MethodSig& g = methods[j];
            if (!cata_name_eq(g.d->name, f->name) || g.d->member_kind != f->member_kind ||
                g.params.size() != methods[i].params.size())
                continue;
            bool same = true;
            for (size_t k = 0; k < g.params.size() && same; ++k) same = same_decl_type(g.params[k], methods[i].params[k]);
            if (same) rk_throw(LV_ERROR, ERR_MEMBER_FUNC_DUP, g.d->name);
        }
    }
}

}  // namespace zv::pl
