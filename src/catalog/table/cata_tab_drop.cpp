// DROP TABLE: the checks by name, then the drop in numbered steps (the
// step hook of cata_store_free.h runs after each, so tests can stop a drop
// anywhere), collecting the stores that the commit frees.
#include "catalog/repl/repl_cata.h"
#include "catalog/table/cata_tab_drop.h"

#include <memory>
#include <vector>

#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/auth/auth_tab_policy.h"
#include "catalog/cache/cata_close.h"
#include "catalog/cons/cata_cons.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/mview/cata_mvlog.h"
#include "catalog/mview/cata_snap.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/index/cata_idx_def.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_synonym.h"
#include "catalog/part/cata_part.h"
#include "catalog/part/cata_part_lob.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/seq/cata_seq.h"
#include "catalog/table/cata_store_free.h"
#include "catalog/table/cata_temp.h"
#include "catalog/trig/cata_trig.h"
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

void step(int n) {
    if (g_drop_step_hook) g_drop_step_hook(n);
}

// Deletes every row of table keyed by TABLE_ID = id, calling each(c) on
// the row first.
template <class F>
void delete_table_rows(int32_t db, const char* table, int32_t id, F each) {
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, sys_cata(table), "TABLE_ID", &key, true));
    if (!c->begin()) return;
    while (c->next()) {
        each(c.get());
        c->remove();
    }
}

}  // namespace

void drop_table(int32_t db, const char* name, int mode) {
    const ObjInfo info = get_obj_info(db, 0, name);
    if (info.obj_type != OBJ_TABLE) rk_throw(LV_ERROR, ERR_TAB_NO_EXIST, name ? name : "");
    if (info.is_sys) rk_throw(LV_ERROR, ERR_SYS_OBJ_CHANGE, "Table", name);
    if (mode < DROP_NO_CHECK) {
        if (!may_drop(db, info.obj_id, info.schema_id, info.owner_id, AOBJ_TABLE)) rk_throw(LV_ERROR, ERR_NO_AUTH);
        // The table's own triggers go with it: they are no users that keep it.
        drop_obj_triggers(db, info.obj_id);
        if (mode == DROP_CHECK_DEPEND) {
            // Asked with the users locked: a routine compiled against the
            // table while this statement waited counts too.
            lock_for_change(db, info.obj_id);
            if (check_depend(db, info.obj_id)) rk_throw(LV_ERROR, ERR_TAB_DEPEND, name);
        }
    }
    drop_table(db, info);
}

void drop_table(int32_t db, const ObjInfo& info) {
    const int32_t id = info.obj_id;
    // The table's users first, then the table (lock_for_change).
    lock_for_change(db, id);
    // Another session's copy of a global temporary table holds its rows:
    // the table stays while it lives. The session's own goes with it.
    check_gtemp_unused(db, id, info.name);
    step(1);
    drop_obj_triggers(db, id);
    close_depend_objs(db, id, true);
    invalidate_depend_objs(db, id);
    step(2);
    del_table_constraints(db, id);
    undo_reg_open_obj(db, id);
    close_cached_obj(db, id);
    remove_depend(db, id);
    step(3);
    std::vector<OwnedStore> stores;
    delete_table_rows(db, "SYS_TABLES", id, [&](CScan* c) {
        const int32_t g = get_field_i4(c, "GSTO_NO");
        if (g != 0 && get_field_i4(c, "TABLE_TYPE") == TAB_HEAP && get_field_i4(c, "PARTI_TYPE") == 0)
            stores.push_back({static_cast<uint32_t>(g), id});
    });
    delete_parti_rows(db, id, stores);
    step(4);
    delete_lob_rows(db, id, stores);
    if (const uint32_t log = del_mview_log_row(db, id)) stores.push_back({log, id});
    drop_snapshot(db, id);
    step(5);
    std::vector<int32_t> indexes;
    {
        ZVVar key{};
        var_set<int32_t>(&key, id);
        CScanPtr c(new CScan(db, sys_cata("SYS_INDEXES"), "TABLE_ID", &key, false));
        if (c->begin())
            while (c->next()) indexes.push_back(get_field_i4(c.get(), "INDEX_ID"));
    }
    for (int32_t index_id : indexes) disk_drop_index(db, index_id, &stores);
    step(6);
    delete_table_rows(db, "SYS_COLUMNS", id, [&](CScan* c) {
        // A column's domain or stored type.
        remove_depend(db, column_key(id, get_field_i4(c, "COL_NO")));
        if (const int32_t serial = get_field_i4(c, "SERIAL_ID"); serial > 0) cata_drop_serial(db, serial);
    });
    step(7);
    remove_acls(db, id, static_cast<int8_t>(OBJ_TABLE));
    if (info.name) drop_synonym_of(db, info.schema_id, info.name);
    del_table_policies(db, id);
    del_table_sync_ctl(db, id);
    del_obj_info(db, id);
    step(8);
    free_stores_at_commit(db, stores);
}

}  // namespace zv::catalog
