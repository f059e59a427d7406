// Stored types: CREATE [OR REPLACE] TYPE ... AS OBJECT, AS TABLE OF and
// AS VARRAY(n) OF, DROP TYPE, and the lookup by which compiled code finds
// such a type. The SYS_TYPES row keeps a collection's element type (a
// built-in one by name and modifier, a stored one by id) and a varray's
// limit, and an object type's declaration and body as text; compiled code
// reads them each time it compiles and records that it depends on the
// type, so that a type in use is not dropped and a replaced one makes its
// users compile again. A type made of other stored types depends on them
// in the same way.
#include "pl/stored/pl_udt.h"

#include <cstring>

#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_synonym.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/type/cata_type.h"
#include "catalog/type/cata_udt.h"
#include "pl/stored/pl_obj_drop.h"
#include "pl/stored/pl_stored.h"
#include "pl/stored/pl_udt_obj.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "sql/analyze/an_names.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/sql_nodes.h"
#include "txn/lock/glock.h"
#include "types/type_udt.h"

namespace zv::pl {

using namespace zv::sql;

namespace {

// The audit action of statements on types.
constexpr int32_t AUDIT_UDT = 29;

const CataTable* udt_table() {
    const Table* t = get_sys_table(0, "SYS_TYPES");
    ZV_ASSERT(t);
    return cata_table(t);
}

// A cursor on the row of id, positioned on it; null when there is none.
CScanPtr udt_cursor(int32_t db, int32_t id, bool update) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, udt_table(), "TYPE_ID", &key, update));
    if (c->begin())
        while (c->next())
            if (get_field_i4(c.get(), "TYPE_ID") == id) return c;
    return nullptr;
}

// What a definition writes, on create and on replace alike.
struct UdtDef {
    int32_t kind;
    const char* elem;  // a built-in element's name
    int32_t elem_mod;
    int32_t limit;
    const char* spec;
    int32_t elem_id;  // a stored element type's id
};

void set_udt_definition(Record* row, const CataTable* t, const UdtDef& d) {
    set_field_str(row, t, "LANGUAGE", "PL/SQL");
    set_field_i4(row, t, "UDT_TYPE", d.kind);
    set_field_str(row, t, "MEMBER_DT", d.elem);
    // A stored element type is kept by its id, which its dependency row
    // names too: its schema.name may not fit MEMBER_DT.
    set_field_i4(row, t, "SUPER_ID", d.elem_id);
    set_field_i4(row, t, "MEMBER_SCALE", d.elem_mod);
    if (d.kind == UDT_VARRAY) set_field_i4(row, t, "MEMBER_NUM", d.limit);
    set_field_clob1(row, t, "SPEC", d.spec);
    set_field_i8(row, t, "CREATE_TIME", sys_time_us.load());
    set_field_bool(row, t, "VALID", true);
    set_field_bool(row, t, "DELETED", false);
}

// The type a DROP names; ERR_TYPE_NO_EXIST_UDT when it is none.

// Closes what uses the type and marks it invalid, so that it compiles
// again against the type's new definition (or fails to).
void retire_type_users(int32_t db, int32_t id) {
    // A type made of this one describes its values with this one's parts.
    forget_udt_type(db, id);
    for (int32_t u : get_depend_list(db, id)) forget_udt_type(db, u);
    close_depend_objs(db, id, true);
    invalidate_depend_objs(db, id);
    undo_reg_open_obj(db, id);
}

// Removes the type's row; false when there is none.
bool delete_udt_row(int32_t db, int32_t id) {
    CScanPtr c = udt_cursor(db, id, true);
    if (!c) return false;
    c->remove();
    return true;
}

// Writes again the dependency rows of type id on the types it is made of
// (its element, or its attributes' and methods' types), which closing it
// as a user of a replaced type deleted: a type is not compiled again as
// code is, so nothing else would write them.
void keep_type_uses(int32_t db, int32_t id) {
    CScanPtr c = udt_cursor(db, id, false);
    if (!c) return;
    const int32_t owner = get_field_i4(c.get(), "USER_ID");
    const int32_t kind = get_field_i4(c.get(), "UDT_TYPE");
    if (kind != UDT_OBJECT) {
        const int32_t elem = cata_test_null(c.get(), "SUPER_ID") ? 0 : get_field_i4(c.get(), "SUPER_ID");
        const ObjInfo e = elem ? get_obj_info(db, elem) : ObjInfo{};
        if (e.obj_type == OBJ_UDT) reg_depend(db, e.owner_id, elem, owner, id);
        return;
    }
    const char* spec = get_field_clob(c.get(), "SPEC");
    List* stmts = spec ? parse_str(spec, false, DIALECT_DEFAULT) : nullptr;
    Node* first = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!first || !is_a<UdtDecl>(first)) return;
    std::vector<DeclType> uses;
    check_object_spec(db, get_field_i4(c.get(), "SCHEMA_ID"), get_field_str(c.get(), "TYPE_NAME"), as_a<UdtDecl>(first),
                      &uses);
    for (const DeclType& u : uses) reg_depend(db, u.owner, u.id, owner, id);
}

}  // namespace

const char* object_spec(int32_t db, int32_t id) {
    CScanPtr c = udt_cursor(db, id, false);
    if (!c || get_field_i4(c.get(), "UDT_TYPE") != UDT_OBJECT) return nullptr;
    return get_field_clob(c.get(), "SPEC");
}

void retire_udt_users(int32_t db, int32_t id) {
    const std::vector<int32_t> users = get_depend_list(db, id);
    retire_type_users(db, id);
    for (int32_t u : users)
        if (get_obj_info(db, u).obj_type == OBJ_UDT) keep_type_uses(db, u);
}

namespace {

constexpr StoredKind UDT_KIND{OBJ_UDT, AOBJ_OBJTYPE, AUDIT_UDT, ERR_TYPE_NO_EXIST_UDT, ERR_TYPE_DEPEND,
                              retire_type_users, delete_udt_row};

}  // namespace

void cre_udt(Node* node) {
    if (is_a<UdtBody>(node)) return cre_udt_body(node);
    auto* s = as_a<UdtDecl>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const DdlName n = ddl_split_name(db, s->name, true);
    const char* name = n.name.c_str();
    ddl_audit(AUDIT_UDT, n.schema, 0, name, AOBJ_OBJTYPE, AUTH_CREATE);
    // A built-in type of that name would hide it from every declaration.
    if (get_sys_type(name)) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, "TYPE");
    const DdlObj old = ddl_schema_obj(db, n.schema, name);
    if (old.id) {
        if (old.type != OBJ_UDT) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, obj_type_name(old.type));
        if (old.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, "UDT", name);
        if (!(s->options & CREATE_REPLACE)) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, "UDT");
        ddl_check_auth(old.id, old.schema, old.owner, AOBJ_OBJTYPE, AUTH_ALTER);
        // Stored values keep the old layout: a type in a column stays.
        if (udt_in_columns(db, old.id)) rk_throw(LV_ERROR, ERR_TYPE_DEPEND, name);
    } else {
        ddl_check_auth(0, n.schema, 0, AOBJ_OBJTYPE, AUTH_CREATE);
    }
    // The stored types it is made of: each holds a dependency row, so that
    // none is dropped under it.
    std::vector<DeclType> uses;
    UdtDef d{static_cast<int32_t>(s->kind), nullptr, -1, static_cast<int32_t>(s->limit), s->source, 0};
    if (s->kind == UDT_OBJECT) {
        check_object_spec(db, n.schema, name, s, &uses);
    } else {
        // The element: a built-in type, resolved as a column's type is, or
        // a stored type, recorded by its id.
        DeclType e;
        if (!resolve_decl_type(db, n.schema, name, false, s->elem, &e))
            rk_throw(LV_ERROR, ERR_ELEM_TYPE, s->elem && s->elem->name ? s->elem->name : "");
        if (s->kind == UDT_VARRAY && (s->limit < 1 || s->limit > static_cast<uint32_t>(zv::types::UDT_MAX_SLOTS)))
            rk_throw(LV_ERROR, ERR_VARRAY_FULL);
        if (e.id) {
            uses.push_back(e);
            d.elem_id = e.id;
        } else {
            d.elem = get_type_full_name(e.type);
            d.elem_mod = e.mod;
        }
    }
    ddl_lock_name(name);
    ddl_make_own_schema(db, n.schema, n.schema_name);
    const CataTable* t = udt_table();
    Record* row = new_cata_row(t);
    set_udt_definition(row, t, d);
    int32_t id = old.id, owner = old.owner;
    if (old.id) {
        retire_udt_users(db, old.id);
        remove_depend(db, old.id);
        CScanPtr c = udt_cursor(db, old.id, true);
        ZV_ASSERT(c);
        if (s->comment) set_field_dbstr(row, t, "COMMENTS", *s->comment ? s->comment : nullptr);
        c->update(row);
    } else {
        const auto user = static_cast<int32_t>(curr_thd()->user_id);
        owner = n.schema == user ? user : get_schema_owner(db, n.schema);
        id = alloc_oid(db);
        const bool is_sys = user < 0;
        set_field_i4(row, t, "DB_ID", db);
        set_field_i4(row, t, "TYPE_ID", id);
        set_field_str(row, t, "TYPE_NAME", name);
        set_field_i4(row, t, "SCHEMA_ID", n.schema);
        set_field_i4(row, t, "USER_ID", owner);
        set_field_bool(row, t, "IS_SYS", is_sys);
        if (s->comment && *s->comment) set_field_dbstr(row, t, "COMMENTS", s->comment);
        insert_table_row(&t->tab, row);
        reg_obj_info(db, owner, n.schema, id, name, OBJ_UDT, is_sys);
    }
    for (const DeclType& u : uses) reg_depend(db, u.owner, u.id, owner, id);
    ddl_end(f);
}

// Code compiled against the type keeps it unless CASCADE says to drop it
// anyway (the users are then invalid).
// A type whose values a table column holds is never dropped: CASCADE would
// leave the column naming no type.
void drop_udt_named(int32_t db, const char* name, bool cascade) {
    const ObjInfo i = named_stored(db, name, OBJ_UDT, ERR_TYPE_NO_EXIST_UDT);
    if (udt_in_columns(db, i.obj_id)) rk_throw(LV_ERROR, ERR_TYPE_DEPEND, name);
    drop_stored_named(db, name, cascade, UDT_KIND);
}

void drop_udt(int32_t db, const ObjInfo& info) { drop_stored(db, info, UDT_KIND); }

bool resolve_stored_type(const char* name, StoredTypeInfo* out) {
    Thd* thd = curr_thd();
    if (!name || !thd->session) return false;
    const auto db = static_cast<int32_t>(thd->db_id);
    const char* dot = std::strchr(name, '.');
    if (dot && std::strchr(dot + 1, '.')) return false;
    ObjInfo i{};
    if (dot) {
        const std::string schema(name, static_cast<size_t>(dot - name));
        const int32_t sid = get_schema_id(db, schema.c_str());
        if (sid < 1) return false;
        i = get_obj_info(db, sid, dot + 1);
    } else {
        i = get_obj_info(db, 0, name);
    }
    if (i.obj_type != OBJ_UDT) return false;
    CScanPtr c = udt_cursor(db, i.obj_id, false);
    if (!c) return false;
    MemCtx* mem = curr_mem();
    const int32_t kind = get_field_i4(c.get(), "UDT_TYPE");
    *out = StoredTypeInfo{};
    out->id = i.obj_id;
    out->kind = kind;
    out->name = mc_strdup(mem, get_field_str(c.get(), "TYPE_NAME"));
    const int32_t schema = get_field_i4(c.get(), "SCHEMA_ID");
    out->schema = get_schema_name(db, schema);
    out->schema_id = schema;
    out->owner = get_field_i4(c.get(), "USER_ID");
    if (kind == UDT_OBJECT) {
        out->spec = get_field_clob(c.get(), "SPEC");
        out->body = get_field_clob(c.get(), "BODY");
        if (!out->spec) return false;
    } else if (kind == UDT_TABLE || kind == UDT_VARRAY) {
        out->limit = kind == UDT_VARRAY ? get_field_i4(c.get(), "MEMBER_NUM") : 0;
        const int32_t elem_id = cata_test_null(c.get(), "SUPER_ID") ? 0 : get_field_i4(c.get(), "SUPER_ID");
        if (elem_id) {
            // A stored element type: by its id, as schema.name for the
            // compiler to resolve in turn.
            const ObjInfo e = get_obj_info(db, elem_id);
            const char* es = e.obj_type == OBJ_UDT ? get_schema_name(db, e.schema_id) : nullptr;
            if (!es || !out->schema) return false;
            out->elem_name = mc_strdup(mem, (std::string(es) + "." + e.name).c_str());
        } else {
            out->elem = get_sys_type(get_field_str(c.get(), "MEMBER_DT"));
            out->elem_mod = get_field_i4(c.get(), "MEMBER_SCALE");
            if (!out->elem) return false;
        }
    } else {
        return false;
    }
    if (!out->schema) return false;
    note_use(i.owner_id, i.obj_id);
    return true;
}

}  // namespace zv::pl
