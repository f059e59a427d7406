// The catalog hash table: a concurrent map from NUL-terminated key strings
// to object pointers, split into partitions. The table never owns the
// values: it stores, finds and hands back pointers; whoever removes an entry
// receives the value and disposes of it. Every entry carries a pin count:
// a reader pins an entry while it copies fields out of the value, and a
// removal waits until no pin is held, so a value is never freed while
// pinned. The table, its buckets and its entries live in cata_mem; the
// bucket count is fixed at creation (no growth, no rehash).
//
// Every function is thread-safe. An operation locks only its key's
// partition and calls nothing outside the table while it holds it.
// Lookups, pins and unpins share the partition (readers take one of its
// read stripes); adds and removals hold it alone.
//
// Keys compare byte by byte; while the catalog case rule folds names
// (g_cata_fold_case), 'A'..'Z' and 'a'..'z' compare equal. The hash is
// always taken over the raw bytes, so callers build keys in one case.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

struct CataHashTable;

// Partition count bounds.
constexpr int32_t CATA_HASH_MAX_PARTIS = 64;

// A new table of partis partitions (1 to 64) with buckets chains each (at
// least 1). Raises the memory error when cata_mem has no room.
CataHashTable* make_cata_hash(int32_t buckets, int32_t partis);

// The hash of a key: h = h * 37 XOR each byte (read signed), in 32 bits;
// then h read signed, remainder by 1048583 (truncated toward zero).
int32_t cata_key_hash(const char* key);
// Its two steps, for key builders that hash while they write.
constexpr uint32_t cata_hash_step(uint32_t h, char c) {
    return h * 37u ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
}
constexpr uint32_t cata_hash_final(uint32_t h) { return static_cast<uint32_t>(static_cast<int32_t>(h) % 1048583); }

// A key with its length and its hash (cata_key_hash, read unsigned), worked
// out once by whoever builds the key.
struct CataProbe {
    const char* key;
    uint32_t len;
    uint32_t hash;
};

// Where a key lives: its partition (the hash, read unsigned, modulo the
// partition count) and its bucket within the partition (the quotient of
// that division modulo the bucket count).
struct CataHashPos {
    uint32_t parti;
    uint32_t bucket;
};
CataHashPos cata_hash_pos(const CataHashTable* t, const char* key);

// Adds an entry at the head of its chain (so it is the one found), with
// the table's own copy of the key. The table accepts duplicate keys:
// callers that must not make one look the key up first under a lock of
// their own. key must not be null. Raises the memory error, leaving the
// table unchanged, when the entry cannot be allocated.
void cata_hash_add(CataHashTable* t, const char* key, void* value);

// The value of the newest entry of key, or null (also for a null key). No
// pin: the caller holds some other protection against removal.
void* cata_hash_get(CataHashTable* t, const char* key);
// The same for a key whose length and hash are known.
void* cata_hash_get(CataHashTable* t, const CataProbe& p);

// The same, with a pin on the entry found: the value stays linked until
// cata_hash_unlock with the same key. Null also while the entry is being
// removed (its removal waits for pins): a closing value gets no new pin.
// Prefer CataPin.
void* cata_hash_lock(CataHashTable* t, const char* key);
// Releases one pin of the newest entry of key; nothing when absent or null.
void cata_hash_unlock(CataHashTable* t, const char* key);

// Unlinks the newest entry of key and returns its value (the caller now
// owns it), or null when absent or null. Waits, without holding the
// partition, until the entry has no pin (each release wakes it); meanwhile
// the entry gives no new pin.
void* cata_hash_remove(CataHashTable* t, const char* key);

// Entries linked in the whole table.
uint32_t cata_hash_count(const CataHashTable* t);

// Unlinks every entry and calls visit(key, value, arg) for each, outside
// every partition lock, then frees the entries. The caller disposes of the
// values; visit must not raise. Pins are not waited for: nothing else may
// use the table meanwhile.
void cata_hash_drain(CataHashTable* t, void (*visit)(const char* key, void* value, void* arg), void* arg);

// Holds the pin cata_hash_lock took on key until the end of the scope, also
// when an error unwinds through it. key must stay unchanged meanwhile: the
// pin is released through the very same key.
struct CataPin {
    CataHashTable* table;
    const char* key;
    void* value;  // null: nothing was found, nothing is pinned

    CataPin(CataHashTable* t, const char* k) : table(t), key(k), value(cata_hash_lock(t, k)) {}
    ~CataPin() {
        if (value) cata_hash_unlock(table, key);
    }
    CataPin(const CataPin&) = delete;
    CataPin& operator=(const CataPin&) = delete;
};

}  // namespace zv::catalog
