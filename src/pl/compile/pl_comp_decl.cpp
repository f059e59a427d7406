// Declarations and types: resolving type names, declaring variables with
// their initial values, finding a name's declaration, the conversion
// between two types and the store into a variable of a type.
#include <cstring>

#include "exec/eval/param.h"
#include "pl/compile/pl_comp.h"
#include "pl/pl_routine.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_names.h"
#include "sql/nodes/node_base.h"
#include "types/type_conver.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

bool is_null_literal(const Node* n) {
    return is_a<ConstNode>(n) && static_cast<uint32_t>(as_a<ConstNode>(n)->val.type) == TAG_NULL;
}

}  // namespace

PlDType resolve_typenam(Compiler* c, Typenam* t) {
    PlDType d;
    if (t->kind == TYPENAM_TYPE_OF && t->name && !std::strchr(t->name, '.')) {
        // name%TYPE of a variable: its type and modifier.
        if (const VarDef* v = find_var(c, t->name)) {
            d = var_dtype(v);
            d.read_only = false;
            t->ttype = const_cast<TType*>(d.type);
            t->typmod = d.mod;
            return d;
        }
    }
    if (t->kind == TYPENAM_REFCUR) {
        d.type = SysTypeRefCur;
        t->ttype = SysTypeRefCur;
        t->typmod = -1;
        return d;
    }
    bool handled = false;
    d = resolve_comp_typenam(c, t, &handled);
    if (handled) return d;
    if (t->kind != TYPENAM_NAMED && t->kind != TYPENAM_TYPE_OF && !t->ttype) return d;
    Domain dom{};
    const zv::types::DType r = parse_typenam(static_cast<int32_t>(curr_thd()->db_id), t, dom);
    d.type = r.type;
    d.mod = r.type ? r.mod : -1;
    if (d.type && type_num(d.type->type_id) > 46) d.type = nullptr;  // user-defined types come below
    if (!d.type && t->kind == TYPENAM_NAMED) return resolve_stored_comp_typenam(c, t);
    return d;
}

VarDef* find_var(Compiler* c, const char* name) {
    if (!name) return nullptr;
    for (auto s = c->scopes.rbegin(); s != c->scopes.rend(); ++s) {
        for (VarDef* v : s->vars)
            if (same_name(v->name, name)) return v;
    }
    return nullptr;
}

namespace {

// The package variable the first n names stand for. One of a record or
// collection type brings its type into the compile (the descriptor the
// package's own code shares); false when that type cannot be named here.
bool pack_var_of(Compiler* c, const char* const* parts, int32_t n, PlDType* out) {
    PackVarRef r{};
    if (!g_pl_routines.resolve_pack_var || !g_pl_routines.resolve_pack_var(parts, n, &r)) return false;
    const int kind = r.type ? type_num(r.type->type_id) : 0;
    if (kind >= 1001 && kind <= 1006 && !comp_type(c, r.type) && !(r.type->name && pack_comp_type(c, r.type->name)))
        return false;
    out->addr = r.addr;
    out->type = r.type;
    out->mod = r.mod;
    out->read_only = r.read_only;
    out->store = 0;
    return true;
}

}  // namespace

bool find_pack_var(Compiler* c, const Ident* id, PlDType* out) {
    if (!id || !id->name) return false;
    const char* parts[3];
    int32_t n = 0;
    for (const Ident* p = id; p; p = p->next) {
        if (p->kind != IDENT_NAME || !p->name || n == 3) return false;
        parts[n++] = p->name;
    }
    return pack_var_of(c, parts, n, out);
}

bool find_pack_root(Compiler* c, Ident* id, PlDType* out, Ident** rest) {
    const char* parts[3];
    int32_t n = 0;
    for (Ident* p = id; p && p->next && n < 3 && p->kind == IDENT_NAME && p->name; p = p->next) {
        parts[n++] = p->name;
        PlDType d;
        if (!pack_var_of(c, parts, n, &d)) continue;
        if (!comp_type(c, d.type)) return false;
        *out = d;
        *rest = p->next;
        return true;
    }
    return false;
}

PlDType var_dtype(const VarDef* v) {
    PlDType d;
    d.addr = static_cast<int32_t>(v->slot);
    d.type = v->type_name ? v->type_name->ttype : nullptr;
    d.mod = v->type_name && d.type ? v->type_name->typmod : -1;
    d.read_only = v->is_const != 0;
    return d;
}

void compile_vardef(Compiler* c, VarDef* v) {
    set_pos(node_of(v));
    Scope& s = c->scopes.back();
    for (const VarDef* o : s.vars) {
        if (same_name(o->name, v->name)) return add_parse_error(ERR_VAR_DUP, v->name);
    }
    // Registered before its type is known, so that later statements find
    // it without a cascade of errors.
    s.vars.push_back(v);
    const PlDType t = v->type_name ? resolve_typenam(c, v->type_name) : PlDType{};
    if (!t) {
        if (v->type_name) v->type_name->ttype = nullptr;
        return add_parse_error(ERR_VAR_TYPE, v->name);
    }
    v->slot = static_cast<uint32_t>(c->slots++);
    // A record or collection starts empty; one declared := NULL stays NULL.
    const CompType* ct = comp_type(c, t.type);
    if (ct && !(v->init && is_null_literal(v->init))) init_comp_var(c, static_cast<int32_t>(v->slot), ct);
    if (!v->init || is_null_literal(v->init)) return;
    const int32_t first = c->img.count;
    PlDType target = var_dtype(v);
    target.read_only = false;
    if (is_a<ConstNode>(v->init)) {
        if (!compile_const_as(c, as_a<ConstNode>(v->init), target)) return;
    } else {
        const PlDType e = compile_expr(c, v->init);
        if (!e) return;
        if (!compile_convert(c, e, target)) {
            set_pos(node_of(v));
            return add_parse_error(ERR_VAR_INIT, v->name);
        }
    }
    emit_store(c, target);
    add_pos(c, first, node_of(v));
}

const TType* common_type(const TType* a, const TType* b) {
    if (!a || !b) return nullptr;
    if (a->type_id == TypeID::Null) return b;
    if (b->type_id == TypeID::Null) return a;
    return get_common_type(a, b);
}

bool convert_words(const PlDType& from, const PlDType& to, std::vector<uint32_t>* out) {
    if (!from.type || !to.type) return false;
    const TypeID f = from.type->type_id, t = to.type->type_id;
    if (f == TypeID::Null) return true;
    // Objects, records and collections convert to nothing but their own
    // type.
    const auto composite = [](TypeID id) { return type_num(id) >= 1001 && type_num(id) <= 1006; };
    if (composite(f) || composite(t)) return from.type == to.type;
    if (f == t) return true;
    if (!can_convert(from.type, to.type)) return false;
    out->insert(out->end(), {OP_TYPE_CONVERT, static_cast<uint32_t>(type_num(f)), static_cast<uint32_t>(-1),
                             static_cast<uint32_t>(type_num(t)), static_cast<uint32_t>(-1)});
    return true;
}

bool compile_convert(Compiler* c, const PlDType& from, const PlDType& to) {
    std::vector<uint32_t> words;
    if (!convert_words(from, to, &words)) return false;
    for (uint32_t w : words) emit_word(&c->img, w);
    return true;
}

void emit_store(Compiler* c, const PlDType& t) {
    if (t.store == STORE_PARAM) {
        emit(&c->img, OP_SET_PARAM, t.addr, type_num(t.type->type_id));
        return;
    }
    if (t.store == STORE_GVAR) {
        emit(&c->img, OP_STO_GVAR, t.addr);
        return;
    }
    const int id = type_num(t.type->type_id);
    switch (id) {
    case 7: emit(&c->img, OP_STO_N, t.addr, t.mod); return;
    case 30: emit(&c->img, OP_STO_STR, t.addr, t.mod > 0 ? t.mod : 0); return;
    case 33: emit(&c->img, OP_STO_BIN, t.addr); return;
    case 32:
    case 34: emit(&c->img, OP_STO_LOB, t.addr); return;
    default: break;
    }
    // Values of up to 8 bytes held in the cell; GUIDs and the zoned types
    // are held by pointer.
    const bool inline_value = (id >= 2 && id <= 6) || (id >= 8 && id <= 11) || id == 13 || (id >= 15 && id <= 27);
    emit(&c->img, inline_value ? OP_STO : OP_STO_OBJ, t.addr);
}

}  // namespace zv::pl
