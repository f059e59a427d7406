// Databases taken online or offline and dropped, and their removal from
// the caches. Both changes hold the database catalog lock cluster-wide in
// exclusive mode to the end of their transaction, and the caches drop the
// database once more when it ends: a lookup waiting on the lock then reads
// the committed rows, never the row as it was before.
#include <cstring>
#include <memory>

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/db/cata_db.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj_kind.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"
#include "txn/lock/glock.h"
#include "txn/trans/trans.h"

namespace zv::catalog {

namespace {

struct DbKey {
    int32_t id;
    char name[CATA_NAME_MAX];
};

const CataTable* sys_cata(const char* name) {
    const Table* t = get_sys_table(0, name);
    ZV_ASSERT(t);
    return cata_table(t);
}

// The cursor over db's rows of a system table, keyed by an integer column
// (or none).
CScanPtr db_rows(int32_t db, const char* table, const char* column, int32_t value, bool update) {
    ZVVar key{};
    var_set<int32_t>(&key, value);
    return CScanPtr(new CScan(db, sys_cata(table), column, column ? &key : nullptr, update));
}

// Every object registered in db, then its schemas (rows and cache entries).
void drop_objs_and_schemas(int32_t db) {
    drop_all_objs(db);
    CScanPtr c = db_rows(db, "SYS_SCHEMAS", nullptr, 0, true);
    if (!c->begin()) return;
    while (c->next()) {
        cache_del_schema(db, get_field_i4(c.get(), "SCHEMA_ID"));
        c->remove();
    }
}

}  // namespace

void* new_db_key(int32_t id, const char* name) {
    auto* k = static_cast<DbKey*>(mc_alloc0(as_ctx(curr_trans()->mem), sizeof(DbKey)));
    k->id = id;
    if (name) cata_set_name(k->name, name);
    return k;
}

void uncache_database(int32_t id, const char* name) {
    cache_del_dbinfo(id);
    if (name && *name) cache_del_dbinfo(name);
    cache_remove_all_auths(id);
    cache_remove_db_audit(id);
}

void uncache_database_cb(void* key) {
    const auto* k = static_cast<const DbKey*>(key);
    uncache_database(k->id, k->name);
}

bool set_database_online(const char* name, bool online) {
    TransCtl* t = curr_trans();
    const bool was_active = t && t->active;
    const bool read_only = was_active && t->begun_ro;
    commit_trans();
    begin_command(false);
    DBInfo info{};
    bool found = false;
    bool locked = false;
    try {
        if (get_db_info(name, &info)) {
            // Held to the commit: lookups wait and then read the new row.
            glock(DB_CATA_LOCK_ID, LOCK_X, -1);
            locked = true;
            // Going offline also sends the change notice to the other nodes
            // and closes the database's sessions, with those layers.
            CScanPtr c = db_rows(0, "SYS_DATABASES", "DB_ID", info.db_id, true);
            if (c->begin() && c->next()) {
                const CataTable* dbs = sys_cata("SYS_DATABASES");
                Record* r = new_cata_row(dbs);
                set_field_bool(r, dbs, "ONLINE", online);
                c->update(r);
                found = true;
            }
            uncache_database(info.db_id, info.name);
            on_trans_committed(uncache_database_cb, new_db_key(info.db_id, info.name));
        }
        commit_trans();
    } catch (...) {
        rollback_trans();
        if (locked) gunlock(DB_CATA_LOCK_ID, LOCK_X);
        throw;
    }
    // Committed: the lookups waiting for it read the new row. Its own
    // transaction is over, so the caller's would otherwise keep it.
    if (locked) gunlock(DB_CATA_LOCK_ID, LOCK_X);
    if (was_active) begin_command(read_only);
    return found;
}

bool drop_database(int32_t id) {
    DBInfo info{};
    if (id == 1 || !get_db_info(id, &info)) return false;
    glock(DB_CATA_LOCK_ID, LOCK_X, -1);
    void* key = new_db_key(id, info.name);
    on_trans_abort(uncache_database_cb, key);
    on_trans_committed(uncache_database_cb, key);
    // The change notice to the other nodes comes with the cluster layer.
    drop_objs_and_schemas(id);
    drop_all_auths(id);
    drop_all_audits(id);
    CScanPtr c = db_rows(0, "SYS_DATABASES", "DB_ID", id, true);
    if (c->begin() && c->next()) c->remove();
    c.reset();
    uncache_database(id, info.name);
    return true;
}

}  // namespace zv::catalog
