// Stored collection types: CREATE [OR REPLACE] TYPE ... AS TABLE OF and
// AS VARRAY(n) OF, DROP TYPE, and the lookup by which compiled code finds
// such a type. The SYS_TYPES row keeps the element type's name, modifier
// and the varray's limit; compiled code reads them each time it compiles
// and records that it depends on the type, so that a type in use is not
// dropped and a replaced one makes its users compile again.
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
#include "pl/stored/pl_obj_drop.h"
#include "pl/stored/pl_stored.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "sql/analyze/an_names.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/node_text.h"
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
    const char* elem;
    int32_t elem_mod;
    int32_t limit;
    const char* spec;
};

void set_udt_definition(Record* row, const CataTable* t, const UdtDef& d) {
    set_field_str(row, t, "LANGUAGE", "PL/SQL");
    set_field_i4(row, t, "UDT_TYPE", d.kind);
    set_field_str(row, t, "MEMBER_DT", d.elem);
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

constexpr StoredKind UDT_KIND{OBJ_UDT, AOBJ_OBJTYPE, AUDIT_UDT, ERR_TYPE_NO_EXIST_UDT, ERR_TYPE_DEPEND,
                              retire_type_users, delete_udt_row};

}  // namespace

void cre_udt(Node* node) {
    auto* s = as_a<UdtDecl>(node);
    // Object types, with their attributes and methods, are not built yet.
    if (s->kind != UDT_TABLE && s->kind != UDT_VARRAY) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const DdlName n = ddl_split_name(db, s->name, true);
    const char* name = n.name.c_str();
    ddl_audit(AUDIT_UDT, n.schema, 0, name, AOBJ_OBJTYPE, AUTH_CREATE);
    const DdlObj old = ddl_schema_obj(db, n.schema, name);
    if (old.id) {
        if (old.type != OBJ_UDT) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, obj_type_name(old.type));
        if (old.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, "UDT", name);
        if (!(s->options & CREATE_REPLACE)) rk_throw(LV_ERROR, ERR_OBJ_NAME_USED, name, "UDT");
        ddl_check_auth(old.id, old.schema, old.owner, AOBJ_OBJTYPE, AUTH_ALTER);
    } else {
        ddl_check_auth(0, n.schema, 0, AOBJ_OBJTYPE, AUTH_CREATE);
    }
    // The element: a built-in type, resolved as a column's type is.
    Domain dom{};
    const zv::types::DType e = s->elem ? parse_typenam(db, s->elem, dom) : zv::types::DType{};
    if (!e.type || type_num(e.type->type_id) >= zv::types::UDT_MIN_TYPE_ID) {
        rk_throw(LV_ERROR, ERR_ELEM_TYPE, s->elem && s->elem->name ? s->elem->name : "");
    }
    if (s->kind == UDT_VARRAY && (s->limit < 1 || s->limit > static_cast<uint32_t>(zv::types::UDT_MAX_SLOTS)))
        rk_throw(LV_ERROR, ERR_VARRAY_FULL);
    ddl_lock_name(name);
    ddl_make_own_schema(db, n.schema, n.schema_name);
    const UdtDef d{static_cast<int32_t>(s->kind), get_type_full_name(e.type), e.mod, static_cast<int32_t>(s->limit),
                    stmt_text(node, DIALECT_DEFAULT)};
    const CataTable* t = udt_table();
    Record* row = new_cata_row(t);
    set_udt_definition(row, t, d);
    if (old.id) {
        retire_type_users(db, old.id);
        CScanPtr c = udt_cursor(db, old.id, true);
        ZV_ASSERT(c);
        if (s->comment) set_field_dbstr(row, t, "COMMENTS", *s->comment ? s->comment : nullptr);
        c->update(row);
    } else {
        const auto user = static_cast<int32_t>(curr_thd()->user_id);
        const int32_t owner = n.schema == user ? user : get_schema_owner(db, n.schema);
        const int32_t id = alloc_oid(db);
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
    ddl_end(f);
}

// Code compiled against the type keeps it unless CASCADE says to drop it
// anyway (the users are then invalid).
void drop_udt_named(int32_t db, const char* name, bool cascade) { drop_stored_named(db, name, cascade, UDT_KIND); }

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
    const int32_t kind = get_field_i4(c.get(), "UDT_TYPE");
    const TType* elem = get_sys_type(get_field_str(c.get(), "MEMBER_DT"));
    if ((kind != UDT_TABLE && kind != UDT_VARRAY) || !elem) return false;
    *out = StoredTypeInfo{i.obj_id, kind, elem, get_field_i4(c.get(), "MEMBER_SCALE"),
                          kind == UDT_VARRAY ? get_field_i4(c.get(), "MEMBER_NUM") : 0,
                          mc_strdup(curr_mem(), get_field_str(c.get(), "TYPE_NAME"))};
    note_use(i.owner_id, i.obj_id);
    return true;
}

}  // namespace zv::pl
