// Schemas: lookups through the catalog cache (loading SYS_SCHEMAS rows on
// a miss), then creation, drop and owner change in the caller's
// transaction with the callbacks that keep the cache equal to the rows,
// then the walks over a schema's or a user's registered objects.
#include "catalog/schema/cata_schema.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/ids/cata_ids.h"
#include "catalog/obj/cata_obj_kind.h"
#include "catalog/scan/cata_eq.h"
#include "catalog/scan/cata_scan.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"
#include "runtime/zv_assert.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"
#include "types/charset/cs_convert.h"


namespace zv::catalog {

namespace {

// The assert makes the table's presence a precondition, so code that may run without system tables
// has to test get_sys_table first, as load_schema does.
const CataTable* sys_cata(const char* name) {
    const Table* t = get_sys_table(0, name);
    ZV_ASSERT(t);
    return cata_table(t);
}
const CataTable* schemas_table() { return sys_cata("SYS_SCHEMAS"); }

// On a miss load_schema puts the row into the cache and the cache is asked again, so out is filled
// from the cached entry even when another thread's entry won. False means that no usable row was
// found.
bool cached_or_loaded(int32_t db, int32_t id, Schema& out) {
    return cache_get_schema(db, id, out) || (load_schema(db, nullptr, id) && cache_get_schema(db, id, out));
}
bool cached_or_loaded(int32_t db, const char* name, Schema& out) {
    return cache_get_schema(db, name, out) || (load_schema(db, name, 0) && cache_get_schema(db, name, out));
}

// A schema's cache entry, dropped again when the transaction ends: what a
// rollback restored, or what another transaction loaded from the committed
// row before this one's change was committed, is read anew.
struct SchemaKey {
    int32_t db;
    int32_t id;
    char name[CATA_NAME_MAX];  // "" to drop by id
};
void drop_cached(void* arg) {
    const auto* k = static_cast<const SchemaKey*>(arg);
    if (k->name[0]) cache_del_schema(k->db, k->name);
    else cache_del_schema(k->db, k->id);
}
SchemaKey* trans_key(int32_t db, int32_t id, const char* name) {
    // Taken from the transaction's memory because drop_cached reads the key when the transaction
    // ends, long after the function that registered it has returned. The zeroed allocation leaves
    // name empty when none is given, which selects the drop by id.
    auto* k = static_cast<SchemaKey*>(mc_alloc0(as_ctx(curr_trans()->mem), sizeof(SchemaKey)));
    k->db = db;
    k->id = id;
    if (name) cata_set_name(k->name, name);
    return k;
}

// The OBJ_ID of every SYS_OBJECTS row of db with col = v, read before any
// is changed.
std::vector<int32_t> registered_ids(int32_t db, const char* col, int32_t v) {
    ZVVar key{};
    var_set<int32_t>(&key, v);
    // A cursor without the update flag: the rows are only read here, and the cursor is freed on
    // return, before the callers start to change objects.
    CScanPtr c(new CScan(db, sys_cata("SYS_OBJECTS"), col, &key, false));
    std::vector<int32_t> ids;
    if (c->begin())
        while (c->next()) ids.push_back(get_field_i4(c.get(), "OBJ_ID"));
    return ids;
}

bool may_drop(int32_t db, const Schema& s) {
    return g_catalog_up.may_drop_schema(db, static_cast<int32_t>(s.schema_id), static_cast<int32_t>(s.owner_id));
}

}  // namespace

// Looks the row up by name when one is given, else by id, and caches what it finds. True means
// that the cache was offered the schema, not that this call's copy was the one kept.
bool load_schema(int32_t db, const char* name, int32_t id) {
    // A process that analyses statements without opening a database (the
    // analysis fuzzer) has no system tables, and so no schemas.
    if (!get_sys_table(0, "SYS_SCHEMAS")) return false;
    const CataTable* t = schemas_table();
    ZVVar key{};
    CScanPtr c;
    if (name) {
        ConvText n = utf2dbs(name, nullptr, 0);
        SetStrVar(&key, n.text, static_cast<uint32_t>(n.len));
        c.reset(new CScan(db, t, "SCHEMA_NAME", &key, false));
    } else {
        var_set<int32_t>(&key, id);
        c.reset(new CScan(db, t, "SCHEMA_ID", &key, false));
    }
    if (!c->begin() || !c->next()) return false;
    // Everything is read before the schema is allocated, so a raising
    // getter leaves nothing to free.
    const auto owner = static_cast<uint32_t>(get_field_i4(c.get(), "USER_ID"));
    const auto schema_id = static_cast<uint32_t>(get_field_i4(c.get(), "SCHEMA_ID"));
    const char* stored = get_field_bin(c.get(), "SCHEMA_NAME");
    const int32_t len = get_field_len(c.get(), "SCHEMA_NAME");
    // A name needs room for its closing NUL, so a length equal to the size of Schema::name is
    // refused too. The NUL itself comes from the zeroed allocation below.
    if (!stored || len <= 0 || len >= static_cast<int32_t>(sizeof(Schema::name))) return false;
    // Allocated in the catalog's memory, not the caller's context, since a cached entry outlives
    // this call.
    auto* s = static_cast<Schema*>(mc_alloc0(as_ctx(&cata_mem), sizeof(Schema)));
    s->db_id = static_cast<uint32_t>(db);
    s->owner_id = owner;
    s->schema_id = schema_id;
    std::memcpy(s->name, stored, static_cast<size_t>(len));
    // The cursor may go only now: stored pointed into its current row until the copy above was
    // made.
    c.reset();
    // Another thread may have cached it meanwhile: keep that one.
    if (!cache_add_schema(db, s->name, s)) mc_free_owned(s);
    return true;
}

// A name that matches no schema is tried as a user name through the upcall. A null name gives 0.
int32_t get_schema_id(int32_t db, const char* name) {
    if (!name) return 0;
    Schema s{};
    if (cached_or_loaded(db, name, s) && s.schema_id != 0) return static_cast<int32_t>(s.schema_id);
    return g_catalog_up.schema_user_id(db, name);
}

char* get_schema_name(int32_t db, int32_t id) {
    Schema s{};
    return cached_or_loaded(db, id, s) ? mc_strdup(curr_mem(), s.name) : nullptr;
}

// Returns 0 when the schema does not exist.
int32_t get_schema_owner(int32_t db, int32_t id) {
    Schema s{};
    return cached_or_loaded(db, id, s) ? static_cast<int32_t>(s.owner_id) : 0;
}

bool schema_exists(int32_t db, int32_t id) {
    Schema s{};
    return cached_or_loaded(db, id, s);
}

// Hashes the name to a lock id. With folding on, "ab" and "AB" give the same id: 'A' makes h 65,
// then 'B' makes it (65 * 37) ^ 66 = 2343. Different names may share an id, which only makes their
// creators wait for each other.
uint64_t schema_name_lock_id(const char* name) {
    uint32_t h = 0;
    for (const char* p = name; *p; ++p) {
        // Bytes are taken as signed, so one of 0x80 or more is sign-extended before the XOR: 0xC3
        // enters as 0xFFFFFFC3. Every holder of the lock must compute it the same way.
        int8_t b = static_cast<int8_t>(*p);
        if (g_cata_fold_case && b >= 'a' && b <= 'z') b = static_cast<int8_t>(b - 'a' + 'A');
        h = (h * 37u) ^ static_cast<uint32_t>(static_cast<int32_t>(b));
    }
    // The remainder is signed: an h with its top bit set gives a zero or negative key.
    const int32_t key = static_cast<int32_t>(h) % 0x100007;
    return make_lock_id(LCLS_NAME, static_cast<uint32_t>(key));
}

void create_schema(int32_t db, const char* name, int32_t owner, bool owner_id, bool is_sys, const char* comment) {
    if (!name) rk_throw(LV_ERROR, ERR_SCHEMA_INVALID);
    ConvText conv = utf2dbs(name, nullptr, 0);
    std::string text(conv.text, static_cast<size_t>(conv.len));
    // The record holds the name as the row stores it.
    const CataTable* t = schemas_table();
    if (cata_folds_names(t->tab.id)) cata_fold_upper(text.data(), static_cast<uint32_t>(text.size()));
    Schema* s = static_cast<Schema*>(mc_alloc0(as_ctx(&cata_mem), sizeof(Schema)));
    try {
        cata_set_name(s->name, text.c_str());
        // Held to the end of the transaction: a second creator of the name
        // waits until this one's row is committed or gone.
        glock(schema_name_lock_id(name), LOCK_X, -1);
        // Looked up only once the lock is held. Checked earlier, two creators could both find the
        // name free and both insert it.
        Schema other{};
        if (cached_or_loaded(db, name, other)) rk_throw(LV_ERROR, ERR_SCHEMA_EXIST);
        // With owner_id set the schema takes its owner's id as its own, the equality by which
        // drop_schema recognises a default schema.
        const int32_t id = owner_id ? owner : alloc_uid(db);
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "SCHEMA_ID", id);
        set_field_str(r, t, "SCHEMA_NAME", text.c_str());
        set_field_i4(r, t, "USER_ID", owner);
        if (comment && *comment) set_field_dbstr(r, t, "COMMENTS", comment);
        set_field_bool(r, t, "IS_SYS", is_sys);
        insert_table_row(&t->tab, r);
        // The key gets its own copy of the name, as s may be freed below while the callback is
        // still pending.
        on_trans_abort(drop_cached, trans_key(db, id, s->name));
        s->db_id = static_cast<uint32_t>(db);
        s->owner_id = static_cast<uint32_t>(owner);
        s->schema_id = static_cast<uint32_t>(id);
    } catch (...) {
        mc_free_owned(s);
        throw;
    }
    // Outside the try block, since a cache that takes s owns it from here and the handler must not
    // free it.
    if (!cache_add_schema(db, s->name, s)) mc_free_owned(s);
}

void drop_schema(int32_t db, const char* name) {
    Schema s{};
    if (!name || !cached_or_loaded(db, name, s)) rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, name ? name : "");
    // A schema whose id equals its owner's is the user's default one: id 7 owned by user 7 is
    // refused, id 12 owned by user 7 goes on to the permission check.
    if (s.schema_id == s.owner_id) rk_throw(LV_ERROR, ERR_DROP_DEF_SCHEMA, name);
    if (!may_drop(db, s)) rk_throw(LV_ERROR, ERR_NO_AUTH);
    const int32_t id = static_cast<int32_t>(s.schema_id);
    // Both checks come before this first change, so a refused drop leaves objects, cache and row
    // untouched.
    drop_schema_objs(db, id);
    cache_del_schema(db, s.name);
    const CataTable* t = schemas_table();
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, t, "SCHEMA_ID", &key, true));
    if (c->begin() && c->next()) c->remove();
    on_trans_committed(drop_cached, trans_key(db, id, nullptr));
    Thd* thd = curr_thd();
    // A session whose current schema was just dropped falls back to its user's default schema,
    // which has the user's id.
    if (thd->schema_id == static_cast<uint32_t>(id)) thd->schema_id = thd->user_id;
}

// Changes the schema's own row only; its objects keep their owner until chg_schema_objs_owner is
// called.
void chg_schema_owner(int32_t db, int32_t id, int32_t owner) {
    const CataTable* t = schemas_table();
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, t, "SCHEMA_ID", &key, true));
    if (!c->begin() || !c->next()) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", id);
        rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, static_cast<const char*>(text));
    }
    Record* r = new_cata_row(t);
    // The one assigned cell: update keeps the current value of the others, so name and id survive.
    set_field_i4(r, t, "USER_ID", owner);
    c->update(r);
    cache_del_schema(db, id);
    // One key serves both callbacks, which only read it.
    SchemaKey* k = trans_key(db, id, nullptr);
    on_trans_abort2(drop_cached, k);
    on_trans_committed(drop_cached, k);
}

void rename_schema(int32_t db, int32_t id, const char* name) {
    const CataTable* t = schemas_table();
    ZVVar key{};
    var_set<int32_t>(&key, id);
    CScanPtr c(new CScan(db, t, "SCHEMA_ID", &key, true));
    if (!c->begin() || !c->next()) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", id);
        rk_throw(LV_ERROR, SCHEMA_NOT_EXIST, static_cast<const char*>(text));
    }
    ConvText conv = utf2dbs(name, nullptr, 0);
    std::string text(conv.text, static_cast<size_t>(conv.len));
    if (cata_folds_names(t->tab.id)) cata_fold_upper(text.data(), static_cast<uint32_t>(text.size()));
    Record* r = new_cata_row(t);
    set_field_str(r, t, "SCHEMA_NAME", text.c_str());
    c->update(r);
    cache_del_schema(db, id);
    // Keyed by id because the rename leaves the id alone, while the name differs before and after
    // it.
    SchemaKey* k = trans_key(db, id, nullptr);
    on_trans_abort2(drop_cached, k);
    on_trans_committed(drop_cached, k);
}

void drop_schema_objs(int32_t db, int32_t schema_id) {
    for (int32_t id : registered_ids(db, "SCHEMA_ID", schema_id)) drop_obj(db, id);
}
// Selects by owner, whatever schema the objects are in.
void drop_user_objs(int32_t db, int32_t user_id) {
    for (int32_t id : registered_ids(db, "USER_ID", user_id)) drop_obj(db, id);
}
void chg_schema_objs_owner(int32_t db, int32_t schema_id, int32_t owner) {
    for (int32_t id : registered_ids(db, "SCHEMA_ID", schema_id)) chg_obj_owner(db, id, owner);
}
void chg_user_objs_owner(int32_t db, int32_t user_id, int32_t owner) {
    for (int32_t id : registered_ids(db, "USER_ID", user_id)) chg_obj_owner(db, id, owner);
}

}  // namespace zv::catalog
