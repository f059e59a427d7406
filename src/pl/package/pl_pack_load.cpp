// Building a package: the header's variables (numbered from 0 in
// order) and member headers, then the body's private variables (numbered
// on), the headers of its routines (each completes the declared member
// with the same name and parameter types, or becomes a private member),
// "$INIT" (the initial values of every variable in order, then the body's
// initialisation section with its handlers), and last every routine's
// code, each compiled as a unit of its own while the package is the
// innermost compile, so that its plain names find the package's variables
// and members. A cursor the header declares by its row type alone gets a
// public member that opens it (PACK_CURSOR_OPENER), whose code the body
// makes from its declaration of the cursor, which must repeat the
// header's. A member that does not compile stays not valid while the
// others compile; a body that fails as a whole (a duplicate variable, a
// declaration of an unsupported kind) leaves the header alone.
#include "pl/package/pl_pack_load.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalog/auth/auth_load.h"
#include "catalog/cache/cata_name.h"
#include "catalog/obj/cata_obj.h"
#include "pl/compile/pl_compile.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::pl {

namespace {

struct CompileEntry {
    PackCompile ctx;
    size_t depth;  // compiling_depth() when it began
};
thread_local std::vector<CompileEntry> t_packs;


template <class T>
T* first_stmt(const char* text) {
    List* stmts = parse_str(text, false, DIALECT_DEFAULT);
    Node* first = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!first || !is_a<T>(first)) rk_throw(LV_ERROR, ERR_PL_COMPILE);
    return as_a<T>(first);
}

// A row type (a table's or a package cursor's) and a stored type are
// made for every header that names them: they are the same type when they
// name the same row or stored type.
bool same_type(const TType* a, const TType* b) {
    if (a == b) return true;
    const auto by_name = [](const TType* t) {
        return t && (type_num(t->type_id) == TABLE_ROW_TYPE || type_num(t->type_id) == STORED_TYPE_REF) && t->name;
    };
    return by_name(a) && by_name(b) && a->type_id == b->type_id && std::strcmp(a->name, b->name) == 0;
}

bool same_types(const RoutineParam* a, const RoutineParam* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (!same_type(a[i].type, b[i].type)) return false;
    return true;
}

// The member with that name and those parameter types among the first n.
PackMember* same_member(StoredPack* p, size_t n, const char* name, const RetType& h) {
    for (size_t i = 0; i < n; ++i) {
        PackMember* m = p->members[i];
        if (cata_name_eq(m->proc.obj.name, name) && m->proc.arg_count == h.arg_count &&
            same_types(m->proc.args, h.args, h.arg_count))
            return m;
    }
    return nullptr;
}

PackMember* new_member(StoredPack* p, const char* name, const RetType& h, uint32_t authid, bool is_private) {
    auto* m = static_cast<PackMember*>(mc_alloc0(p->mem, sizeof(PackMember)));
    m->proc.obj = p->obj;
    m->proc.obj.name = mc_strdup(p->mem, name);
    m->proc.mem = p->mem;
    m->proc.ret_type = h.type;
    m->proc.ret_mod = h.mod;
    m->proc.args = h.args;
    m->proc.arg_count = h.arg_count;
    m->proc.current_user = authid ? authid == AUTHID_CURRENT_USER : p->current_user;
    m->is_private = is_private;
    p->members.push_back(m);
    return m;
}

bool is_composite(const TType* t) {
    const int id = t ? type_num(t->type_id) : 0;
    return id >= 1001 && id <= 1006;
}

void add_var(int32_t db, StoredPack* p, VarDef* v, bool is_private) {
    for (const PackVar& o : p->vars)
        if (cata_name_eq(o.name, v->name)) rk_throw(LV_ERROR, ERR_PACK_VAR_DUP, v->name);
    if (p->vars.size() >= static_cast<size_t>(PACK_MAX_VARS)) rk_throw(LV_ERROR, ERR_PACK_VARS_FULL);
    const zv::types::DType d = header_type(db, v->type_name);
    p->vars.push_back(PackVar{v->name, d.type, d.mod, v->is_const != 0, is_private, v->init, v->type_name, nullptr, false});
}

const char* opener_name(const StoredPack* p, const char* cursor) {
    return mc_strdup(p->mem, (std::string(PACK_CURSOR_OPENER) + cursor).c_str());
}

// The header's cursor, declared by its row type alone, that the body's
// declaration d completes; null when d declares a cursor of its own.
PackCursor* header_only_cursor(StoredPack* p, const CursorDef* d) {
    for (PackCursor& k : p->cursors)
        if (k.header && k.decl == k.header && cata_name_eq(k.name, d->name)) return &k;
    return nullptr;
}

// The body's declaration of a cursor the header declares by its row type
// must repeat the parameters (names and types) and the row type, and give
// the query.
void complete_cursor(int32_t db, PackCursor* k, CursorDef* d) {
    RetType h, b;
    read_header(db, k->header->params, k->header->return_type, &h);
    bool same = d->query && d->return_type && h.arg_count == static_cast<int32_t>(length(d->params));
    if (same) {
        read_header(db, d->params, d->return_type, &b);
        same = same_type(h.type, b.type) && same_types(h.args, b.args, h.arg_count);
        for (int32_t i = 0; same && i < h.arg_count; ++i) same = cata_name_eq(h.args[i].name, b.args[i].name);
    }
    if (!same) rk_throw(LV_ERROR, ERR_CURSOR_DEF, d->name);
    k->decl = d;
}

// A cursor, and the variable that holds each session's open one under the
// cursor's name (the names of variables and cursors are one set). One the
// header declares by its row type alone gets its opener member.
void add_cursor(int32_t db, StoredPack* p, CursorDef* d, bool is_private) {
    if (is_private) {
        if (PackCursor* k = header_only_cursor(p, d)) return complete_cursor(db, k, d);
        if (!d->query) rk_throw(LV_ERROR, ERR_CURSOR_DEF, d->name);
    }
    for (const PackVar& o : p->vars)
        if (cata_name_eq(o.name, d->name)) rk_throw(LV_ERROR, ERR_PACK_VAR_DUP, d->name);
    if (p->vars.size() >= static_cast<size_t>(PACK_MAX_VARS)) rk_throw(LV_ERROR, ERR_PACK_VARS_FULL);
    CursorDef* header = d->query ? nullptr : d;
    p->cursors.push_back(PackCursor{d->name, d, static_cast<int32_t>(p->vars.size()), is_private, header});
    p->vars.push_back(PackVar{d->name, SysTypeRefCur, -1, false, is_private, nullptr, nullptr, nullptr, true});
    if (!header) return;
    RetType h;
    read_header(db, d->params, nullptr, &h);
    new_member(p, opener_name(p, d->name), h, 0, false);
}

// The opener of a cursor the body completes: OPEN c(its parameters).
ProcDef* opener_def(const StoredPack* p, const PackCursor& k) {
    auto* open = make_node<OpenCursorStmt>();
    open->name = const_cast<char*>(k.name);
    auto* def = make_node<ProcDef>();
    def->name = const_cast<char*>(opener_name(p, k.name));
    for (List* l = k.decl->params; l; l = lnext(l)) {
        FuncArg* a = zv::sql::clone_as(p->mem, as_a<FuncArg>(static_cast<Node*>(lfirst(l))));
        def->args = lappend(def->args, a);
        Ident* arg = make_node<Ident>();
        arg->kind = IDENT_NAME;
        arg->name = a->name;
        open->args = lappend(open->args, arg);
    }
    def->stmts = lappend(nullptr, open);
    return def;
}

Procedure* compile_member(StoredPack* p, ProcDef* def, const char* name, const TType* ret, bool init);

// Writes the names of the package's earlier types package.name inside t.
void qualify_type_names(StoredPack* p, Typenam* t) {
    if (!t) return;
    if (t->kind == TYPENAM_NAMED && t->name && !std::strchr(t->name, '.')) {
        for (const PackType& o : p->types)
            if (cata_name_eq(o.name, t->name)) {
                t->name = mc_strdup(p->mem, (std::string(p->obj.name) + "." + t->name).c_str());
                break;
            }
    }
    for (List* l = t->members; l; l = lnext(l)) qualify_type_names(p, as_a<VarDef>(static_cast<Node*>(lfirst(l)))->type_name);
    qualify_type_names(p, t->elem);
    qualify_type_names(p, t->index);
}

void add_type(StoredPack* p, TypeDef* t, bool is_private) {
    for (const PackType& o : p->types)
        if (cata_name_eq(o.name, t->name)) rk_throw(LV_ERROR, ERR_VAR_DUP, t->name);
    if (!t->type_name) rk_throw(LV_ERROR, ERR_VAR_TYPE, t->name);
    qualify_type_names(p, t->type_name);
    TType* shared = nullptr;
    const int32_t k = t->type_name->kind;
    if (k == TYPENAM_RECORD || k == TYPENAM_VARRAY || k == TYPENAM_TABLE || k == TYPENAM_INDEX_BY ||
        k == TYPENAM_ROWTYPE) {
        shared = static_cast<TType*>(mc_alloc0(p->mem, sizeof(TType)));
        shared->name = mc_strdup(p->mem, (std::string(p->obj.name) + "." + t->name).c_str());
        shared->type_id = static_cast<TypeID>(k == TYPENAM_ROWTYPE ? static_cast<int32_t>(TYPENAM_RECORD) : k);
        shared->fix_len = -1;
    }
    p->types.push_back(PackType{t->name, t, shared, is_private});
}

void add_exception(StoredPack* p, const ExceptionDef* e, bool is_private) {
    if (e->code >= 0 && e->code <= 50000) rk_throw(LV_ERROR, ERR_EXC_NO_LOW, 50000);
    if (get_sys_err_info(e->name)) rk_throw(LV_ERROR, ERR_EXC_SYSTEM, e->name);
    for (const PackExc& o : p->excs) {
        if (cata_name_eq(o.name, e->name)) rk_throw(LV_ERROR, ERR_EXC_DUP, e->name);
        if (e->code >= 0 && o.id == e->code) rk_throw(LV_ERROR, ERR_EXC_NO_DUP, e->code);
    }
    if (p->excs.size() >= static_cast<size_t>(PACK_MAX_EXCS)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const int32_t id = e->code >= 0 ? e->code
                                    : PACK_EXC_BASE + p->obj.obj_id * PACK_MAX_EXCS + static_cast<int32_t>(p->excs.size());
    p->excs.push_back(PackExc{e->name, id, is_private});
}

// Resolves every type the package declares, and checks the query of every
// cursor, by compiling a routine with a variable of each type and a copy
// of each cursor; raises when one does not compile.
void check_types(StoredPack* p) {
    if (p->types.empty() && p->cursors.empty()) return;
    auto* def = make_node<ProcDef>();
    def->name = const_cast<char*>("$TYPES");
    int n = 0;
    const auto declare = [&](int32_t kind, const char* name) {
        auto* tn = make_node<Typenam>();
        tn->kind = kind;
        tn->name = const_cast<char*>(name);
        tn->typmod = -1;
        auto* v = make_node<VarDef>();
        v->name = mc_strdup(p->mem, ("$" + std::to_string(n++)).c_str());
        v->type_name = tn;
        def->decls = lappend(def->decls, v);
    };
    for (const PackType& t : p->types) declare(TYPENAM_NAMED, t.name);
    // A cursor known by its row type alone: a variable of its row type
    // checks its parameters and that type.
    for (const PackCursor& k : p->cursors) {
        if (k.decl->query) def->decls = lappend(def->decls, zv::sql::clone_as(curr_mem(), k.decl));
        else declare(TYPENAM_ROWTYPE, k.name);
    }
    compile_member(p, def, "$TYPES", nullptr, false);
}

void read_spec(int32_t db, StoredPack* p, PackDecl* spec) {
    // The installed packages belong to the administrator: run as their
    // owner they would lend its rights to every caller. They run with the
    // caller's, also where a catalog made earlier keeps a text without the
    // clause.
    p->current_user = spec->authid == AUTHID_CURRENT_USER || p->obj.is_sys;
    for (List* l = spec->items; l; l = lnext(l)) {
        Node* n = static_cast<Node*>(lfirst(l));
        if (is_a<VarDef>(n)) {
            add_var(db, p, as_a<VarDef>(n), false);
        } else if (is_a<ProcDecl>(n)) {
            ProcDecl* d = as_a<ProcDecl>(n);
            RetType h;
            read_header(db, d->args, d->return_type, &h);
            if (same_member(p, p->members.size(), d->name, h)) rk_throw(LV_ERROR, ERR_PACK_PROC_DUP, d->name);
            new_member(p, d->name, h, d->authid, false);
        } else if (is_a<TypeDef>(n)) {
            add_type(p, as_a<TypeDef>(n), false);
        } else if (is_a<ExceptionDef>(n)) {
            add_exception(p, as_a<ExceptionDef>(n), false);
        } else if (is_a<CursorDef>(n)) {
            add_cursor(db, p, as_a<CursorDef>(n), false);
        } else {
            rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        }
    }
}

Ident* name_ident(const char* name) {
    auto* id = make_node<Ident>();
    id->kind = IDENT_NAME;
    id->name = const_cast<char*>(name);
    return id;
}

// "$INIT": the initial values of the variables in declaration order, then
// the initialisation section; null when there is nothing to run. A record
// or collection without an initial value starts as an empty one: a local
// of its type, made as every such local is made, copied into it.
ProcDef* init_routine(const StoredPack* p, const PackBody* b) {
    List* stmts = nullptr;
    List* decls = nullptr;
    int n = 0;
    for (const PackVar& v : p->vars) {
        Node* value = v.init;
        if (!value && is_composite(v.type)) {
            auto* empty = make_node<VarDef>();
            empty->name = mc_strdup(curr_mem(), ("$EMPTY" + std::to_string(n++)).c_str());
            empty->type_name = zv::sql::clone_as(curr_mem(), v.type_name);
            empty->type_name->ttype = nullptr;
            decls = lappend(decls, empty);
            value = reinterpret_cast<Node*>(name_ident(empty->name));
        }
        if (!value) continue;
        auto* a = make_node<VarAssign>();
        a->target = name_ident(v.name);
        a->value = value;
        stmts = lappend(stmts, a);
    }
    for (List* l = b ? b->init_stmts : nullptr; l; l = lnext(l)) stmts = lappend(stmts, lfirst(l));
    if (!stmts) return nullptr;
    auto* def = make_node<ProcDef>();
    def->name = const_cast<char*>("$INIT");
    def->decls = decls;
    def->stmts = stmts;
    def->handlers = b ? b->handlers : nullptr;
    return def;
}

// Compiles def as code of the package; null, the error recorded, when it
// does not compile.
Procedure* compile_member(StoredPack* p, ProcDef* def, const char* name, const TType* ret, bool init) {
    Thd* thd = curr_thd();
    PackScope in(p);
    t_packs.back().ctx.initialising = init;
    clear_parse_errors(thd);
    Procedure* unit = compile_routine(def, nullptr, 0);
    if (thd->err.parse_errors) rk_throw(LV_ERROR, ERR_PL_COMPILE);
    unit->name = name;
    if (!unit->ret_type) unit->ret_type = ret;
    unit->db_id = static_cast<uint32_t>(p->obj.db_id);
    unit->schema_id = static_cast<uint32_t>(p->obj.schema_id);
    unit->owner_id = static_cast<uint32_t>(p->obj.owner_id);
    unit->obj_type = zv::catalog::OBJ_PACKAGE;
    unit->obj_id = p->obj.obj_id;
    unit->valid = 1;
    return unit;
}

void note_error(ErrState* out) {
    if (out && !out->level) *out = curr_thd()->err;
}

// The body's declarations and routines; raises for a failure of the body
// as a whole, keeps going past a member that does not compile.
void read_body(int32_t db, StoredPack* p, PackBody* b, ErrState* body_err) {
    for (List* l = b->decls; l; l = lnext(l)) {
        Node* n = static_cast<Node*>(lfirst(l));
        if (is_a<VarDef>(n)) add_var(db, p, as_a<VarDef>(n), true);
        else if (is_a<VarDefStmt>(n))
            for (List* v = as_a<VarDefStmt>(n)->vars; v; v = lnext(v)) add_var(db, p, as_a<VarDef>(static_cast<Node*>(lfirst(v))), true);
        else if (is_a<TypeDef>(n)) add_type(p, as_a<TypeDef>(n), true);
        else if (is_a<ExceptionDef>(n)) add_exception(p, as_a<ExceptionDef>(n), true);
        else if (is_a<CursorDef>(n)) add_cursor(db, p, as_a<CursorDef>(n), true);
        else rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    check_types(p);
    // Every routine's header first: a routine may call one defined after it.
    const size_t declared = p->members.size();
    std::vector<std::pair<ProcDef*, PackMember*>> defs;
    for (List* l = b->routines; l; l = lnext(l)) {
        ProcDef* def = as_a<ProcDef>(static_cast<Node*>(lfirst(l)));
        RetType h;
        read_header(db, def->args, def->return_type, &h);
        PackMember* m = same_member(p, declared, def->name, h);
        if (m) {
            for (const auto& d : defs)
                if (d.second == m) rk_throw(LV_ERROR, ERR_PACK_PROC_DUP, def->name);
        } else {
            if (same_member(p, p->members.size(), def->name, h)) rk_throw(LV_ERROR, ERR_PACK_PROC_DUP, def->name);
            m = new_member(p, def->name, h, def->authid, true);
        }
        m->proc.def = def;
        defs.emplace_back(def, m);
    }
    // The openers of the header's cursors the body completes.
    for (const PackCursor& k : p->cursors) {
        if (!k.header || k.decl == k.header) continue;
        ProcDef* def = opener_def(p, k);
        PackMember* m = nullptr;
        for (size_t i = 0; i < declared && !m; ++i)
            if (cata_name_eq(p->members[i]->proc.obj.name, def->name)) m = p->members[i];
        ZV_ASSERT(m);
        m->proc.def = def;
        defs.emplace_back(def, m);
    }
    if (ProcDef* init = init_routine(p, b)) p->init = compile_member(p, init, "$INIT", nullptr, true);
    bool ok = true;
    for (const auto& dm : defs) {
        ProcDef* def = dm.first;
        auto* m = dm.second;
        const int level = ex_run([&] {
            m->proc.unit = compile_member(p, def, m->proc.obj.name, m->proc.ret_type, false);
            // Its rights are the member's (its header's clause, else the
            // package's), also when other code calls it.
            m->proc.unit->current_user = m->proc.current_user;
        });
        if (level) {
            ok = false;
            note_error(body_err);
        }
    }
    p->body_ok = ok;
}

// Back to the header alone after the body failed as a whole.
void undo_body(StoredPack* p, size_t vars, size_t members, size_t types, size_t excs, size_t cursors) {
    p->vars.resize(vars);
    p->cursors.resize(cursors);
    for (PackCursor& k : p->cursors)
        if (k.header) k.decl = k.header;
    p->types.resize(types);
    p->excs.resize(excs);
    p->members.resize(members);
    for (PackMember* m : p->members) {
        m->proc.unit = nullptr;
        m->proc.def = nullptr;
    }
    p->init = nullptr;
    p->body_ok = false;
}

}  // namespace

PackScope::PackScope(StoredPack* p) { t_packs.push_back(CompileEntry{PackCompile{p, false}, compiling_depth()}); }
PackScope::~PackScope() { t_packs.pop_back(); }

const PackCompile* compiling_pack() {
    if (t_packs.empty() || t_packs.back().depth != compiling_depth()) return nullptr;
    return &t_packs.back().ctx;
}

StoredPack* build_pack(int32_t db, const PackRow& r, ProcUses* uses, ErrState* body_err) {
    auto* p = new StoredPack{};
    p->mem = as_ctx(create_link_mem(as_ctx(&cata_mem), false));
    mem_set_name(p->mem, "package");
    const int level = ex_run(
        [&] {
            MemSwitch in(p->mem);
            AsOwner as_owner(db, r.owner, r.schema, uses);
            p->obj.obj_id = r.id;
            p->obj.db_id = db;
            p->obj.schema_id = r.schema;
            p->obj.owner_id = r.owner;
            p->obj.name = mc_strdup(p->mem, r.name);
            p->obj.obj_type = zv::catalog::OBJ_PACKAGE;
            p->obj.is_sys = r.is_sys;
            PackScope names(p);
            read_spec(db, p, first_stmt<PackDecl>(r.spec));
            check_types(p);
            const size_t types = p->types.size(), excs = p->excs.size();
            const size_t vars = p->vars.size(), members = p->members.size(), cursors = p->cursors.size();
            p->has_body = r.body != nullptr;
            if (r.body) {
                const int failed = ex_run([&] { read_body(db, p, first_stmt<PackBody>(r.body), body_err); },
                                          [&](int) { note_error(body_err); });
                if (failed) undo_body(p, vars, members, types, excs, cursors);
            }
            if (!p->init && !p->body_ok) {
                if (ProcDef* init = init_routine(p, nullptr)) p->init = compile_member(p, init, "$INIT", nullptr, true);
            }
            as_owner.note_type_tables(db);
        },
        [&](int) {
            free_pack(p);
            p = nullptr;
        });
    if (level) return nullptr;
    return p;
}

const StoredProc* pack_getter(StoredPack* p, size_t i) {
    PackVar& v = p->vars[i];
    // A query has no value of a cursor, a record or a collection.
    if (v.is_private || v.is_cursor || v.type->type_id == TypeID::RefCur || is_composite(v.type)) return nullptr;
    std::lock_guard<std::mutex> g(p->getter_lock);
    if (v.getter) return v.getter;
    if (!p->getter_mem) {
        p->getter_mem = as_ctx(create_link_mem(as_ctx(&cata_mem), false));
        mem_set_name(p->getter_mem, "package getters");
    }
    MemSwitch in(p->getter_mem);
    auto* ret = make_node<Typenam>();
    ret->kind = TYPENAM_NAMED;
    ret->name = const_cast<char*>(v.type->name);
    ret->ttype = const_cast<TType*>(v.type);
    ret->typmod = v.mod;
    auto* value = make_node<Ident>();
    value->kind = IDENT_NAME;
    value->name = const_cast<char*>(v.name);
    auto* r = make_node<ReturnStmt>();
    r->value = reinterpret_cast<Node*>(value);
    auto* def = make_node<ProcDef>();
    def->name = const_cast<char*>(v.name);
    def->return_type = ret;
    def->stmts = lappend(nullptr, r);
    auto* getter = static_cast<StoredProc*>(mc_alloc0(p->getter_mem, sizeof(StoredProc)));
    getter->obj = p->obj;
    getter->obj.name = v.name;
    getter->mem = p->getter_mem;
    getter->def = def;
    getter->ret_type = v.type;
    getter->ret_mod = v.mod;
    getter->args = static_cast<RoutineParam*>(mc_alloc0(p->getter_mem, sizeof(RoutineParam)));
    getter->current_user = p->current_user;
    getter->unit = compile_member(p, def, v.name, v.type, false);
    v.getter = getter;
    return getter;
}

void free_pack(StoredPack* p) {
    if (p->getter_mem) destroy_mem(p->getter_mem);
    destroy_mem(p->mem);
    delete p;
}

}  // namespace zv::pl
