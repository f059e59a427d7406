// The lock table: the mode tables, the buckets of items and their
// partitions, the pools of items and holds, the holds themselves in their
// items and in the transactions' level lists, the threads attached to
// transactions, the counters and the rows of SYS_LOCKS.
#include <cstdio>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/zv_assert.h"
#include "txn/lock/lock_int.h"
#include "txn/trans/trans.h"

namespace zv::txn {

// Rows and columns in the order S, X, IS, IX, SIX.
const uint8_t lock_compatible_tab[LOCK_MODES][LOCK_MODES] = {
    {1, 0, 1, 0, 0},
    {0, 0, 0, 0, 0},
    {1, 0, 1, 1, 1},
    {0, 0, 1, 1, 0},
    {0, 0, 1, 0, 0},
};
// The weakest mode that covers both the row's and the column's mode, so the table is symmetric. S
// joined with IX gives SIX, since neither covers the other. Rows and columns are a mode's value
// minus one.
const LockType merge_lock_tab[LOCK_MODES][LOCK_MODES] = {
    {LOCK_S, LOCK_X, LOCK_S, LOCK_SIX, LOCK_SIX},
    {LOCK_X, LOCK_X, LOCK_X, LOCK_X, LOCK_X},
    {LOCK_S, LOCK_X, LOCK_IS, LOCK_IX, LOCK_SIX},
    {LOCK_SIX, LOCK_X, LOCK_IX, LOCK_IX, LOCK_SIX},
    {LOCK_SIX, LOCK_X, LOCK_SIX, LOCK_SIX, LOCK_SIX},
};
// Indexed 0-5 (none first).
const uint8_t lock_ge_tab[LOCK_MODES + 1][LOCK_MODES + 1] = {
    {1, 0, 0, 0, 0, 0},
    {1, 1, 0, 1, 0, 0},
    {1, 1, 1, 1, 1, 1},
    {1, 0, 0, 1, 0, 0},
    {1, 0, 0, 1, 1, 0},
    {1, 1, 0, 1, 1, 1},
};

LockPart lock_parts[LOCK_PARTS] = {};
uint32_t lock_bucket_n = 0;

// The kernel puts the caller to sleep only while the word still reads 2, so a release between the
// exchange and the call is not lost. The winner leaves the word at 2 even if nobody else sleeps,
// because it cannot tell.
void part_lock_wait(PartMutex* m) {
    // Marked as having sleepers before each sleep, so that the holder's
    // give-back wakes one; a taker woken finds it free or sleeps again.
    while (__atomic_exchange_n(&m->word, 2, __ATOMIC_ACQUIRE) != 0)
        syscall(SYS_futex, &m->word, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void part_wake(PartMutex* m) { syscall(SYS_futex, &m->word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

uint64_t lock_bucket_inv = 0;
LockItem** lock_buckets = nullptr;
pthread_mutex_t lock_attach_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t lock_ring_mutex = PTHREAD_MUTEX_INITIALIZER;
WaitRing lock_waiters;

namespace {

constexpr int32_t DEFAULT_BUCKETS = 1024;

pthread_mutex_t init_mutex = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

// Partitions are locked in index order, so two threads taking all of them cannot deadlock each
// other.
AllPartsGuard::AllPartsGuard() {
    for (LockPart& p : lock_parts) part_lock(&p.mutex);
}

AllPartsGuard::~AllPartsGuard() {
    for (int i = LOCK_PARTS - 1; i >= 0; --i) part_unlock(&lock_parts[i].mutex);
}

void init_lock_lists(LockLink* lists) {
    for (int i = 0; i < LOCK_PARTS * LOCK_LEVELS; ++i) lists[i].prev = lists[i].next = &lists[i];
}

// A setting below 1 gives 1024 buckets, and one above LOCK_BUCKET_MAX is cut to it, so the count
// is never zero and can be divided by.
uint32_t lock_bucket_count(int32_t lock_num) {
    if (lock_num < 1) return DEFAULT_BUCKETS;
    return static_cast<uint32_t>(lock_num < LOCK_BUCKET_MAX ? lock_num : LOCK_BUCKET_MAX);
}

// Later calls return under the mutex without effect, so the first caller's lock_num fixes the
// table's size.
void init_lock_mgr(int32_t lock_num, int32_t) {
    MutexGuard g(&init_mutex);
    if (lock_buckets) return;  // the table lives as long as the process
    lock_bucket_n = lock_bucket_count(lock_num);
    // This is 2^64 divided by the bucket count, rounded up: 1024 buckets give 2^54. A count of 1
    // wraps to 0.
    lock_bucket_inv = UINT64_MAX / lock_bucket_n + 1;
    BinMem* head_mem = create_bin_mem(nullptr, lock_bucket_n * 8 + 1024, false);
    lock_buckets = static_cast<LockItem**>(mc_alloc0(as_ctx(head_mem), lock_bucket_n * sizeof(LockItem*)));
    for (LockPart& p : lock_parts) {
        p.mem = create_bin_mem(nullptr, 112000 / LOCK_PARTS, false);
    }
    lock_waiters = WaitRing{};
}

// The item must have no owners, queue or quick hold, and must not be its partition's resting item.
// It must also still be chained in its bucket, as the walk has no check for the chain's end.
void free_item(LockItem* item) {
    ZV_ASSERT(!item->owners && !item->q_head && !item->quick_trans && item != item_part(item)->resting);
    LockItem** p = &lock_buckets[item->bucket];
    while (*p != item) p = &(*p)->bucket_next;
    *p = item->bucket_next;
    LockPart* part = item_part(item);
    give_rec(part, part->free_items, part->free_item_n, item);
}

// Looks only at the owner list: a hold kept in quick_trans goes unseen until own_quick has moved
// it there.
bool other_owner(const LockItem* item, const TransCtl* t) {
    for (LockOwner* o = item->owners; o; o = o->next)
        if (o->trans != t) return true;
    return false;
}

// Leaves one hold of mode own out of the counts, so that a holder does not conflict with itself;
// own 0 leaves out nothing. With one S and one IS held, own S asking for IX passes, since only IS
// is left; a second S would refuse it.
bool counts_compatible_except(const uint16_t* counts, LockType mode, LockType own) {
    for (int h = 0; h < LOCK_MODES; ++h) {
        int n = counts[h] - (static_cast<int>(own) == h + 1 ? 1 : 0);
        if (n > 0 && !lock_compatible_tab[h][mode - 1]) return false;
    }
    return true;
}

bool compatible_except(const LockItem* item, LockType mode, LockType own) {
    return counts_compatible_except(item->counts, mode, own);
}

// Does not test compatibility, so the caller must have settled that. The old mode's count is
// dropped before o->mode is overwritten, which keeps the item's counts equal to its holds.
void convert_hold(LockItem* item, LockOwner* o, LockType mode) {
    count_hold(item, o->mode, -1);
    count_hold(item, mode, 1);
    o->mode = mode;
    o->slotted = true;
    note_hold(o->trans, item, mode);
}

// Turns the quick hold into an ordinary owner entry. The mode and level are read after
// unlink_quick, so that call must leave both fields in place.
void own_quick(LockItem* item) {
    TransCtl* t = item->quick_trans;
    unlink_quick(item);
    add_owner(item, t, static_cast<LockType>(item->quick_mode), item->quick_level, false);
}

// The memory comes from the partition of the item, so free_release_waiter must be given an item of
// the same partition.
Waiter* alloc_release_waiter(LockItem* item) {
    Waiter* w = static_cast<Waiter*>(mc_alloc0(as_ctx(item_part(item)->mem), sizeof(Waiter)));
    w->kind = WAITER_RELEASE;
    return w;
}

void free_release_waiter(LockItem* item, Waiter* w) { mc_free(as_ctx(item_part(item)->mem), w); }

namespace {

// Needs lock_attach_mutex, which guards the thread lists of transactions. A null t only detaches,
// and a thread waiting for a lock may not be moved.
void attach_locked(Thd* thd, TransCtl* t) {
    ZV_ASSERT(!thd->waiter.item);
    if (TransCtl* old = thd->curr_trans) {
        if (thd->trans_prev) thd->trans_prev->trans_next = thd->trans_next;
        else old->thds = thd->trans_next;
        if (thd->trans_next) thd->trans_next->trans_prev = thd->trans_prev;
    }
    thd->trans_prev = thd->trans_next = nullptr;
    if (t) {
        thd->trans_next = t->thds;
        if (t->thds) t->thds->trans_prev = thd;
        t->thds = thd;
    }
    // Atomic so that a reader without the mutex sees a whole pointer; relaxed order promises such
    // a reader nothing about the list links.
    __atomic_store_n(&thd->curr_trans, t, __ATOMIC_RELAXED);
}

}  // namespace

void attach_trans(Thd* thd, TransCtl* t) {
    MutexGuard g(&lock_attach_mutex);
    attach_locked(thd, t);
}

// The test and the attaching share one hold of the mutex, so two threads cannot both find the
// transaction free.
bool attach_trans_if_free(Thd* thd, TransCtl* t) {
    MutexGuard g(&lock_attach_mutex);
    if (t->thds) return false;
    attach_locked(thd, t);
    return true;
}

// Takes the partitions first and the attach mutex second; code needing both must keep that order.
// Holding the attach mutex keeps the list still, so th->trans_next stays valid after a waiter is
// cancelled. Returns how many were cancelled.
int abort_trans_waiters(TransCtl* t) {
    AllPartsGuard all;
    MutexGuard g(&lock_attach_mutex);
    int n = 0;
    for (Thd* th = t->thds; th; th = th->trans_next) {
        if (!th->waiter.item) continue;
        cancel_waiter(th, WAKE_ABORT);
        ++n;
    }
    return n;
}

LockStats get_lock_stats() {
    // Read before the partitions are locked, so this count may be slightly older than the sums
    // added below.
    LockStats s{fast_req_count(), 0, {}, 0};
    AllPartsGuard all;
    for (const LockPart& p : lock_parts) {
        s.req_n += p.cnt.req_n;
        s.dead_lock_n += p.cnt.dead_lock_n;
        s.wait_n += p.cnt.wait_n;
        for (int m = 0; m < LOCK_MODES; ++m) s.held_n[m] += p.cnt.held_n[m];
    }
    return s;
}

// Counts the rows and then fills them under one hold of all partitions, so the second pass finds
// exactly the items counted.
uint32_t sys_locks_rows(MemCtx* ctx, LockRow** rows) {
    AllPartsGuard all;
    uint32_t n = 0;
    for (uint32_t b = 0; b < lock_bucket_n; ++b)
        for (LockItem* it = lock_buckets[b]; it; it = it->bucket_next) n += it != item_part(it)->resting;
    // At least one row is allocated, so an empty table does not ask for zero bytes.
    LockRow* out = static_cast<LockRow*>(mc_alloc0(ctx, (n ? n : 1) * sizeof(LockRow)));
    uint32_t i = 0;
    for (uint32_t b = 0; b < lock_bucket_n; ++b) {
        for (LockItem* it = lock_buckets[b]; it; it = it->bucket_next) {
            // Must skip the same items as the counting pass, or i would run past the array.
            if (it == item_part(it)->resting) continue;
            LockRow& r = out[i++];
            r.lock_type = lock_class_of(it->id);
            r.lock_id = static_cast<int64_t>(it->id & LOCK_OBJ_MASK);
            // The indexes follow the mode order S, X, IS, IX, SIX: two S holds and one IS print as
            // [0]2,[1]0,[2]1,[3]0,[4]0.
            std::snprintf(r.ref, sizeof r.ref, "[0]%d,[1]%d,[2]%d,[3]%d,[4]%d", it->counts[0], it->counts[1],
                          it->counts[2], it->counts[3], it->counts[4]);
            r.own_gl_type = it->own_gl;
            r.req_gl_type = it->req_gl;
            r.wait_gl = it->rel_wanted != 0;
        }
    }
    *rows = out;
    return n;
}

}  // namespace zv::txn
