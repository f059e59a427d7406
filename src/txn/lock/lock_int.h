// Internal to the lock manager: the records of the lock table, its
// partitions and counters, and the steps that the request, release,
// global-lock and deadlock files share.
//
// Locking: the items are split into LOCK_PARTS partitions by bucket, so
// that requests on ids of different partitions take different mutexes. An
// item, its holds, its queue and its partition's pools and counters are
// used under its partition's mutex (part_mutex). So are a transaction's
// level lists of that partition and its held-lock slot of it: a waiter
// granted by a release elsewhere, or threads sharing a transaction, change
// only what belongs to the partition they hold. The attachment of threads
// to transactions and the ring of waiting threads have a mutex each, taken
// after any partition's. Whatever must see the whole table (the deadlock
// check, SYS_LOCKS, the statistics, the abort of a transaction's waiters)
// takes every partition in index order (AllPartsGuard).
#pragma once

#include <pthread.h>

#include "runtime/guard.h"
#include "runtime/zv_assert.h"
#include "runtime/thd.h"
#include "runtime/word_mutex.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"

namespace zv::txn {

// One transaction's hold on one id. The level-list link comes first, so a
// LockLink of a TransCtl's list is the LockOwner it belongs to.
struct LockOwner {
    LockLink link;
    uint64_t id;
    LockType mode;
    TransCtl* trans;
    LockOwner* next;  // next holder of the same item
    // Whether a held-lock slot of trans may name this hold: a brief hold
    // (lock_brief) takes none until it is asked again or converted, and
    // then needs none cleared when it goes.
    bool slotted;
};

// The entry of one locked id.
struct LockItem {
    LockItem* bucket_next;
    Waiter* q_head;  // waiters, first come first served (conversions first)
    Waiter* q_tail;
    LockOwner* owners;
    uint64_t id;
    uint16_t counts[LOCK_MODES];  // holders per mode
    uint8_t part;                 // its partition
    uint32_t bucket;              // its bucket
    // Cluster-wide ids only (glock.cpp): the mode the master granted this
    // node, the mode asked of it and not yet answered, and whether the
    // master wants the lock back.
    uint16_t own_gl;
    uint16_t req_gl;
    uint8_t rel_wanted;
    // A quick hold (lock_brief on an item nobody held or waited for): the
    // transaction (null: none), its mode and savepoint level, kept here
    // rather than in a LockOwner on the lists, and the next item of its
    // partition's list of them. Counted in counts like any hold. While it
    // lasts it is the item's only hold and nobody waits for the item: a
    // request, a wait or a look at the owners first makes it an ordinary
    // LockOwner (own_quick).
    uint8_t quick_mode;
    uint8_t quick_level;
    TransCtl* quick_trans;
    LockItem* quick_next;
    // A transaction lock whose holder has its commit record in the log and
    // only waits for the log before it releases it (lock_ending); cleared
    // with the last hold.
    uint8_t ending;
};

// Counters of one partition, summed on reading.
struct LockCounters {
    uint64_t req_n;
    uint64_t dead_lock_n;
    uint32_t held_n[LOCK_MODES];
    uint32_t wait_n;
};

// Freed records kept for reuse, linked through their first word.
struct FreeRec {
    FreeRec* next;
};

// One partition: its mutex, counters and record pools, on a cache line of
// its own; its quick holds, which the releases of a transaction's levels
// look through. resting: the last item of the partition that nothing held or
// waited for, left in its bucket, so that the next request on its id (the
// short holds on one id that each row takes and gives back) finds it
// instead of making one; it goes when another item rests. A view of the
// table passes it over.
struct alignas(64) LockPart {
    WordMutex mutex;  // every request and release takes it for a few list steps
    LockCounters cnt;
    BinMem* mem;
    FreeRec* free_items;
    FreeRec* free_owners;
    uint32_t free_item_n;
    uint32_t free_owner_n;
    LockItem* resting;
    LockItem* quick;  // the items with a quick hold, newest first
};
extern LockPart lock_parts[LOCK_PARTS];

// The bucket of an id (the table must be set up), the partition of a
// bucket, of an id and of an item. A call that needs the bucket and the
// partition of one id works the bucket out once.
//
// The bucket is (high word + low word of the id) modulo the bucket count,
// by two multiplications (exact for every 32-bit sum) rather than a
// division: every request and release takes it. Both numbers are set once
// at start-up and read without a mutex afterwards.
extern uint32_t lock_bucket_n;
extern uint64_t lock_bucket_inv;  // 2^64 / lock_bucket_n rounded up
inline uint32_t lock_bucket(uint64_t id) {
    const uint32_t sum = static_cast<uint32_t>((id >> 32) + id);
    return static_cast<uint32_t>((static_cast<unsigned __int128>(lock_bucket_inv * sum) * lock_bucket_n) >> 64);
}
inline uint8_t bucket_part(uint32_t b) { return static_cast<uint8_t>(b % LOCK_PARTS); }
inline uint8_t part_index(uint64_t id) { return bucket_part(lock_bucket(id)); }
inline WordMutex* part_mutex(uint64_t id) { return &lock_parts[part_index(id)].mutex; }
inline LockPart* item_part(const LockItem* item) { return &lock_parts[item->part]; }

// Every partition's mutex, in index order.
struct AllPartsGuard {
    AllPartsGuard();
    ~AllPartsGuard();
    AllPartsGuard(const AllPartsGuard&) = delete;
    AllPartsGuard& operator=(const AllPartsGuard&) = delete;
};

// Threads attached to transactions (TransCtl::thds, Thd::curr_trans).
extern pthread_mutex_t lock_attach_mutex;

// The ring of waiting threads, oldest first, under lock_ring_mutex; it
// only changes under a partition's mutex too, so a holder of every
// partition reads it as it stands.
struct WaitRing {
    Thd* head;
    Thd* tail;
};
extern pthread_mutex_t lock_ring_mutex;
extern WaitRing lock_waiters;

inline bool is_global_id(uint64_t id) { return id & LOCK_GLOBAL_BIT; }
inline Thd* waiter_thd(Waiter* w) { return reinterpret_cast<Thd*>(w); }
inline LockOwner* link_owner(LockLink* l) { return reinterpret_cast<LockOwner*>(l); }

// Table (lock_tab.cpp; the steps every request and release takes are
// inline, at the end of this file: a call cost as much as their few list
// steps).
// The item of id in bucket b (lock_bucket(id)).
inline LockItem* find_item(uint64_t id, uint32_t b);
inline LockItem* get_item(uint64_t id, uint32_t b);  // creates an empty item when absent
inline LockItem* find_item(uint64_t id) { return find_item(id, lock_bucket(id)); }
inline LockItem* get_item(uint64_t id) { return get_item(id, lock_bucket(id)); }
void free_item(LockItem* item);         // unlinks an item without owners or waiters
// An item without owners or waiters (not cluster-wide) rests in its bucket
// in place of the partition's last resting one, which is freed.
inline void rest_item(LockItem* item);
// Inline: every request and release looks for the caller's hold.
inline LockOwner* find_owner(const LockItem* item, const TransCtl* t) {
    for (LockOwner* o = item->owners; o; o = o->next)
        if (o->trans == t) return o;
    return nullptr;
}
bool other_owner(const LockItem* item, const TransCtl* t);
// Whether mode is compatible with every hold of item except one hold of
// mode own (the requester's, 0 when none).
bool compatible_except(const LockItem* item, LockType mode, LockType own);
// A new hold of t (pushed on the item's owners, appended to t's current
// level list; with slot, noted in t's held-lock slots) / a hold moved to
// another mode / a hold given up.
inline void grant_new(LockItem* item, TransCtl* t, LockType mode, bool slot = true);
void convert_hold(LockItem* item, LockOwner* o, LockType mode);
inline void drop_owner(LockItem* item, LockOwner* o);
// Quick holds: whether item may take one (nothing holds or waits for it,
// not cluster-wide); a new one of t, counted as a request; the item's
// given up (the item then rests); the item's made an ordinary hold of its
// transaction at its level, taking no held-lock slot, as lock_brief's
// hold would.
inline bool quick_free(const LockItem* item) {
    return !item->owners && !item->q_head && !item->quick_trans && !is_global_id(item->id);
}
inline void take_quick(LockItem* item, TransCtl* t, LockType mode);
inline void drop_quick(LockItem* item);
void own_quick(LockItem* item);
Waiter* alloc_release_waiter(LockItem* item);
void free_release_waiter(LockItem* item, Waiter* w);

// The held-lock slots of a transaction (lock_held.cpp): the mode its slots
// c say it holds id (of partition part) in (LOCK_NONE when they do not
// know), read without a mutex; and the slot of a hold on item set to mode
// (LOCK_NONE: given up), under the item's partition's mutex. A cluster-wide id takes a slot like
// any other: the node gives its grant back to the master only once no
// transaction of its own holds the id.
//
// Inline: the requests a hold answers look at the slots alone. Each
// partition's slots have one writer at a time; a slot read while it
// changes or naming another id answers LOCK_NONE.
inline int first_slot(uint8_t part) { return part * HELD_WAYS; }
// The id and mode are read with acquire order (plain loads on x86), so
// that the second read of the sequence comes after them: one that saw a
// value written since the first read of it sees the sequence changed.
inline LockType read_slot(const HeldCache& c, int i, uint64_t id) {
    const uint32_t before = __atomic_load_n(&c.seqs[i], __ATOMIC_ACQUIRE);
    if (before & 1) return LOCK_NONE;
    // Another id answers LOCK_NONE whatever the sequence says: it is
    // compared first, so that its word is not kept for the check.
    if (__atomic_load_n(&c.ids[i], __ATOMIC_ACQUIRE) != id) return LOCK_NONE;
    const uint8_t mode = __atomic_load_n(&c.modes[i], __ATOMIC_ACQUIRE);
    if (__atomic_load_n(&c.seqs[i], __ATOMIC_RELAXED) != before) return LOCK_NONE;
    return static_cast<LockType>(mode);
}
inline LockType slot_hold(const HeldCache& c, uint64_t id, uint8_t part) {
    const int first = first_slot(part);
#pragma GCC unroll HELD_WAYS
    for (int i = first; i < first + HELD_WAYS; ++i)
        if (const LockType m = read_slot(c, i, id); m != LOCK_NONE) return m;
    return LOCK_NONE;
}
void note_hold(TransCtl* t, const LockItem* item, LockType mode);
// A hold that the table answered a repeated request with: it takes a
// slot, from another hold when both of its partition's are taken.
void note_asked_again(const LockItem* item, LockOwner* o);
// Requests answered from the slots take no mutex: each thread counts its
// own, and the count is the sum over the threads, live and gone. The count
// is a plain thread-local word, so that counting needs no set-up call; a
// thread's first such request puts its word on the list that is summed.
// count_fast_req counts one and returns its answer r: the first is counted
// by a tail call, so the answered path keeps nothing across a call.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local uint64_t fast_req_n;
[[gnu::tls_model("initial-exec")]] extern constinit thread_local bool fast_req_listed;
[[gnu::noinline]] int32_t list_fast_req(int32_t r);
inline int32_t count_fast_req(int32_t r) {
    if (!fast_req_listed) [[unlikely]]
        return list_fast_req(r);
    __atomic_store_n(&fast_req_n, fast_req_n + 1, __ATOMIC_RELAXED);
    return r;
}
uint64_t fast_req_count();

// Queues and waiting (lock_req.cpp).
// The mode a queued thread would hold once granted (its transaction's hold
// combined with what it asks; X for an id wait), with that hold in *own.
LockType waiter_target(const LockItem* item, Thd* thd, LockType* own);
void queue_waiter(LockItem* item, Waiter* w);
void unqueue_waiter(LockItem* item, Waiter* w);
void ring_remove(Thd* thd);
// Wakes the head requests that can now be granted, then (cluster-wide ids)
// hands the lock on; returns how many threads it woke.
int try_wakeup(LockItem* item);
// The wake-ups of a release, posted once the partition's mutex is given
// back: declared before the WordGuard of a release that never waits, so
// that it ends after the guard. Posted under the mutex, a woken thread
// would often run at once, find the mutex still held and sleep again (two
// more switches and futex calls on every handed-on lock). Without such a
// scope, and past its room, a wake-up is posted at once. The waiter still
// decides under the mutex whether it was granted, so a post that comes
// after it left (its wait timed out meanwhile) is a late post it already
// tolerates; the thread record counts the promised posts (posts_due) so
// that it outlives them.
struct LatePosts {
    LatePosts();
    ~LatePosts();
    LatePosts(const LatePosts&) = delete;
    LatePosts& operator=(const LatePosts&) = delete;
    static constexpr int ROOM = 16;
    Thd* thds[ROOM];
    int n = 0;
    LatePosts* outer;
};
// Posts thd's semaphore: at the end of the calling thread's LatePosts
// scope when there is one with room, at once otherwise.
void post_waiter(Thd* thd);
// After a release or a removal from the queue: the wake step, then frees
// the item when nothing holds or waits for it (cluster-wide ids as
// glock.cpp says).
void settle_item(LockItem* item);
// Takes a queued thread out of its wait with a reason (abort or deadlock)
// and posts it; the entries behind it are woken when they can proceed.
void cancel_waiter(Thd* thd, LockWake reason);
// Queues thd for mode on item (state THD_WAIT_LOCK or THD_WAIT_UNLOCK) and
// waits; g (holding the item's partition) is released by the call. True when
// granted (or, for an id wait, the id became free), false when the time
// ran out. Raises for the abort and deadlock reasons.
bool wait_in_queue(WordGuard& g, Thd* thd, LockItem* item, LockType mode, bool convert, int16_t state,
                   int32_t timeout_ms);

// Cluster-wide ids (glock.cpp).
void glock_hand_over(LockItem* item, int woken);
void glock_settle(LockItem* item);

// The table's inline steps. The heads of the buckets: set once at start-up,
// read without a mutex afterwards; a bucket's chain belongs to the
// partition of the bucket.
extern LockItem** lock_buckets;
// Freed records a partition keeps for reuse, of each kind.
constexpr uint32_t LOCK_POOL_KEEP = 2000 / LOCK_PARTS;

// A record from the pool, its bytes as the last user left them: each
// taker sets every field.
inline void* take_rec(LockPart* p, FreeRec*& list, uint32_t& n, uint32_t size) {
    if (list) {
        FreeRec* r = list;
        list = r->next;
        --n;
        return r;
    }
    return mc_alloc(as_ctx(p->mem), size);
}

inline void give_rec(LockPart* p, FreeRec*& list, uint32_t& n, void* rec) {
    if (n >= LOCK_POOL_KEEP) {
        mc_free(as_ctx(p->mem), rec);
        return;
    }
    FreeRec* r = static_cast<FreeRec*>(rec);
    r->next = list;
    list = r;
    ++n;
}

inline void count_hold(LockItem* item, LockType mode, int delta) {
    item->counts[mode - 1] = static_cast<uint16_t>(item->counts[mode - 1] + delta);
    uint32_t& held = item_part(item)->cnt.held_n[mode - 1];
    held = static_cast<uint32_t>(held + delta);
}

inline LockItem* find_item(uint64_t id, uint32_t b) {
    ZV_ASSERT(b == lock_bucket(id) && word_held(&lock_parts[bucket_part(b)].mutex));
    for (LockItem* it = lock_buckets[b]; it; it = it->bucket_next)
        if (it->id == id) return it;
    return nullptr;
}

inline LockItem* get_item(uint64_t id, uint32_t b) {
    LockPart* p = &lock_parts[bucket_part(b)];
    if (LockItem* it = find_item(id, b)) {
        if (it == p->resting) p->resting = nullptr;
        return it;
    }
    LockItem* it = static_cast<LockItem*>(take_rec(p, p->free_items, p->free_item_n, sizeof(LockItem)));
    *it = LockItem{};
    it->id = id;
    it->part = bucket_part(b);
    it->bucket = b;
    LockItem*& head = lock_buckets[b];
    it->bucket_next = head;
    head = it;
    return it;
}

inline void rest_item(LockItem* item) {
    ZV_ASSERT(!item->owners && !item->q_head && !item->quick_trans && !is_global_id(item->id));
    LockPart* part = item_part(item);
    LockItem* old = part->resting;
    if (old == item) return;
    part->resting = item;
    if (old) free_item(old);
}

// Marks the partition of item as one t holds something in.
inline void use_part(TransCtl* t, const LockItem* item) {
    const uint32_t bit = 1u << item->part;
    if (!(__atomic_load_n(&t->lock_parts_used, __ATOMIC_RELAXED) & bit))
        __atomic_fetch_or(&t->lock_parts_used, bit, __ATOMIC_RELAXED);
}

// A LockOwner of t on item, not counted, appended to t's list of level.
inline LockOwner* add_owner(LockItem* item, TransCtl* t, LockType mode, int level, bool slot) {
    LockPart* p = item_part(item);
    LockOwner* o = static_cast<LockOwner*>(take_rec(p, p->free_owners, p->free_owner_n, sizeof(LockOwner)));
    o->id = item->id;
    o->mode = mode;
    o->trans = t;
    o->next = item->owners;
    item->owners = o;
    LockLink* head = &t->lock_lists[item->part][level];
    o->link.prev = head->prev;
    o->link.next = head;
    head->prev->next = &o->link;
    head->prev = &o->link;
    use_part(t, item);
    o->slotted = slot;
    return o;
}

inline void grant_new(LockItem* item, TransCtl* t, LockType mode, bool slot) {
    add_owner(item, t, mode, t->sp_level, slot);
    count_hold(item, mode, 1);
    if (slot) note_hold(t, item, mode);
}

inline void take_quick(LockItem* item, TransCtl* t, LockType mode) {
    ZV_ASSERT(quick_free(item));
    LockPart* p = item_part(item);
    ++p->cnt.req_n;
    item->quick_trans = t;
    item->quick_mode = static_cast<uint8_t>(mode);
    item->quick_level = static_cast<uint8_t>(t->sp_level);
    item->quick_next = p->quick;
    p->quick = item;
    count_hold(item, mode, 1);
    use_part(t, item);
}

// Takes item off its partition's list of quick holds: mostly the newest,
// as a brief hold ends before the call that took it returns.
inline void unlink_quick(LockItem* item) {
    LockItem** q = &item_part(item)->quick;
    while (*q != item) q = &(*q)->quick_next;
    *q = item->quick_next;
    item->quick_trans = nullptr;
}

inline void drop_quick(LockItem* item) {
    count_hold(item, static_cast<LockType>(item->quick_mode), -1);
    unlink_quick(item);
    rest_item(item);
}

inline void drop_owner(LockItem* item, LockOwner* o) {
    LockOwner** p = &item->owners;
    while (*p != o) p = &(*p)->next;
    *p = o->next;
    count_hold(item, o->mode, -1);
    o->link.prev->next = o->link.next;
    o->link.next->prev = o->link.prev;
    if (o->slotted) note_hold(o->trans, item, LOCK_NONE);
    if (!item->owners) item->ending = 0;
    LockPart* part = item_part(item);
    give_rec(part, part->free_owners, part->free_owner_n, o);
}

}  // namespace zv::txn
