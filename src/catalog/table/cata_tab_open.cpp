// Opening by id and by name (with the system-table fallback), the cached
// lookup, and closing.
#include "catalog/table/cata_tab_open.h"

#include <strings.h>

#include <atomic>
#include <cstring>

#include "access/store/store_lsn.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/schema/cata_schema.h"
#include "catalog/table/cata_tab_list.h"
#include "catalog/table/cata_tab_load.h"
#include "catalog/table/cata_table.h"
#include "catalog/table/cata_temp.h"
#include "catalog/table/cata_temp_int.h"
#include "runtime/error.h"
#include "txn/lock/glock.h"
#include "txn/trans/snapshot.h"

namespace zv::catalog {

namespace {

std::atomic<uint64_t> g_close_seq{0};

// The cached object of the id as a table; the lock is released when it is
// another kind's. found tells whether anything was cached.
CataTable* cached_table(int32_t db, int32_t id, LockType mode, bool* found) {
    ZVDBObj* obj = cache_get_obj(db, id);
    *found = obj != nullptr;
    if (!obj) return nullptr;
    CataTable* t = table_of_obj(obj);
    if (!t) gunlock(table_lock_id(db, id), mode);
    return t;
}

// Loads the table under the loader lock unless another thread has loaded
// it meanwhile. The cache shares what is loaded, so the catalog rows are
// read as committed now: through an older snapshot of the loading
// session an index dropped since would be loaded (and its store waited
// for), or one made since left out.
CataTable* load_locked(int32_t db, int32_t id, int32_t schema, const char* name) {
    TransLockGuard loader(tab_loader_lock_id(db), LOCK_X, -1, true);
    if (CataTable* t = table_of_obj(cache_get_obj(db, id))) return t;
    SnapshotNow now;
    return disk_open_table(db, schema, name);
}

// A name the registry does not know, as a system table's.
CataTable* sys_table_by_name(int32_t db, const char* name) {
    const char* dot = std::strchr(name, '.');
    int32_t schema = 0;
    const char* tab = name;
    if (dot) {
        std::string schema_name(name, static_cast<size_t>(dot - name));
        if (std::strchr(dot + 1, '.')) rk_throw(LV_ERROR, OBJ_NAME_ERR, schema_name.c_str());
        schema = get_schema_id(db, schema_name.c_str());
        if (schema == 0) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, schema_name.c_str());
        tab = dot + 1;
    }
    if (strncasecmp(tab, "SYS_", 4) != 0 && strcasecmp(tab, "DUAL") != 0) return nullptr;
    Table* t = get_sys_table(schema, tab);
    return t ? cata_table(t) : nullptr;
}

// A table of the session's list, found before any lock is taken: a
// session temporary table takes none; a global temporary table's copy
// takes the table's lock as the table would, so that its definition does
// not change meanwhile, and in mode X, which changes the definition, it
// is refused while another session holds a copy.
CataTable* opened_temp(CataTable* t, LockType mode, int32_t timeout_ms, const char* name) {
    if (t->tab.temp_type != TEMP_GLOBAL) return t;
    const auto db = static_cast<int32_t>(t->tab.db_id);
    const auto id = static_cast<int32_t>(t->tab.id);
    if (glock(table_lock_id(db, id), mode, timeout_ms) == 0) {
        SetErr(LV_ERROR, ERR_TAB_LOCK_TIMEOUT, name ? name : t->tab.name);
        return nullptr;
    }
    if (mode == LOCK_X) check_gtemp_unused(db, id, t->tab.name);
    return t;
}

// A global temporary table's copy just loaded for the session, in mode X:
// refused, the copy goes again, so that a refused statement leaves the
// session holding nothing.
CataTable* loaded(CataTable* t, LockType mode) {
    if (!t || t->tab.temp_type != TEMP_GLOBAL || mode != LOCK_X) return t;
    try {
        check_gtemp_unused(static_cast<int32_t>(t->tab.db_id), static_cast<int32_t>(t->tab.id), t->tab.name);
    } catch (const RkError&) {
        close_temp_table(t);
        throw;
    }
    return t;
}

}  // namespace

void note_table_closed() { g_close_seq.fetch_add(1, std::memory_order_acq_rel); }

uint64_t tab_loader_lock_id(int32_t db) { return make_lock_id(LCLS_TAB_LOADER, static_cast<uint32_t>(db)); }

uint64_t table_close_seq() { return g_close_seq.load(std::memory_order_acquire); }

CataTable* open_table(int32_t db, int32_t id, LockType mode) {
    if (CataTable* t = find_temp_table(db, id)) return opened_temp(t, mode, -1, nullptr);
    glock(table_lock_id(db, id), mode, -1);
    bool found;
    if (CataTable* t = cached_table(db, id, mode, &found); t || found) return t;
    const ObjInfo info = get_obj_info(db, id);
    if (info.obj_type != OBJ_TABLE) {
        gunlock(table_lock_id(db, id), mode);
        return nullptr;
    }
    return loaded(load_locked(db, id, info.schema_id, info.name), mode);
}

CataTable* open_table(int32_t db, const char* name, LockType mode, int32_t timeout_ms) {
    if (CataTable* t = find_temp_table(db, name)) return opened_temp(t, mode, timeout_ms, name);
    const ObjInfo info = get_obj_info(db, -1, name);
    if (info.obj_type != OBJ_TABLE) return sys_table_by_name(db, name);
    if (glock(table_lock_id(db, info.obj_id), mode, timeout_ms) == 0) {
        SetErr(LV_ERROR, ERR_TAB_LOCK_TIMEOUT, name);
        return nullptr;
    }
    bool found;
    if (CataTable* t = cached_table(db, info.obj_id, mode, &found); t || found) return t;
    return loaded(load_locked(db, info.obj_id, info.schema_id, info.name), mode);
}

CataTable* open_cached_table(int32_t db, int32_t id, LockType mode) {
    if (CataTable* t = find_temp_table(db, id)) return opened_temp(t, mode, -1, nullptr);
    glock(table_lock_id(db, id), mode, -1);
    bool found;
    return cached_table(db, id, mode, &found);
}

void close_table(CataTable* t, bool close_dependants) {
    static_cast<void>(close_dependants);
    if (!t || t->is_sys) return;
    if (t->tab.temp_type) return close_temp_table(t);
    remove_opened_table(t);
    g_close_seq.fetch_add(1, std::memory_order_acq_rel);
    cache_remove_obj(static_cast<int32_t>(t->tab.db_id), static_cast<int32_t>(t->tab.id));
    free_table(t);
}

}  // namespace zv::catalog
