// Databases: the SYS_DATABASES row written by reg_database, and the
// double-checked load of get_db_info (the cache without a lock, then again
// under the local catalog lock, then the row read under the cluster-wide
// shared lock).
#include "catalog/db/cata_db.h"

#include <algorithm>
#include <strings.h>

#include "catalog/auth/auth_audit.h"
#include "catalog/auth/auth_sys.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "runtime/zv_assert.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"

namespace zv::catalog {

namespace {

const char* const limit_cols[DB_LIMIT_NUM] = {
    "MAX_USER_NUM", "MAX_DBC_NUM",  "MAX_SIZE",     "MAX_TAB_NUM",  "MAX_VIEW_NUM", "MAX_SEQ_NUM",
    "MAX_TRIG_NUM", "MAX_PROC_NUM", "MAX_PACK_NUM", "MAX_UDT_NUM",  "MAX_JOB_NUM",
};

const CataTable* databases_table() {
    const Table* t = get_sys_table(0, "SYS_DATABASES");
    ZV_ASSERT(t);
    return cata_table(t);
}

bool is_default(const char* text) { return !text || strcasecmp(text, "DEFAULT") == 0; }

// The cached record, or a miss.
bool cached(const char* name, int32_t id, DBInfo* out) {
    return name ? cache_get_dbinfo(name, *out) : cache_get_dbinfo(id, *out);
}

// Releases a lock of the calling transaction at the end of the scope.
struct LockHold {
    uint64_t id;
    LockType mode;
    bool global;
    ~LockHold() { global ? gunlock(id, mode) : unlock(id, mode); }
};

// The row into *row; false when there is none.
bool read_row(const char* name, int32_t id, DBInfo* out) {
    const CataTable* t = databases_table();
    ZVVar key{};
    CScanPtr c;
    if (name) {
        ConvText n = utf2dbs(name, nullptr, 0);
        SetStrVar(&key, n.text, static_cast<uint32_t>(n.len));
        c.reset(new CScan(0, t, "DB_NAME", &key, false));
    } else {
        var_set<int32_t>(&key, id);
        c.reset(new CScan(0, t, "DB_ID", &key, false));
    }
    if (!c->begin() || !c->next()) return false;
    // Filled on the stack and copied once whole, so a raising read leaves
    // nothing to free.
    DBInfo row{};
    row.online = get_field_bool(c.get(), "ONLINE");
    const char* cs = get_field_str(c.get(), "CHAR_SET");
    if (is_default(cs)) cs = g_default_char_set;
    if (strcasecmp(cs, "GB2312") == 0) cs = "GBK";
    cata_set_name(row.cs_name, cs);
    const char* tz = get_field_str(c.get(), "TIME_ZONE");
    cata_set_name(row.time_zone, is_default(tz) ? g_default_timezone : tz);
    row.db_id = get_field_i4(c.get(), "DB_ID");
    cata_set_name(row.name, get_field_str(c.get(), "DB_NAME"));
    row.owner_id = get_field_i4(c.get(), "USER_ID");
    row.charset = load_charset(row.cs_name);
    row.two_byte_cs = row.charset && row.charset->mbminlen == 2;
    *out = row;
    return true;
}

bool load_db_info(const char* name, int32_t id, DBInfo* out) {
    if (cached(name, id, out)) return true;
    lock(DB_CATA_LOCK_ID, LOCK_X, -1);
    LockHold local{DB_CATA_LOCK_ID, LOCK_X, false};
    if (cached(name, id, out)) return true;
    DBInfo row{};
    {
        glock(DB_CATA_LOCK_ID, LOCK_S, -1);
        LockHold cluster{DB_CATA_LOCK_ID, LOCK_S, true};
        if (!read_row(name, id, &row)) return false;
    }
    *out = row;
    // The database's users, roles and audit settings are cached before the
    // database is, so whoever finds it cached finds them too.
    load_sys_auths(row.db_id);
    load_sys_audits(row.db_id);
    // The cache owns the record from here on.
    auto* info = static_cast<DBInfo*>(mc_alloc0(as_ctx(&cata_mem), sizeof(DBInfo)));
    *info = row;
    cache_add_dbinfo(info->name, info);
    reg_sys_event("DB_OPEN", out->name, "", "opened.");
    return true;
}

}  // namespace

void reg_database(const DbDef& d) {
    const CataTable* t = databases_table();
    Record* r = new_cata_row(t);
    set_field_i4(r, t, "DB_ID", d.id);
    set_field_str(r, t, "DB_NAME", d.name);
    set_field_i4(r, t, "USER_ID", d.owner);
    set_field_str(r, t, "CHAR_SET", is_default(d.charset) ? g_default_char_set : d.charset);
    set_field_str(r, t, "TIME_ZONE", is_default(d.time_zone) ? g_default_timezone : d.time_zone);
    for (int i = 0; i < DB_LIMIT_NUM; ++i) set_field_i4(r, t, limit_cols[i], d.limits[i]);
    set_field_bool(r, t, "ENABLE_ENCRY", d.encrypt);
    set_field_bool(r, t, "ENABLE_POLICY", d.policy);
    set_field_bool(r, t, "ENABLE_AUDIT", d.audit);
    set_field_i4(r, t, "MAX_PACK_ID", 1024);
    set_field_i4(r, t, "MAX_OBJ_ID", 0x100000);
    set_field_i4(r, t, "MAX_USER_ID", 1);
    if (d.comment && *d.comment) set_field_str(r, t, "COMMENTS", d.comment);
    const int64_t now = sys_time_us.load();
    set_field_i8(r, t, "CREATE_TIME", now);
    set_field_i8(r, t, "MODIFY_TIME", now);
    set_field_bool(r, t, "ONLINE", 1);
    set_field_bool(r, t, "DELETED", 0);
    insert_table_row(&t->tab, r);
    // A lookup later in this transaction caches the row; a rollback takes
    // that away again.
    on_trans_abort(uncache_database_cb, new_db_key(d.id, d.name));
}

bool get_db_info(const char* name, DBInfo* out) { return name && load_db_info(name, 0, out); }
bool get_db_info(int32_t id, DBInfo* out) { return load_db_info(nullptr, id, out); }

std::vector<DbName> list_databases() {
    std::vector<DbName> dbs;
    CScanPtr c(new CScan(0, databases_table(), nullptr, nullptr, false));
    if (c->begin())
        while (c->next()) dbs.push_back({get_field_i4(c.get(), "DB_ID"), get_field_str(c.get(), "DB_NAME")});
    std::sort(dbs.begin(), dbs.end(), [](const DbName& a, const DbName& b) { return a.id < b.id; });
    return dbs;
}

}  // namespace zv::catalog
