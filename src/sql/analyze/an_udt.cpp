// Stored object and varray types in SQL. A value of such a type is its
// packed form (types/type_udt.h): a constructor packs its arguments, an
// attribute or an element is read out of the packed bytes, and rows keep
// the bytes as they are. The types have no compare function, so such
// values are stored, read and replaced whole, never compared.
#include "sql/analyze/an_udt.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache/cata_name.h"
#include "catalog/type/cata_udt.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_const.h"
#include "sql/analyze/an_expr.h"
#include "sql/analyze/an_names.h"
#include "sql/analyze/an_tree.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/node_ops.h"
#include "types/type_table.h"
#include "types/type_udt.h"

namespace zv::sql {

using zv::types::as_stored_udt;
using zv::types::UdtAttr;
using zv::types::UdtType;

namespace {

int32_t current_db() { return static_cast<int32_t>(curr_thd()->db_id); }

// Stored types are a session's: a thread without one (an internal analysis)
// knows none.
bool knows_stored_types() { return curr_thd()->session != nullptr; }

// How deep UNDER chains are followed: a chain that loops ends here.
constexpr int MAX_SUPER_DEPTH = 32;

const UdtDecl* object_decl(const char* spec) {
    List* stmts = spec ? parse_str(spec, false, DIALECT_DEFAULT) : nullptr;
    Node* first = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    return first && is_a<UdtDecl>(first) && as_a<UdtDecl>(first)->kind == UDT_OBJECT ? as_a<UdtDecl>(first) : nullptr;
}

// An attribute's type: a built-in one, else a stored type named in the
// declaring type's schema (or the schema the name gives).
bool attr_type(int32_t db, int32_t schema, Typenam* t, UdtAttr* out) {
    if (!t || t->kind != TYPENAM_NAMED || !t->name) return false;
    Domain dom{};
    t->ttype = nullptr;
    const DType d = parse_typenam(db, t, dom);
    if (d.type && type_num(d.type->type_id) < zv::types::UDT_MIN_TYPE_ID) {
        out->type = d.type;
        out->mod = d.mod;
        return true;
    }
    const UdtType* u = zv::catalog::find_udt_type(db, std::strchr(t->name, '.') ? 0 : schema, t->name);
    if (!u) return false;
    out->type = &u->t;
    out->mod = -1;
    return true;
}

bool collect_attrs(int32_t db, int32_t schema, const char* spec, std::vector<UdtAttr>* out, int depth) {
    const UdtDecl* d = object_decl(spec);
    if (!d || depth > MAX_SUPER_DEPTH) return false;
    if (d->super_name) {
        // The super type's attributes come first, as its descriptor has them.
        const UdtType* s = zv::catalog::find_udt_type(db, std::strchr(d->super_name, '.') ? 0 : schema, d->super_name);
        if (!s || s->kind != zv::types::UDT_KIND_OBJECT) return false;
        for (int32_t i = 0; i < s->attr_count; ++i) out->push_back(s->attrs[i]);
    }
    for (const List* l = d->members; l; l = lnext(l)) {
        const Node* n = static_cast<const Node*>(lfirst(l));
        if (!is_a<VarDef>(n)) continue;
        const VarDef* v = as_a<VarDef>(n);
        UdtAttr a{v->name, nullptr, -1};
        if (!attr_type(db, schema, v->type_name, &a)) return false;
        out->push_back(a);
    }
    return !out->empty() && out->size() <= static_cast<size_t>(zv::types::UDT_MAX_MEMBERS);
}

// An argument of a constructor as a value of type t: the same stored type,
// NULL, or a built-in value converted to t. member names the attribute it
// is for, null for a varray's element.
Expr* as_member_value(Expr* e, const TType* t, int32_t mod, const char* member, const char* type_name) {
    if (!e->ttype || e->ttype->type_id == TypeID::Null) return as_expr(make_expr_const(t, mod));
    const bool stored = as_stored_udt(t) || as_stored_udt(e->ttype);
    if ((stored && e->ttype != t) || (!stored && !can_convert(e->ttype, t))) {
        if (!member) rk_throw(LV_ERROR, ERR_ARRAY_CTOR_TYPE, type_name);
        rk_throw(LV_ERROR, ERR_CTOR_ARG_TYPE, type_name, member);
    }
    return stored ? e : cast_expr(e, t, mod);
}

}  // namespace

int32_t object_attrs(int32_t db, int32_t schema, const char* spec, UdtAttr** out) {
    std::vector<UdtAttr> attrs;
    if (!collect_attrs(db, schema, spec, &attrs, 0)) return -1;
    *out = static_cast<UdtAttr*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(attrs.size() * sizeof(UdtAttr))));
    std::memcpy(*out, attrs.data(), attrs.size() * sizeof(UdtAttr));
    return static_cast<int32_t>(attrs.size());
}

const TType* column_udt_type(int32_t db, const Typenam* t) {
    if (!t || t->kind != TYPENAM_NAMED || !t->name || !knows_stored_types()) return nullptr;
    const UdtType* u = zv::catalog::find_udt_type(db, 0, t->name);
    return u ? &u->t : nullptr;
}

Expr* parse_udt_ctor(Query* q, const Ident* chain) {
    const Ident* call = nullptr;
    int parts = 0;
    for (const Ident* p = chain; p; p = p->next) {
        if (p->kind == IDENT_CALL) {
            if (call || p->star) return nullptr;
            call = p;
        } else if (call || !p->name || p->kind != IDENT_NAME || ++parts > 2) {
            return nullptr;
        }
    }
    if (!call || !knows_stored_types()) return nullptr;
    const UdtType* u = zv::catalog::find_udt_type(current_db(), 0, ident2names(chain));
    if (!u) return nullptr;
    const int32_t argc = length(call->args);
    const bool varray = u->kind == zv::types::UDT_KIND_VARRAY;
    if (varray && argc > u->limit) rk_throw(LV_ERROR, ERR_ARRAY_CTOR_COUNT, u->t.name);
    // Declared constructors are the procedural language's: only the one
    // that takes every attribute in order is built in.
    if (!varray && argc != u->attr_count) rk_throw(LV_ERROR, ERR_CTOR_ARG_COUNT, u->t.name);
    List* args = nullptr;
    int32_t i = 0;
    for (List* l = call->args; l; l = l->next, ++i) {
        Node* raw = as_node(lfirst(l));
        if (is_a<RParam>(raw)) {
            if (as_a<RParam>(raw)->name) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
            raw = as_a<RParam>(raw)->value;
        }
        Expr* e = parse_expr(q, raw);
        if (!e) return nullptr;
        if (varray) e = as_member_value(e, u->elem, u->elem_mod, nullptr, u->t.name);
        else e = as_member_value(e, u->attrs[i].type, u->attrs[i].mod, u->attrs[i].name, u->t.name);
        args = lappend(args, e);
    }
    ExprCtor* c = make_node<ExprCtor>();
    c->ttype = const_cast<TType*>(&u->t);
    c->typmod = -1;
    c->count = static_cast<uint32_t>(argc);
    c->args = args;
    c->flag = 1;
    return as_expr(c);
}

Expr* parse_udt_cast(Query* q, const CastNode* c) {
    const TType* t = column_udt_type(current_db(), c->type_name);
    if (!t) return nullptr;
    Expr* e = parse_expr(q, c->expr);
    if (!e || e->ttype == t) return e;
    if (!e->ttype || e->ttype->type_id == TypeID::Null) {
        e->ttype = const_cast<TType*>(t);
        e->typmod = -1;
        return e;
    }
    if (!is_a<ExprParam>(e)) rk_throw(LV_ERROR, ERR_TYPE_CONVER, e->ttype->name, t->name);
    // Each use of a parameter reads its own copy, as other casts do.
    Expr* p = dup_expr(curr_mem(), e);
    p->ttype = const_cast<TType*>(t);
    p->typmod = -1;
    return p;
}

Expr* parse_udt_member(Query* q, Expr* value, const Ident* rest) {
    if (!as_stored_udt(value->ttype)) return nullptr;
    Expr* cur = value;
    for (const Ident* p = rest; p; p = p->next) {
        const UdtType* u = as_stored_udt(cur->ttype);
        const char* tname = cur->ttype ? cur->ttype->name : "";
        if (!u) rk_throw(LV_ERROR, ERR_TYPE_NO_MEMBER, tname, p->name ? p->name : "()");
        if (p->kind == IDENT_NAME && p->name && u->kind == zv::types::UDT_KIND_OBJECT) {
            int32_t n = -1;
            for (int32_t i = 0; i < u->attr_count && n < 0; ++i)
                if (zv::catalog::cata_name_eq(u->attrs[i].name, p->name)) n = i;
            if (n < 0) rk_throw(LV_ERROR, ERR_TYPE_NO_MEMBER, tname, p->name);
            ExprField* f = make_node<ExprField>();
            f->type = static_cast<NodeTag>(240);
            f->base = as_node(cur);
            f->member = n;
            f->ttype = const_cast<TType*>(u->attrs[n].type);
            f->typmod = u->attrs[n].mod;
            cur = as_expr(f);
            continue;
        }
        if (p->kind == IDENT_CALL && !p->star && u->kind == zv::types::UDT_KIND_VARRAY && length(p->args) == 1) {
            Node* raw = as_node(lfirst(p->args));
            if (is_a<RParam>(raw)) raw = as_a<RParam>(raw)->value;
            Expr* index = parse_expr(q, raw);
            if (!index) rk_throw(LV_ERROR, ERR_TYPE_NO_MEMBER, tname, "()");
            ExprElem* x = make_node<ExprElem>();
            x->type = static_cast<NodeTag>(245);
            x->base = as_node(cur);
            x->subscript = as_node(cast_expr(index, SysTypeI4, -1));
            x->ttype = const_cast<TType*>(u->elem);
            x->typmod = u->elem_mod;
            cur = as_expr(x);
            continue;
        }
        rk_throw(LV_ERROR, ERR_TYPE_NO_MEMBER, tname, p->name ? p->name : "()");
    }
    return cur;
}

}  // namespace zv::sql
