// The catalog cache over its hash table. Organisation: the table and its
// change mutex; schema objects (two keys, the listener registration, pins);
// database and schema records (two keys sharing one record, freed by the
// cache); resolutions (one key, never freed); notify items (one key and a
// text copy); emptying the cache. Every change of the cache runs under the
// change mutex (MutexGuard), which makes its test-then-add and its
// two-key removals single steps with respect to other changes; lookups
// never take it.
#include "catalog/cache/cata_cache.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "catalog/cache/cata_close.h"
#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "types/type_var.h"

namespace zv::catalog {

CataHashTable* catalog_cache = nullptr;
CataListenOps g_cata_listen = {};

namespace {

pthread_mutex_t change_mutex = PTHREAD_MUTEX_INITIALIZER;

MemCtx* cata_ctx() { return as_ctx(&cata_mem); }

void* get(const CataKey& k) { return cata_hash_get(catalog_cache, k.text); }

// Adds under k unless the key is present; true when it added. The caller
// holds the change mutex.
bool add_absent(const CataKey& k, void* value) {
    if (get(k)) return false;
    cata_hash_add(catalog_cache, k.text, value);
    return true;
}

// Removes k only while it holds value (a name key may belong to another
// object of the same name). The caller holds the change mutex.
void remove_if(const CataKey& k, const void* value) {
    if (get(k) == value) cata_hash_remove(catalog_cache, k.text);
}

void reg_listener(int32_t db, int32_t id) {
    if (g_cata_listen.reg_listener) g_cata_listen.reg_listener(db, id);
}

void unreg_listener(int32_t db, int32_t id) {
    if (g_cata_listen.unreg_listener) g_cata_listen.unreg_listener(db, id);
}

// Removes an object by its id key, then its name key; the caller holds the
// change mutex.
ZVDBObj* remove_obj_by_id(int32_t db, const CataKey& id_key) {
    auto* obj = static_cast<ZVDBObj*>(cata_hash_remove(catalog_cache, id_key.text));
    if (!obj) return nullptr;
    unreg_listener(db, obj->obj_id);
    // A name that could not be a key names no entry (and must not raise
    // once the id key is gone).
    if (obj->name && std::strlen(obj->name) <= static_cast<size_t>(CATA_NAME_MAX))
        remove_if(key_obj_name(db, obj->schema_id, obj->name), obj);
    return obj;
}

template <class R>
bool copy_out(const CataKey& k, R& out) {
    CataPin pin(catalog_cache, k.text);
    if (!pin.value) return false;
    out = *static_cast<const R*>(pin.value);
    return true;
}

// Removes the given key of a record and its other key, then frees the
// record: the removals waited for every pin, so no copy is in progress.
template <class R, class OtherKey>
void del_record(const CataKey& k, OtherKey other_key) {
    MutexGuard g(&change_mutex);
    auto* rec = static_cast<R*>(cata_hash_remove(catalog_cache, k.text));
    if (!rec) return;
    remove_if(other_key(*rec), rec);
    g.unlock();
    mc_free(cata_ctx(), rec);
}

int32_t curr_db() {
    Thd* thd = curr_thd();
    return thd ? static_cast<int32_t>(thd->db_id) : 0;
}

}  // namespace

void init_catalog_cache() {
    int32_t partis = std::clamp<int32_t>(g_cata_parti_num, 1, CATA_HASH_MAX_PARTIS);
    catalog_cache = make_cata_hash(std::max<int32_t>(1, g_catalog_num / partis), partis);
}

// --- Schema objects ----------------------------------------------------

void cache_add_obj(int32_t db, int32_t schema, const char* name, ZVDBObj* obj) {
    CataKey name_key = key_obj_name(db, schema, name);
    CataKey id_key = key_obj_id(db, obj->obj_id);
    {
        MutexGuard g(&change_mutex);
        add_absent(name_key, obj);
        add_absent(id_key, obj);
    }
    reg_listener(db, obj->obj_id);
}

ZVDBObj* cache_get_obj(int32_t db, int32_t id) {
    CataIdKey k = key_obj_id_hashed(db, id);
    return static_cast<ZVDBObj*>(cata_hash_get(catalog_cache, CataProbe{k.text, k.len, k.hash}));
}

ZVDBObj* cache_get_obj(int32_t db, int32_t schema, const char* name) {
    return static_cast<ZVDBObj*>(get(key_obj_name(db, schema, name)));
}

ZVDBObj* cache_remove_obj(int32_t db, int32_t id) {
    CataKey k = key_obj_id(db, id);
    MutexGuard g(&change_mutex);
    return remove_obj_by_id(db, k);
}

ZVDBObj* cache_remove_obj(int32_t db, int32_t schema, const char* name) {
    CataKey k = key_obj_name(db, schema, name);
    MutexGuard g(&change_mutex);
    auto* obj = static_cast<ZVDBObj*>(cata_hash_remove(catalog_cache, k.text));
    if (!obj) return nullptr;
    unreg_listener(db, obj->obj_id);
    remove_if(key_obj_id(db, obj->obj_id), obj);
    return obj;
}

void cache_add_temp_obj(int32_t db, int32_t id, ZVDBObj* obj) {
    CataKey k = key_obj_id(db, id);
    {
        MutexGuard g(&change_mutex);
        add_absent(k, obj);
    }
    reg_listener(db, id);
}

// Withdraws the registration its add made, so a dropped temporary table
// leaves none behind.
ZVDBObj* cache_remove_temp_obj(int32_t db, int32_t id) {
    CataKey k = key_obj_id(db, id);
    MutexGuard g(&change_mutex);
    auto* obj = static_cast<ZVDBObj*>(cata_hash_remove(catalog_cache, k.text));
    if (obj) unreg_listener(db, id);
    return obj;
}

ObjPin::ObjPin(int32_t db, int32_t id)
    : key(key_obj_id(db, id)), pin(catalog_cache, key.text), obj(static_cast<ZVDBObj*>(pin.value)) {}

ObjPin::ObjPin(int32_t db, int32_t schema, const char* name)
    : key(key_obj_name(db, schema, name)), pin(catalog_cache, key.text), obj(static_cast<ZVDBObj*>(pin.value)) {}

// --- Databases and schemas -----------------------------------------------

void cache_add_dbinfo(const char* name, DBInfo* info) {
    CataKey name_key = key_db_name(name);
    CataKey id_key = key_db_id(info->db_id);
    MutexGuard g(&change_mutex);
    add_absent(name_key, info);
    add_absent(id_key, info);
}

bool cache_get_dbinfo(const char* name, DBInfo& out) { return copy_out(key_db_name(name), out); }
bool cache_get_dbinfo(int32_t id, DBInfo& out) { return copy_out(key_db_id(id), out); }

void cache_del_dbinfo(int32_t id) {
    del_record<DBInfo>(key_db_id(id), [](const DBInfo& r) { return key_db_name(r.name); });
}

void cache_del_dbinfo(const char* name) {
    del_record<DBInfo>(key_db_name(name), [](const DBInfo& r) { return key_db_id(r.db_id); });
}

bool cache_add_schema(int32_t db, const char* name, Schema* schema) {
    CataKey name_key = key_schema_name(db, name);
    CataKey id_key = key_schema_id(db, static_cast<int32_t>(schema->schema_id));
    MutexGuard g(&change_mutex);
    if (!add_absent(name_key, schema)) return false;
    add_absent(id_key, schema);
    return true;
}

bool cache_get_schema(int32_t db, int32_t id, Schema& out) { return copy_out(key_schema_id(db, id), out); }
bool cache_get_schema(int32_t db, const char* name, Schema& out) { return copy_out(key_schema_name(db, name), out); }

void cache_del_schema(int32_t db, int32_t id) {
    del_record<Schema>(key_schema_id(db, id), [db](const Schema& r) { return key_schema_name(db, r.name); });
}

void cache_del_schema(int32_t db, const char* name) {
    del_record<Schema>(key_schema_name(db, name),
                       [db](const Schema& r) { return key_schema_id(db, static_cast<int32_t>(r.schema_id)); });
}

// --- Resolutions ---------------------------------------------------------

namespace {

void add_resolution(const CataKey& k, void* value) {
    MutexGuard g(&change_mutex);
    add_absent(k, value);
}

void* del_resolution(const CataKey& k) {
    MutexGuard g(&change_mutex);
    return cata_hash_remove(catalog_cache, k.text);
}

}  // namespace

void* cache_get_method(const char* name, const List* args) { return get(key_method(name, args)); }
void cache_add_method(const char* name, const List* args, void* m) { add_resolution(key_method(name, args), m); }
void* cache_del_method(const char* name, const List* args) { return del_resolution(key_method(name, args)); }

void* cache_get_operator(const char* l, const char* op, const char* r) { return get(key_operator(l, op, r)); }
void cache_add_operator(const char* l, const char* op, const char* r, void* oper) {
    add_resolution(key_operator(l, op, r), oper);
}
void* cache_del_operator(const char* l, const char* op, const char* r) { return del_resolution(key_operator(l, op, r)); }

void* cache_get_aggr(const char* name, const char* type) { return get(key_aggr(name, type)); }
void cache_add_aggr(const char* name, const char* type, void* a) { add_resolution(key_aggr(name, type), a); }
void* cache_del_aggr(const char* name, const char* type) { return del_resolution(key_aggr(name, type)); }

void* cache_get_convert(const TType* from, const TType* to) { return get(key_convert(from->name, to->name)); }
void cache_add_convert(const TType* from, const TType* to, void* c) {
    add_resolution(key_convert(from->name, to->name), c);
}
void* cache_del_convert(const TType* from, const TType* to) { return del_resolution(key_convert(from->name, to->name)); }

// --- Notify items ----------------------------------------------------------

namespace {

// A notify item's value: the text copy, or null text. The holder is what
// the table stores, so that an item with a null text is still present.
struct NotifyItem {
    char* text;
};

void free_notify(NotifyItem* item) {
    if (item->text) mc_free(cata_ctx(), item->text);
    mc_free(cata_ctx(), item);
}

}  // namespace

bool add_notify_item(const char* first, const char* second, const char* text) {
    CataKey k = key_notify(curr_db(), first, second);
    // The item is made before the change mutex is taken and freed by the
    // holder unless the table took it (also when an add raises).
    struct Hold {
        NotifyItem* item;
        ~Hold() {
            if (item) free_notify(item);
        }
    } hold{static_cast<NotifyItem*>(mc_alloc0(cata_ctx(), sizeof(NotifyItem)))};
    if (text) hold.item->text = mc_strdup(cata_ctx(), text);
    MutexGuard g(&change_mutex);
    if (get(k)) return false;
    cata_hash_add(catalog_cache, k.text, hold.item);
    hold.item = nullptr;
    return true;
}

const char* find_notify_item(const char* first, const char* second) {
    auto* item = static_cast<NotifyItem*>(get(key_notify(curr_db(), first, second)));
    return item ? item->text : nullptr;
}

bool remove_notify_item(const char* first, const char* second) {
    CataKey k = key_notify(curr_db(), first, second);
    NotifyItem* item;
    {
        MutexGuard g(&change_mutex);
        item = static_cast<NotifyItem*>(cata_hash_remove(catalog_cache, k.text));
    }
    if (!item) return false;
    free_notify(item);
    return true;
}

// --- Emptying --------------------------------------------------------------

namespace {

// One entry of the emptied cache: each record is freed through its name
// key (its id key shares it); objects are closed through their name key.
void drop_entry(const char* key, void* value, void*) {
    if (std::strncmp(key, "T1|", 3) == 0 || std::strncmp(key, "T2|", 3) == 0) {
        mc_free(cata_ctx(), value);
    } else if (std::strncmp(key, "T3|", 3) == 0) {
        auto* obj = static_cast<ZVDBObj*>(value);
        if (!obj->is_sys) close_obj(obj, false);
    } else if (std::strncmp(key, "T9|", 3) == 0) {
        free_notify(static_cast<NotifyItem*>(value));
    }
}

}  // namespace

void cache_remove_all() { cata_hash_drain(catalog_cache, drop_entry, nullptr); }

}  // namespace zv::catalog
