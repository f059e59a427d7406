// ONLINE and owner changes of a table, each found through the registry
// and rewritten in its rows under the table's exclusive lock.
#include "catalog/table/cata_tab_alter.h"

#include <memory>

#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_login.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "txn/lock/glock.h"

namespace zv::catalog {

namespace {

const CataTable* sys_cata(const char* name) {
    const Table* t = get_sys_table(0, name);
    ZV_ASSERT(t);
    return cata_table(t);
}

// The table's registry entry, locked exclusively, its cached copy closed
// now and on a rollback; refused unless the caller owns it or is the server.
ObjInfo alter_target(int32_t db, const char* name) {
    const ObjInfo info = get_obj_info(db, 0, name);
    if (info.obj_type != OBJ_TABLE) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name ? name : "");
    const uint32_t user = curr_thd()->user_id;
    if (user != static_cast<uint32_t>(-1) && user != static_cast<uint32_t>(info.owner_id))
        rk_throw(LV_ERROR, ERR_NO_AUTH);
    glock(obj_lock_id(db, info.obj_id), LOCK_X, -1);
    undo_reg_open_obj(db, info.obj_id);
    close_cached_obj(db, info.obj_id);
    return info;
}

// Rewrites the first row of table keyed by col = id with set applied.
template <class F>
void rewrite(int32_t db, const char* table, const char* col, int32_t id, F set) {
    const CataTable* t = sys_cata(table);
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, t, col, &key, true));
    if (!c->begin() || !c->next()) return;
    Record* r = new_cata_row(t);
    set(r, t);
    c->update(r);
}

}  // namespace

void set_table_online(int32_t db, const char* name, bool online) {
    const ObjInfo info = alter_target(db, name);
    rewrite(db, "SYS_TABLES", "TABLE_ID", info.obj_id,
            [&](Record* r, const CataTable* t) { set_field_bool(r, t, "ONLINE", online); });
}

void chg_table_owner(int32_t db, const char* name, const char* user) {
    const int32_t owner = get_user_id(db, user);
    if (owner <= 0) rk_throw(LV_ERROR, ERR_USER_NO_EXIST, user);
    // A user's own schema has the user's id; it is made on first use.
    int32_t schema = get_schema_id(db, user);
    if (schema == 0) schema = owner;
    if (!schema_exists(db, schema)) create_schema(db, user, schema, true, false, nullptr);
    const ObjInfo info = alter_target(db, name);
    const ObjInfo there = get_obj_info(db, schema, info.name);
    if (there.obj_id != 0 && there.obj_id != info.obj_id) rk_throw(LV_ERROR, ERR_OWNER_HAS_TAB, user, info.name);
    auto move = [&](Record* r, const CataTable* t) {
        set_field_i4(r, t, "USER_ID", owner);
        set_field_i4(r, t, "SCHEMA_ID", schema);
    };
    rewrite(db, "SYS_TABLES", "TABLE_ID", info.obj_id, move);
    rewrite(db, "SYS_OBJECTS", "OBJ_ID", info.obj_id, move);
    acl_chg_obj_owner(db, info.owner_id, owner, info.obj_id, static_cast<int8_t>(OBJ_TABLE));
}

}  // namespace zv::catalog
