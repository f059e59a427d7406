// Building a cached routine: parse the stored CREATE statement, compile its
// routine as the owner would, with the type resolution noting the tables
// that %TYPE names and the compiler noting the routines it calls.
#include "pl/stored/pl_proc_load.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache/cata_name.h"

#include "catalog/auth/auth_load.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_table.h"
#include "pl/compile/pl_compile.h"
#include "pl/run/pl_sql_plan.h"
#include "pl/stored/pl_proc_row.h"
#include "pl/stored/pl_udt.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_ident.h"
#include "sql/analyze/an_names.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/node_ops.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::pl {

namespace {

thread_local ProcUses* t_uses = nullptr;

thread_local std::vector<CompilingUnit> t_compiling;

struct CompilingScope {
    explicit CompilingScope(const CompilingUnit& u) { t_compiling.push_back(u); }
    ~CompilingScope() { t_compiling.pop_back(); }
    CompilingScope(const CompilingScope&) = delete;
    CompilingScope& operator=(const CompilingScope&) = delete;
};

// The tables %TYPE names while a routine compiles.
thread_local std::vector<int32_t> t_type_tables;

ProcDef* parse_definition(const ProcRow& r) {
    List* stmts = parse_str(r.define, false, r.tsql ? DIALECT_TSQL : DIALECT_DEFAULT);
    Node* first = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!first || !is_a<CreProcedureStmt>(first) || !as_a<CreProcedureStmt>(first)->routine)
        rk_throw(LV_ERROR, ERR_PL_COMPILE);
    ProcDef* def = as_a<CreProcedureStmt>(first)->routine;
    // The unit is known by its own name, not by the qualified one written.
    def->name = mc_strdup(curr_mem(), r.name);
    return def;
}

}  // namespace

IdsBack::IdsBack(Thd* t, int32_t to_db, int32_t owner, int32_t owner_schema)
    : thd(t), db(t->db_id), user(t->user_id), schema(t->schema_id) {
    t->db_id = static_cast<uint32_t>(to_db);
    t->user_id = static_cast<uint32_t>(owner);
    t->schema_id = static_cast<uint32_t>(owner_schema);
    load_user_auth_by_id(to_db, owner);
}
IdsBack::~IdsBack() {
    thd->db_id = db;
    thd->user_id = user;
    thd->schema_id = schema;
}

namespace {

void note_table(zv::sql::AnOpenSink* self, Table* t) {
    const CataTable* ct = cata_table(t);
    if (!ct->is_sys && !t->temp_type && t->kind != zv::access::TAB_VIEW)
        note_use(ct->obj.owner_id, static_cast<int32_t>(t->id));
    if (zv::sql::AnOpenSink* o = static_cast<TableUses*>(self)->outer) o->opened(o, t);
}

}  // namespace

TableUses::TableUses() : zv::sql::AnOpenSink{note_table}, outer(zv::sql::an_open_sink) { zv::sql::an_open_sink = this; }
TableUses::~TableUses() { zv::sql::an_open_sink = outer; }

TypeTables::TypeTables() : saved(an_type_tables), saved_list(std::move(t_type_tables)) {
    t_type_tables.clear();
    an_type_tables = &t_type_tables;
}
TypeTables::~TypeTables() {
    an_type_tables = saved;
    t_type_tables = std::move(saved_list);
}

namespace {

struct HeaderPackType {
    int32_t db;
    zv::types::DType d;
};

// A package's type in a header: its shared descriptor, or what its
// declaration's type name resolves to.
void header_pack_type(TypeDef* decl, const TType* shared, void* arg) {
    auto* h = static_cast<HeaderPackType*>(arg);
    if (shared) {
        h->d = zv::types::DType{shared, -1};
    } else if (decl->type_name) {
        Typenam* t = zv::sql::clone_as(curr_mem(), decl->type_name);
        t->ttype = nullptr;
        h->d = header_type(h->db, t);
    }
}

// The package type a name (package.type, or a plain name inside a
// package's own code) stands for; no type when none.
zv::types::DType pack_header_type(int32_t db, const char* name) {
    HeaderPackType h{db, {nullptr, 0}};
    if (!g_pl_routines.resolve_pack_type) return h.d;
    std::vector<std::string> parts(1);
    for (const char* c = name; *c; ++c) {
        if (*c == '.') parts.emplace_back();
        else parts.back() += *c;
    }
    if (parts.size() > 3) return h.d;
    const char* ptrs[3];
    for (size_t i = 0; i < parts.size(); ++i) ptrs[i] = parts[i].c_str();
    g_pl_routines.resolve_pack_type(ptrs, static_cast<int32_t>(parts.size()), header_pack_type, &h);
    return h.d;
}

}  // namespace

namespace {

// A built-in type, a domain or a package's type; no type when none.
zv::types::DType find_header_type(int32_t db, Typenam* t) {
    Domain dom{};
    zv::types::DType d = parse_typenam(db, t, dom);
    if (!d.type && t->kind == TYPENAM_NAMED && t->name) d = pack_header_type(db, t->name);
    return d;
}

}  // namespace

zv::types::DType header_type(int32_t db, Typenam* t) {
    const zv::types::DType d = find_header_type(db, t);
    if (!d.type) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, t->name ? t->name : "");
    return d;
}

namespace {

void name_pack_cursor(zv::sql::nodes::CursorDef*, int32_t, const char* full_name, void* arg) {
    *static_cast<std::string*>(arg) = full_name;
}

// The full name of the package cursor a row type names (package.cursor or
// schema.package.cursor, or inside a package its own cursor's plain
// name); "" when it names none.
std::string pack_cursor_row(const char* name) {
    std::string out;
    std::vector<std::string> parts(1);
    for (const char* c = name; *c; ++c) {
        if (*c == '.') parts.emplace_back();
        else parts.back() += *c;
    }
    if (!g_pl_routines.resolve_pack_cursor || parts.size() > 3) return out;
    const char* ptrs[3];
    for (size_t i = 0; i < parts.size(); ++i) ptrs[i] = parts[i].c_str();
    g_pl_routines.resolve_pack_cursor(ptrs, static_cast<int32_t>(parts.size()), name_pack_cursor, &out);
    return out;
}

// A header type that names a row or a stored type by its full name: the
// compiles that call the routine each take their own type for it.
zv::types::DType named_header_type(int32_t type_id, const std::string& name) {
    auto* t = static_cast<TType*>(mc_alloc0(curr_mem(), sizeof(TType)));
    t->name = mc_strdup(curr_mem(), name.c_str());
    t->type_id = static_cast<TypeID>(type_id);
    t->fix_len = -1;
    return zv::types::DType{t, -1};
}

// A stored object, varray or nested-table type a header names, by its
// SCHEMA.NAME, the type noted as used (so it is not dropped under the
// routine); no type when the name is none.
zv::types::DType stored_header_type(Typenam* t) {
    StoredTypeInfo info{};
    if (t->kind != TYPENAM_NAMED || !t->name || !resolve_stored_type(t->name, &info)) return zv::types::DType{nullptr, 0};
    auto* ref = static_cast<StoredTypeRef*>(mc_alloc0(curr_mem(), sizeof(StoredTypeRef)));
    ref->t.name = mc_strdup(curr_mem(), (std::string(info.schema) + "." + info.name).c_str());
    ref->t.type_id = static_cast<TypeID>(STORED_TYPE_REF);
    ref->t.fix_len = -1;
    ref->id = info.id;
    return zv::types::DType{&ref->t, -1};
}

// A formal's or result's type: a table's row (table%ROWTYPE) is the
// header's row type of that table, named by its schema and name, the
// table noted as used; a package cursor's row the same, named
// SCHEMA.PACKAGE.CURSOR, the package noted as used; a stored type as
// stored_header_type gives it; any other as header_type gives it.
zv::types::DType formal_header_type(int32_t db, Typenam* t) {
    if (t->kind != TYPENAM_ROWTYPE) {
        zv::types::DType d = find_header_type(db, t);
        if (!d.type) d = stored_header_type(t);
        if (!d.type) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, t->name ? t->name : "");
        return d;
    }
    std::string table = t->name ? pack_cursor_row(t->name) : std::string();
    if (table.empty()) {
        std::vector<AnColumn> cols;
        int32_t id = 0;
        if (!t->name || !row_type_columns(db, t->name, &cols, &id))
            rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, t->name ? t->name : "");
        const ObjInfo o = get_obj_info(db, id);
        const char* schema = get_schema_name(db, o.schema_id);
        if (!schema || !o.name) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST, t->name);
        table = std::string(schema) + "." + o.name;
    }
    return named_header_type(TABLE_ROW_TYPE, table);
}

}  // namespace

void read_header(int32_t db, List* args, Typenam* ret_type, RetType* out) {
    if (ret_type) {
        const zv::types::DType d = formal_header_type(db, ret_type);
        out->type = d.type;
        out->mod = d.mod;
    }
    out->arg_count = static_cast<int32_t>(length(args));
    out->args = static_cast<RoutineParam*>(mc_alloc0(curr_mem(), static_cast<uint32_t>((out->arg_count + 1) * sizeof(RoutineParam))));
    int32_t i = 0;
    for (List* l = args; l; l = lnext(l), ++i) {
        auto* a = as_a<FuncArg>(static_cast<Node*>(lfirst(l)));
        const zv::types::DType d = formal_header_type(db, a->type_name);
        out->args[i] = RoutineParam{a->name, d.type, d.mod, a->mode ? a->mode : static_cast<uint32_t>(ARG_IN), a->def};
    }
}

size_t compiling_depth() { return t_compiling.size(); }

const CompilingUnit* compiling_unit(int32_t db, int32_t id, int32_t schema, const char* name) {
    for (auto u = t_compiling.rbegin(); u != t_compiling.rend(); ++u) {
        if (u->db != db) continue;
        if (id ? u->id == id : u->schema == schema && cata_name_eq(u->name, name)) return &*u;
    }
    return nullptr;
}

UsesScope::UsesScope(ProcUses* uses) : saved(t_uses) { t_uses = uses; }
UsesScope::~UsesScope() { t_uses = saved; }

AsOwner::AsOwner(int32_t db, int32_t owner, int32_t schema, ProcUses* uses)
    : back(curr_thd(), db, owner, schema), collect(uses) {}

NamedUses::NamedUses() : saved_seqs(zv::sql::an_seq_uses), saved_views(zv::sql::an_view_uses) {
    zv::sql::an_seq_uses = &ids;
    zv::sql::an_view_uses = &ids;
}
NamedUses::~NamedUses() {
    zv::sql::an_seq_uses = saved_seqs;
    zv::sql::an_view_uses = saved_views;
}

void AsOwner::note_type_tables(int32_t db) const {
    for (int32_t t : t_type_tables) note_use(get_obj_info(db, t).owner_id, t);
    for (int32_t o : named.ids) note_use(get_obj_info(db, o).owner_id, o);
}

void note_use(int32_t owner, int32_t id) {
    if (!t_uses) return;
    for (const ProcUse& u : *t_uses)
        if (u.id == id) return;
    t_uses->push_back(ProcUse{owner, id});
}

namespace {

// Compiles def in the current context as the routine's owner in its
// schema, noting what it uses; raises ERR_PL_COMPILE (its parse errors
// pending) when it does not compile. The thread's ids come back.
Procedure* compile_as_owner(int32_t db, const ProcRow& r, ProcDef* def, ProcUses* uses, RetType* ret) {
    Thd* thd = curr_thd();
    AsOwner as_owner(db, r.owner, r.schema, uses);
    read_header(db, def->args, def->return_type, ret);
    CompilingScope self(CompilingUnit{db, r.id, r.schema, r.owner, r.name, ret->type, ret->mod, ret->args, ret->arg_count});
    clear_parse_errors(thd);
    Procedure* unit = compile_routine(def, nullptr, 0);
    if (thd->err.parse_errors) rk_throw(LV_ERROR, ERR_PL_COMPILE);
    as_owner.note_type_tables(db);
    return unit;
}

}  // namespace

bool check_compile(int32_t db, const ProcRow& r, ProcDef* def, ProcUses* uses) {
    RetType ret;
    return ex_run([&] { compile_as_owner(db, r, def, uses, &ret); }) == 0;
}

StoredProc* build_stored_proc(int32_t db, const ProcRow& r, ProcUses* uses) {
    auto* p = new StoredProc{};
    p->mem = as_ctx(create_link_mem(as_ctx(&cata_mem), false));
    mem_set_name(p->mem, "stored routine");
    RetType ret;
    const int level = ex_run(
        [&] {
            MemSwitch in(p->mem);
            p->def = parse_definition(r);
            p->unit = compile_as_owner(db, r, p->def, uses, &ret);
            p->unit->obj_type = OBJ_PROC;
            p->unit->obj_id = r.id;
        },
        [&](int) {
            destroy_mem(p->mem);
            delete p;
            p = nullptr;
        });
    if (level) return nullptr;
    p->obj.obj_id = r.id;
    p->obj.db_id = db;
    p->obj.schema_id = r.schema;
    p->obj.owner_id = r.owner;
    p->obj.name = p->def->name;
    p->obj.obj_type = OBJ_PROC;
    p->obj.is_sys = r.is_sys;
    p->current_user = p->def->authid == AUTHID_CURRENT_USER;
    p->ret_type = ret.type;
    p->ret_mod = ret.mod;
    p->args = ret.args;
    p->arg_count = ret.arg_count;
    // The header's type: a record type of the compile is gone with it.
    p->unit->ret_type = ret.type;
    p->unit->name = p->def->name;
    p->unit->db_id = static_cast<uint32_t>(db);
    p->unit->schema_id = static_cast<uint32_t>(r.schema);
    p->unit->owner_id = static_cast<uint32_t>(r.owner);
    p->unit->tsql = r.tsql;
    p->unit->valid = 1;
    return p;
}

[[noreturn]] void raise_recorded(const ErrState& err) {
    Thd* thd = curr_thd();
    thd->err.level = err.level;
    thd->err.row = err.row;
    thd->err.code = err.code;
    std::memcpy(thd->err.text, err.text, sizeof err.text);
    rk_raise(LV_RERAISE, NO_ERR);
    // Nothing was recorded above the notice level: the compile failed all
    // the same.
    rk_throw(LV_ERROR, ERR_PL_COMPILE);
}

void free_stored_proc(StoredProc* p) {
    if (p->unit) release_sql_plans(p->unit);
    destroy_mem(p->mem);
    delete p;
}

void reg_proc_uses(int32_t db, int32_t owner, int32_t id, const ProcUses& uses) {
    for (const ProcUse& u : uses) reg_depend(db, u.owner, u.id, owner, id);
}

}  // namespace zv::pl
