// The catalog cache: the one place where an opened catalog object lives.
// One hash table, catalog_cache, shared by every thread, made at start-up
// and never destroyed. It holds schema objects (under a name key and an id
// key; temporary tables under the id key only), the cached rows of
// databases and schemas (under both keys, one record), the resolutions of
// built-in functions, operators, conversions and aggregates, and notify
// items. Keys: cata_key.h. Nothing is evicted: an object leaves only when
// it is closed.
//
// Thread safety: every function may be called from any thread. Lookups
// never wait for one another. Adds and removals of several keys run one at
// a time (a cache-wide change mutex), so a key pair is added or removed
// whole with respect to other changes, an add never duplicates a key, and
// of two threads removing the same object or record exactly one receives
// it. Lookups may still see one key of a pair between the two steps.
//
// Protection of what a lookup returns: a DBInfo or Schema is copied out
// under a pin, and an object reached through ObjPin stays cached (and so is
// not freed) until the pin ends; a removal waits for every pin. An object
// reached through cache_get_obj carries no pin: its user holds the object's
// catalog lock ((db << 32) | id) or must expect it to be closed under it.
// A pin is held only while copying: a thread that holds one must not change
// the cache (a removal waits for pins while it holds the change mutex).
#pragma once

#include <cstdint>

#include "catalog/cache/cata_hash.h"
#include "catalog/cache/cata_key.h"
#include "catalog/cache/cata_rec.h"

namespace zv::runtime { struct List; }
namespace zv::types { struct TType; }

namespace zv::catalog {

extern CataHashTable* catalog_cache;

// Start-up: the cache's table, catalog_num buckets spread over
// cata_parti_num partitions (at least one bucket each).
void init_catalog_cache();

// Change-notice registration with the cluster layer, which binds these
// when it is built. Unset, nothing is registered: a node alone receives no
// notice from another node.
struct CataListenOps {
    void (*reg_listener)(int32_t db, int32_t obj_id);
    void (*unreg_listener)(int32_t db, int32_t obj_id);
};
extern CataListenOps g_cata_listen;

// --- Schema objects ----------------------------------------------------

// Adds obj under its name key and its id key (obj->obj_id), each unless
// present (a key already present keeps its object), then registers this
// node as a listener of (db, obj->obj_id).
void cache_add_obj(int32_t db, int32_t schema, const char* name, ZVDBObj* obj);
// Lookups without a pin (see the head of the file); null when not cached.
ZVDBObj* cache_get_obj(int32_t db, int32_t id);
ZVDBObj* cache_get_obj(int32_t db, int32_t schema, const char* name);
// Removes the object's id key and, when that key was present, its name key
// (built from the object's schema and name, and only while it names this
// object), withdraws the listener and returns the object, which the caller
// frees. Null, changing nothing, when the key is absent. Waits for pins.
ZVDBObj* cache_remove_obj(int32_t db, int32_t id);
ZVDBObj* cache_remove_obj(int32_t db, int32_t schema, const char* name);
// Temporary tables: the id key only, with the listener registration.
void cache_add_temp_obj(int32_t db, int32_t id, ZVDBObj* obj);
ZVDBObj* cache_remove_temp_obj(int32_t db, int32_t id);

// Holds a pin on an object's id or name key for the scope: while it lives
// the object is not removed from the cache (its close waits). obj is null
// when nothing was cached under the key.
struct ObjPin {
    CataKey key;
    CataPin pin;
    ZVDBObj* obj;

    ObjPin(int32_t db, int32_t id);
    ObjPin(int32_t db, int32_t schema, const char* name);
    ObjPin(const ObjPin&) = delete;
    ObjPin& operator=(const ObjPin&) = delete;
};

// --- Databases and schemas -----------------------------------------------

// Adds the record under its name key and id key (info->db_id), each unless
// present. The cache owns the record from then on.
void cache_add_dbinfo(const char* name, DBInfo* info);
// Copies the cached record into out; false when not cached.
bool cache_get_dbinfo(const char* name, DBInfo& out);
bool cache_get_dbinfo(int32_t id, DBInfo& out);
// Removes the given key and, when present, the other one, and frees the
// record once no reader copies it.
void cache_del_dbinfo(int32_t id);
void cache_del_dbinfo(const char* name);

// False, adding nothing, when the name key is present; else adds it and the
// id key (schema->schema_id, unless present) and owns the record.
bool cache_add_schema(int32_t db, const char* name, Schema* schema);
bool cache_get_schema(int32_t db, int32_t id, Schema& out);
bool cache_get_schema(int32_t db, const char* name, Schema& out);
void cache_del_schema(int32_t db, int32_t id);
void cache_del_schema(int32_t db, const char* name);

// --- Resolutions ---------------------------------------------------------

// What the resolvers of built-in routines found, remembered by name and
// argument types. The values point into the registries and are never
// freed. An add keeps a value already stored under the key.
void* cache_get_method(const char* name, const List* arg_types);
void cache_add_method(const char* name, const List* arg_types, void* method);
void* cache_del_method(const char* name, const List* arg_types);
void* cache_get_operator(const char* left, const char* op, const char* right);
void cache_add_operator(const char* left, const char* op, const char* right, void* oper);
void* cache_del_operator(const char* left, const char* op, const char* right);
void* cache_get_aggr(const char* name, const char* type);
void cache_add_aggr(const char* name, const char* type, void* aggr);
void* cache_del_aggr(const char* name, const char* type);
void* cache_get_convert(const TType* from, const TType* to);
void cache_add_convert(const TType* from, const TType* to, void* conv);
void* cache_del_convert(const TType* from, const TType* to);

// --- Notify items (of the calling thread's current database) -------------

// False when the item exists; else stores a copy of text (null stays null).
bool add_notify_item(const char* first, const char* second, const char* text);
// The stored text, or null. It stays valid until the item is removed.
const char* find_notify_item(const char* first, const char* second);
bool remove_notify_item(const char* first, const char* second);

// --- Maintenance ---------------------------------------------------------

// Empties the cache: frees every database and schema record and notify
// text, closes every cached object that is not a system object
// (close_obj), and frees every entry. Nothing else may use the cache
// meanwhile.
void cache_remove_all();

}  // namespace zv::catalog
