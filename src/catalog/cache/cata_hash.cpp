// The catalog hash table. Each partition is guarded by a lock made of 16
// read stripes, each a reader-writer lock on a cache line of its own: a
// reader (get, pin, unpin) takes its thread's stripe shared, so threads
// looking up names in the same partition touch different lines and never
// wait for each other; a writer (add, remove, drain) takes every stripe of
// the partition exclusively, in order, and so excludes all readers. Pin
// counts and access times are atomics of the entry, changed by readers
// under their shared stripe; a pin can therefore only be taken while no
// writer holds the partition, which is what makes a removal's "no pin"
// check final. An entry and its key copy are one block of cata_mem.
#include "catalog/cache/cata_hash.h"

#include <pthread.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/zv_assert.h"

namespace zv::catalog {

namespace {

constexpr int STRIPES = 16;
constexpr uint32_t LINE = 64;

struct CataEntry {
    CataEntry* next;
    void* value;
    std::atomic<int32_t> pins;
    std::atomic<int64_t> last_access;  // seconds since the epoch
    bool removing;  // a removal waits for its pins: no new pin is given
    uint32_t hash;  // cata_key_hash of the key, as unsigned
    uint32_t len;   // of the key, without its NUL

    char* key() { return reinterpret_cast<char*>(this + 1); }
};

struct CataStripe {
    pthread_rwlock_t lock;
    char pad[LINE - sizeof(pthread_rwlock_t)];
};
static_assert(sizeof(CataStripe) == LINE);

struct alignas(LINE) CataParti {
    CataStripe stripes[STRIPES];
    uint32_t count;
    uint32_t nbuckets;
    CataEntry** buckets;
    // Counts releases of pins on entries being removed; a waiting removal
    // sleeps until it moves.
    std::atomic<uint32_t> unpins;
};

}  // namespace

struct CataHashTable {
    int32_t parti_num;
    CataParti* partis;
    bool pow2;  // both counts powers of two: the masks and shift below hold
    uint32_t parti_mask;
    uint32_t parti_shift;
    uint32_t bucket_mask;
};

namespace {

MemCtx* cata_ctx() { return as_ctx(&cata_mem); }

// The stripe of the calling thread: threads are dealt stripes in turn, so
// up to 16 threads each read through a line of their own.
int my_stripe() {
    static std::atomic<uint32_t> next_stripe{0};
    thread_local int stripe = static_cast<int>(next_stripe.fetch_add(1, std::memory_order_relaxed) % STRIPES);
    return stripe;
}

// Shared hold of one stripe, for lookups, pins and unpins.
struct PartiRead {
    pthread_rwlock_t* lock;
    explicit PartiRead(CataParti* p) : lock(&p->stripes[my_stripe()].lock) { pthread_rwlock_rdlock(lock); }
    ~PartiRead() { pthread_rwlock_unlock(lock); }
    PartiRead(const PartiRead&) = delete;
    PartiRead& operator=(const PartiRead&) = delete;
};

// Exclusive hold of the whole partition, for changes of its chains. Always
// stripe 0 first, so writers never deadlock.
struct PartiWrite {
    CataParti* parti;
    bool held = true;
    explicit PartiWrite(CataParti* p) : parti(p) {
        for (CataStripe& s : p->stripes) pthread_rwlock_wrlock(&s.lock);
    }
    ~PartiWrite() { unlock(); }
    void unlock() {
        if (!held) return;
        held = false;
        for (int i = STRIPES - 1; i >= 0; --i) pthread_rwlock_unlock(&parti->stripes[i].lock);
    }
    PartiWrite(const PartiWrite&) = delete;
    PartiWrite& operator=(const PartiWrite&) = delete;
};

// The server clock's second: one atomic read, where even the coarse
// system clock costs a call on every lookup.
int64_t now_seconds() { return sys_time.load(std::memory_order_relaxed); }

// Writes the access time only when the second changed, so that threads
// reading one hot entry do not keep taking its line from each other.
void touch(CataEntry* e) {
    int64_t now = now_seconds();
    if (e->last_access.load(std::memory_order_relaxed) != now) e->last_access.store(now, std::memory_order_relaxed);
}

unsigned char fold(unsigned char c) { return static_cast<unsigned char>(c - 'A') < 26u ? c | 0x20 : c; }

CataProbe probe_of(const char* key) {
    uint32_t h = 0;
    const char* p = key;
    for (; *p; ++p) h = cata_hash_step(h, *p);
    return {key, static_cast<uint32_t>(p - key), cata_hash_final(h)};
}

// Keys of equal length compared from their ends, where catalog keys differ
// (names and ids follow a common tag). Without the case rule the hashes
// must agree too; with it, keys differing in case hash apart, so only the
// bytes decide.
bool key_equal(const CataEntry* e, const CataProbe& p) {
    if (e->len != p.len) return false;
    const char* a = const_cast<CataEntry*>(e)->key();
    if (!g_cata_fold_case) return e->hash == p.hash && std::memcmp(a, p.key, p.len) == 0;
    // Keys are built in one case: equal bytes are the common answer.
    if (e->hash == p.hash && std::memcmp(a, p.key, p.len) == 0) return true;
    for (uint32_t i = p.len; i-- > 0;) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(p.key[i]);
        if (x != y && fold(x) != fold(y)) return false;
    }
    return true;
}

struct Slot {
    CataParti* parti;
    CataEntry** head;
};

// Partitions take the hash modulo their count and buckets the rest of it,
// so that every bucket of a partition is used whatever the two counts.
// With both counts powers of two (the default sizes) that is masks and a
// shift: divisions cost more than the rest of a lookup's arithmetic.
CataHashPos pos_of(const CataHashTable* t, uint32_t hash) {
    if (t->pow2) return {hash & t->parti_mask, (hash >> t->parti_shift) & t->bucket_mask};
    uint32_t n = static_cast<uint32_t>(t->parti_num);
    uint32_t parti = hash % n;
    return {parti, hash / n % t->partis[parti].nbuckets};
}

Slot slot_of(const CataHashTable* t, const CataProbe& p) {
    CataHashPos pos = pos_of(t, p.hash);
    CataParti* parti = &t->partis[pos.parti];
    return {parti, &parti->buckets[pos.bucket]};
}

// The link that points at the newest entry of the key in the chain, or null.
CataEntry** find_link(CataEntry** head, const CataProbe& p) {
    for (CataEntry** link = head; *link; link = &(*link)->next)
        if (key_equal(*link, p)) return link;
    return nullptr;
}

CataEntry* find(CataEntry** head, const CataProbe& p) {
    CataEntry** link = find_link(head, p);
    return link ? *link : nullptr;
}

}  // namespace

CataHashTable* make_cata_hash(int32_t buckets, int32_t partis) {
    ZV_ASSERT(buckets >= 1 && partis >= 1 && partis <= CATA_HASH_MAX_PARTIS);
    auto* t = static_cast<CataHashTable*>(mc_alloc0(cata_ctx(), sizeof(CataHashTable)));
    // Partitions start on a line of their own, so that no two stripes
    // share one.
    uintptr_t raw = reinterpret_cast<uintptr_t>(mc_alloc0(cata_ctx(), partis * sizeof(CataParti) + LINE));
    t->partis = reinterpret_cast<CataParti*>((raw + LINE - 1) & ~uintptr_t{LINE - 1});
    t->parti_num = partis;
    const auto ub = static_cast<uint32_t>(buckets), up = static_cast<uint32_t>(partis);
    t->pow2 = std::has_single_bit(ub) && std::has_single_bit(up);
    t->parti_mask = up - 1;
    t->parti_shift = static_cast<uint32_t>(std::countr_zero(up));
    t->bucket_mask = ub - 1;
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // A waiting writer goes before new readers, so that lookups that never
    // stop cannot keep a removal out for ever.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    for (int32_t i = 0; i < partis; ++i) {
        CataParti* p = new (&t->partis[i]) CataParti{};
        for (CataStripe& s : p->stripes) pthread_rwlock_init(&s.lock, &attr);
        p->nbuckets = static_cast<uint32_t>(buckets);
        p->buckets = static_cast<CataEntry**>(mc_alloc0(cata_ctx(), static_cast<uint32_t>(buckets) * sizeof(CataEntry*)));
    }
    pthread_rwlockattr_destroy(&attr);
    return t;
}

int32_t cata_key_hash(const char* key) { return static_cast<int32_t>(probe_of(key).hash); }

CataHashPos cata_hash_pos(const CataHashTable* t, const char* key) { return pos_of(t, probe_of(key).hash); }

void cata_hash_add(CataHashTable* t, const char* key, void* value) {
    ZV_ASSERT(key);
    CataProbe p = probe_of(key);
    void* block = mc_alloc(cata_ctx(), static_cast<uint32_t>(sizeof(CataEntry) + p.len + 1));
    auto* e = new (block) CataEntry{nullptr, value, {0}, {now_seconds()}, false, p.hash, p.len};
    std::memcpy(e->key(), key, p.len + 1);
    Slot s = slot_of(t, p);
    PartiWrite w(s.parti);
    e->next = *s.head;
    *s.head = e;
    ++s.parti->count;
}

void* cata_hash_get(CataHashTable* t, const char* key) {
    if (!key) return nullptr;
    return cata_hash_get(t, probe_of(key));
}

void* cata_hash_get(CataHashTable* t, const CataProbe& p) {
    Slot s = slot_of(t, p);
    PartiRead r(s.parti);
    CataEntry* e = find(s.head, p);
    if (!e) return nullptr;
    touch(e);
    return e->value;
}

void* cata_hash_lock(CataHashTable* t, const char* key) {
    if (!key) return nullptr;
    CataProbe p = probe_of(key);
    Slot s = slot_of(t, p);
    PartiRead r(s.parti);
    CataEntry* e = find(s.head, p);
    if (!e || e->removing) return nullptr;
    e->pins.fetch_add(1, std::memory_order_relaxed);
    touch(e);
    return e->value;
}

void cata_hash_unlock(CataHashTable* t, const char* key) {
    if (!key) return;
    CataProbe p = probe_of(key);
    Slot s = slot_of(t, p);
    PartiRead r(s.parti);
    CataEntry* e = find(s.head, p);
    if (!e) return;
    // Release order: the pinned reader's copy happens before a removal
    // that sees the count drop.
    int32_t before = e->pins.fetch_sub(1, std::memory_order_release);
    ZV_ASSERT(before > 0);
    touch(e);
    if (e->removing) {
        s.parti->unpins.fetch_add(1, std::memory_order_release);
        s.parti->unpins.notify_all();
    }
}

void* cata_hash_remove(CataHashTable* t, const char* key) {
    if (!key) return nullptr;
    CataProbe p = probe_of(key);
    Slot s = slot_of(t, p);
    for (;;) {
        PartiWrite w(s.parti);
        CataEntry** link = find_link(s.head, p);
        if (!link) return nullptr;
        CataEntry* e = *link;
        if (e->pins.load(std::memory_order_acquire) == 0) {
            *link = e->next;
            --s.parti->count;
            w.unlock();
            void* value = e->value;
            mc_free(cata_ctx(), e);
            return value;
        }
        // Readers that keep pinning the entry must not hold its removal
        // off for ever: from now on it gives no new pin, and each release
        // of one of its pins wakes this wait (the count cannot move while
        // the partition is held, so no release is missed).
        e->removing = true;
        uint32_t seen = s.parti->unpins.load(std::memory_order_acquire);
        w.unlock();
        s.parti->unpins.wait(seen, std::memory_order_acquire);
    }
}

uint32_t cata_hash_count(const CataHashTable* t) {
    uint32_t n = 0;
    for (int32_t i = 0; i < t->parti_num; ++i) {
        PartiRead r(&t->partis[i]);
        n += t->partis[i].count;
    }
    return n;
}

void cata_hash_drain(CataHashTable* t, void (*visit)(const char* key, void* value, void* arg), void* arg) {
    for (int32_t i = 0; i < t->parti_num; ++i) {
        CataParti* p = &t->partis[i];
        CataEntry* all = nullptr;
        {
            PartiWrite w(p);
            for (uint32_t b = 0; b < p->nbuckets; ++b) {
                while (CataEntry* e = p->buckets[b]) {
                    p->buckets[b] = e->next;
                    e->next = all;
                    all = e;
                }
            }
            p->count = 0;
        }
        while (all) {
            CataEntry* e = all;
            all = e->next;
            visit(e->key(), e->value, arg);
            mc_free(cata_ctx(), e);
        }
    }
}

}  // namespace zv::catalog
