// Requests, conversions, waits and releases of the lock table.
//
// Organisation: the queue and ring helpers first, then the wake step that
// grants queued requests after every release, the wait of one thread on
// its semaphore, and last the public calls, each of which takes the
// partition of its id and runs the steps under it; the releases of many
// holds take each partition the transaction holds something in, in turn.
//
// Waking: whoever grants, cancels or times out a waiter changes the lists
// under the item's partition and posts the waiter's semaphore: a release
// right after it gave the mutex back (LatePosts), the others before. The
// waiter decides what happened by looking, under that mutex, whether it is
// still queued; so a late post or an interrupted wait can never be
// mistaken for a grant.
#include <cerrno>
#include <semaphore.h>

#include "runtime/error.h"
#include "runtime/mono_clock.h"
#include "runtime/zv_assert.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/lock_int.h"
#include "txn/trans/trans.h"

namespace zv::txn {

namespace {

void ring_append(Thd* thd) {
    MutexGuard g(&lock_ring_mutex);
    thd->ring_next = nullptr;
    thd->ring_prev = lock_waiters.tail;
    if (lock_waiters.tail) lock_waiters.tail->ring_next = thd;
    else lock_waiters.head = thd;
    lock_waiters.tail = thd;
}

// Takes every pending post off the thread's semaphore.
void drain_sem(Thd* thd) {
    while (sem_trywait(&thd->sem) == 0) {
    }
}

// Takes a granted or cancelled thread off the queue and the ring.
void take_off(LockItem* item, Thd* thd) {
    unqueue_waiter(item, &thd->waiter);
    ring_remove(thd);
    thd->waiter.item = nullptr;
    --item_part(item)->cnt.wait_n;
}

// Queues thd on item for mode. Conversions go ahead of the new requests,
// behind the conversions already queued: a transaction that holds the id
// would otherwise wait behind requests that wait for it.
void queue_thd(LockItem* item, Thd* thd, LockType mode, bool convert, int16_t state) {
    Waiter* w = &thd->waiter;
    w->mode = mode;
    w->convert = convert;
    ZV_ASSERT(!item->quick_trans);
    w->item = item;
    w->wait_start = lock_clock_seconds();
    queue_waiter(item, w);
    ring_append(thd);
    thd_set_state(thd, state);
    __atomic_store_n(&thd->wait_obj, item->id, __ATOMIC_RELAXED);
    ++item_part(item)->cnt.wait_n;
}

// The request of transaction t for mode on item (without a quick hold),
// decided at once: the lock result (1 or k + 1), or 0 when it must wait.
// *held is the mode t holds (0 when none). slot: a new hold is noted in
// t's held-lock slots.
int32_t try_grant(LockItem* item, TransCtl* t, LockType mode, LockType* held, bool slot) {
    if (!item->owners) {
        *held = LOCK_NONE;
        grant_new(item, t, mode, slot);
        return 1;
    }
    LockOwner* o = find_owner(item, t);
    *held = o ? o->mode : LOCK_NONE;
    if (o) {
        if (lock_covers(o->mode, mode)) {
            note_asked_again(item, o);
            return static_cast<int32_t>(o->mode) + 1;
        }
        const LockType target = lock_merge(o->mode, mode);
        if (!compatible_except(item, target, o->mode)) return 0;
        const int32_t r = static_cast<int32_t>(o->mode) + 1;
        convert_hold(item, o, target);
        return r;
    }
    if (item->q_head || !compatible_except(item, mode, LOCK_NONE)) return 0;
    grant_new(item, t, mode, slot);
    return 1;
}

// Releases t's hold on item, other than a quick one; the item settles.
void release_owner(LockItem* item, TransCtl* t) {
    LockOwner* o = find_owner(item, t);
    if (!o) return;
    drop_owner(item, o);
    settle_item(item);
}

// Releases t's hold on id (of bucket b). Inline: every release of a brief
// hold gives up a quick one.
inline void release_hold(uint64_t id, uint32_t b, TransCtl* t) {
    LockItem* item = find_item(id, b);
    if (!item) return;
    if (item->quick_trans == t) drop_quick(item);
    else release_owner(item, t);
}

// The request for mode on item (get_item's) under its partition's mutex g.
int32_t lock_locked(WordGuard& g, Thd* thd, LockItem* item, LockType mode, int32_t timeout_ms, bool slot = true) {
    if (item->quick_trans) own_quick(item);
    ++item_part(item)->cnt.req_n;
    LockType held;
    if (int32_t r = try_grant(item, thd->curr_trans, mode, &held, slot)) return r;
    if (timeout_ms == 0) return 0;
    if (!wait_in_queue(g, thd, item, mode, held != LOCK_NONE, THD_WAIT_LOCK, timeout_ms)) return 0;
    return ~static_cast<int32_t>(held);
}

Thd* caller() {
    Thd* thd = curr_thd();
    ZV_ASSERT(thd && thd->curr_trans);
    return thd;
}

WordMutex* bucket_mutex(uint32_t b) { return &lock_parts[bucket_part(b)].mutex; }

}  // namespace

LockType waiter_target(const LockItem* item, Thd* thd, LockType* own) {
    const LockOwner* o = find_owner(item, thd->curr_trans);
    *own = o ? o->mode : LOCK_NONE;
    const LockType asked = static_cast<LockType>(thd->waiter.mode);
    if (thd->state == THD_WAIT_UNLOCK) return LOCK_X;
    return o ? lock_merge(o->mode, asked) : asked;
}

void queue_waiter(LockItem* item, Waiter* w) {
    Waiter** link = &item->q_head;
    if (!w->convert && item->q_tail) link = &item->q_tail->next;
    while (*link && (!w->convert || (*link)->convert)) link = &(*link)->next;
    w->next = *link;
    *link = w;
    if (!w->next) item->q_tail = w;
}

void unqueue_waiter(LockItem* item, Waiter* w) {
    Waiter* prev = nullptr;
    for (Waiter* p = item->q_head; p; prev = p, p = p->next) {
        if (p != w) continue;
        if (prev) prev->next = p->next;
        else item->q_head = p->next;
        if (item->q_tail == p) item->q_tail = prev;
        p->next = nullptr;
        return;
    }
}

void ring_remove(Thd* thd) {
    MutexGuard g(&lock_ring_mutex);
    if (thd->ring_prev) thd->ring_prev->ring_next = thd->ring_next;
    else if (lock_waiters.head == thd) lock_waiters.head = thd->ring_next;
    if (thd->ring_next) thd->ring_next->ring_prev = thd->ring_prev;
    else if (lock_waiters.tail == thd) lock_waiters.tail = thd->ring_prev;
    thd->ring_prev = thd->ring_next = nullptr;
}

int try_wakeup(LockItem* item) {
    int woken = 0;
    while (Waiter* w = item->q_head) {
        if (w->kind != WAITER_THD) break;
        Thd* thd = waiter_thd(w);
        LockType own;
        const LockType target = waiter_target(item, thd, &own);
        if (!compatible_except(item, target, own)) break;
        if (is_global_id(item->id) && !lock_covers(static_cast<LockType>(item->own_gl), target)) break;
        take_off(item, thd);
        if (thd->state == THD_WAIT_LOCK) {
            if (own != LOCK_NONE) convert_hold(item, find_owner(item, thd->curr_trans), target);
            else grant_new(item, thd->curr_trans, target);
        }
        w->mode = LOCK_NONE;
        post_waiter(thd);
        ++woken;
    }
    if (is_global_id(item->id)) glock_hand_over(item, woken);
    return woken;
}

namespace {

constinit thread_local LatePosts* late_posts = nullptr;

}  // namespace

LatePosts::LatePosts() : outer(late_posts) { late_posts = this; }

LatePosts::~LatePosts() {
    late_posts = outer;
    for (int i = 0; i < n; ++i) {
        sem_post(&thds[i]->sem);
        __atomic_fetch_sub(&thds[i]->posts_due, 1, __ATOMIC_RELEASE);
    }
}

void post_waiter(Thd* thd) {
    LatePosts* l = late_posts;
    if (!l || l->n == LatePosts::ROOM) {
        sem_post(&thd->sem);
        return;
    }
    __atomic_fetch_add(&thd->posts_due, 1, __ATOMIC_RELAXED);
    l->thds[l->n++] = thd;
}

void settle_item(LockItem* item) {
    // Nobody queued: nothing to wake (a cluster-wide id may still have its
    // grant to hand on).
    if (item->q_head || is_global_id(item->id)) try_wakeup(item);
    if (item->owners || item->q_head) return;
    if (is_global_id(item->id)) glock_settle(item);
    else rest_item(item);
}

void cancel_waiter(Thd* thd, LockWake reason) {
    LockItem* item = static_cast<LockItem*>(thd->waiter.item);
    ZV_ASSERT(item);
    take_off(item, thd);
    thd->wake_reason = reason;
    sem_post(&thd->sem);
    // The entries behind it may proceed now; the item itself stays, since
    // the woken thread may still hold it.
    try_wakeup(item);
}

bool wait_in_queue(WordGuard& g, Thd* thd, LockItem* item, LockType mode, bool convert, int16_t state,
                   int32_t timeout_ms) {
    thd->wake_reason = WAKE_NONE;
    drain_sem(thd);
    queue_thd(item, thd, mode, convert, state);
    // A cluster-wide id not covered by the node's grant is asked of the
    // master now; on its own master the answer grants the request at once.
    if (is_global_id(item->id)) try_wakeup(item);
    g.unlock();
    const timespec deadline = timeout_ms > 0 ? mono_deadline(timeout_ms) : timespec{};
    bool granted = false;
    uint32_t reason = WAKE_NONE;
    for (;;) {
        const int rc = timeout_ms > 0 ? sem_clockwait(&thd->sem, CLOCK_MONOTONIC, &deadline) : sem_wait(&thd->sem);
        const bool timed_out = rc != 0 && errno == ETIMEDOUT;
        WordGuard w(part_mutex(item->id));
        if (!thd->waiter.item) {
            granted = true;
        } else if (timed_out) {
            take_off(item, thd);
            settle_item(item);
            granted = false;
        } else {
            continue;  // interrupted, or a post left from an earlier wait
        }
        thd->waiter.mode = LOCK_NONE;
        thd->waiter.convert = 0;
        thd->waiter.row_pass = 0;
        reason = thd->wake_reason;
        thd->wake_reason = WAKE_NONE;
        break;
    }
    thd_set_state(thd, THD_RUNNING);
    __atomic_store_n(&thd->wait_obj, 0, __ATOMIC_RELAXED);
    if (reason == WAKE_DEADLOCK) rk_throw(LV_DEADLOCK, ERR_DEADLOCK);
    if (reason == WAKE_ABORT) rk_throw(LV_ABORT, ERR_ABORT);
    return granted;
}

namespace {

// request past the slots: a function of its own, which works the bucket
// out again, so that the answered path saves no registers for the table's.
[[gnu::noinline]] int32_t request_locked(uint64_t id, LockType mode, int32_t timeout_ms, bool slot) {
    const uint32_t b = lock_bucket(id);
    WordGuard g(bucket_mutex(b));
    return lock_locked(g, curr_thd(), get_item(id, b), mode, timeout_ms, slot);
}

// A request that a mode the transaction holds already covers is answered
// from its slots, without the table's mutex, as the table would answer it.
// slot: a new hold is noted in the slots.
inline int32_t request(uint64_t id, LockType mode, int32_t timeout_ms, bool slot) {
    if (mode == LOCK_NONE) return 1;
    const uint32_t b = lock_bucket(id);
    const LockType held = slot_hold(caller()->curr_trans->held, id, bucket_part(b));
    if (lock_covers(held, mode)) return count_fast_req(static_cast<int32_t>(held) + 1);
    return request_locked(id, mode, timeout_ms, slot);
}

}  // namespace

int32_t lock(uint64_t id, LockType mode, int32_t timeout_ms) { return request(id, mode, timeout_ms, true); }

int32_t lock_scoped(uint64_t id, LockType mode, int32_t timeout_ms) { return request(id, mode, timeout_ms, false); }

namespace {

// lock_brief past its quick path, under the mutex of id's bucket (taken:
// by the caller; given back here): the item made when absent, then a quick
// hold or the request as lock makes it. Few arguments, none on the stack,
// so that the quick path's calls of it are plain jumps.
[[gnu::noinline]] int32_t brief_locked(bool taken, uint64_t id, LockType mode, int32_t timeout_ms) {
    const uint32_t b = lock_bucket(id);
    WordGuard g(bucket_mutex(b), taken);
    Thd* thd = caller();
    LockItem* item = get_item(id, b);
    if (!quick_free(item)) return lock_locked(g, thd, item, mode, timeout_ms, false);
    take_quick(item, thd->curr_trans, mode);
    return 1;
}

// The end of a quick grant that found takers asleep on the mutex: one is
// woken by a call of its own, so that the quick path makes none.
[[gnu::noinline]] int32_t wake_granted(WordMutex* m) {
    word_wake(m);
    return 1;
}

}  // namespace

// An id nobody holds or waits for takes a quick hold: no LockOwner, no
// place on the transaction's lists. Its item mostly rests in the table, so
// the quick path makes none, and nothing on it raises: it gives the mutex
// back by hand.
int32_t lock_brief(uint64_t id, LockType mode, int32_t timeout_ms) {
    if (mode == LOCK_NONE) return 1;
    const uint32_t b = lock_bucket(id);
    LockPart* p = &lock_parts[bucket_part(b)];
    if (!word_try_lock(&p->mutex)) return brief_locked(false, id, mode, timeout_ms);
    LockItem* item = find_item(id, b);
    if (!item || !quick_free(item)) return brief_locked(true, id, mode, timeout_ms);
    if (item == p->resting) p->resting = nullptr;
    take_quick(item, caller()->curr_trans, mode);
    if (word_give_back(&p->mutex)) return wake_granted(&p->mutex);
    return 1;
}

int32_t lock0(uint64_t id, LockType mode, int32_t timeout_ms) { return lock(id, mode, timeout_ms); }

namespace {

// unlock past its quick path, under the mutex of id's bucket (taken: by
// the caller; given back here).
[[gnu::noinline]] void unlock_locked(bool taken, uint64_t id) {
    const uint32_t b = lock_bucket(id);
    LatePosts posts;
    WordGuard g(bucket_mutex(b), taken);
    release_hold(id, b, caller()->curr_trans);
}

}  // namespace

// A quick hold is given up on the quick path, which nothing raises on: it
// gives the mutex back by hand. The path makes no call: an item whose
// resting would free another (a call) and a sleeper to wake leave it.
void unlock(uint64_t id, LockType mode) {
    if (mode == LOCK_NONE) return;
    const uint32_t b = lock_bucket(id);
    LockPart* p = &lock_parts[bucket_part(b)];
    if (!word_try_lock(&p->mutex)) return unlock_locked(false, id);
    LockItem* item = find_item(id, b);
    if (!item || item->quick_trans != caller()->curr_trans || (p->resting && p->resting != item))
        return unlock_locked(true, id);
    count_hold(item, static_cast<LockType>(item->quick_mode), -1);
    unlink_quick(item);
    ZV_ASSERT(!item->owners && !item->q_head);
    p->resting = item;
    if (word_give_back(&p->mutex)) return word_wake(&p->mutex);
}

void unlock0(uint64_t id, LockType mode) { unlock(id, mode); }

int32_t chg_lock(uint64_t id, LockType old_mode, LockType new_mode, int32_t timeout_ms) {
    if (old_mode == new_mode) return 1;
    Thd* thd = caller();
    const uint32_t b = lock_bucket(id);
    WordGuard g(bucket_mutex(b));
    release_hold(id, b, thd->curr_trans);
    if (new_mode == LOCK_NONE) return 1;
    return lock_locked(g, thd, get_item(id, b), new_mode, timeout_ms);
}

int32_t wait_unlock(uint64_t id, int32_t timeout_ms) {
    Thd* thd = caller();
    WordGuard g(part_mutex(id));
    LockItem* item = find_item(id);
    if (item && item->quick_trans) own_quick(item);
    if (!item || !other_owner(item, thd->curr_trans)) return 1;
    if (timeout_ms == 0) return 0;
    return wait_in_queue(g, thd, item, LOCK_X, false, THD_WAIT_UNLOCK, timeout_ms) ? -1 : 0;
}

int32_t wait_row_unlock(uint64_t id, int32_t timeout_ms, bool may_pass, bool* passed) {
    *passed = false;
    Thd* thd = caller();
    {
        WordGuard g(part_mutex(id));
        LockItem* item = find_item(id);
        if (item && item->quick_trans) own_quick(item);
        if (!item || !other_owner(item, thd->curr_trans)) return 1;
        if (may_pass && item->ending) {
            *passed = true;
            return 2;
        }
        if (timeout_ms == 0) return 0;
        thd->waiter.row_pass = may_pass;
        if (!wait_in_queue(g, thd, item, LOCK_X, false, THD_WAIT_UNLOCK, timeout_ms)) return 0;
    }
    if (!may_pass) return -1;
    // Woken by the release, or by lock_ending while the id is still held.
    WordGuard g(part_mutex(id));
    const LockItem* item = find_item(id);
    *passed = item && item->ending && other_owner(item, thd->curr_trans);
    return *passed ? 2 : -1;
}

void lock_ending(uint64_t id) {
    LatePosts posts;
    WordGuard g(part_mutex(id));
    LockItem* item = find_item(id);
    if (!item || is_global_id(id)) return;
    if (item->quick_trans) own_quick(item);
    item->ending = 1;
    for (Waiter* w = item->q_head; w;) {
        Waiter* next = w->next;  // before the entry leaves the queue
        if (w->kind == WAITER_THD && w->row_pass) {
            Thd* thd = waiter_thd(w);
            take_off(item, thd);
            post_waiter(thd);
        }
        w = next;
    }
}

void release_lock(TransCtl* t, uint64_t id) {
    const uint32_t b = lock_bucket(id);
    LatePosts posts;
    WordGuard g(bucket_mutex(b));
    release_hold(id, b, t);
}

namespace {

constexpr uint32_t LCLS_ANY = UINT32_MAX;

// Which holds a release of many takes: those at savepoint levels from to
// to - 1 whose id has class cls (any: LCLS_ANY) and, when mode is not 0,
// that mode; keep stays held.
struct HoldFilter {
    int from, to;
    uint64_t keep;
    uint32_t cls;
    LockType mode;
    bool takes(uint64_t id, LockType m, int level) const {
        return level >= from && level < to && !(keep && id == keep) && (cls == LCLS_ANY || lock_class_of(id) == cls) &&
               (mode == LOCK_NONE || m == mode);
    }
};

// Releases the holds of t in partition p that f takes: those on its lists
// and its quick holds. The partition's bit goes once t has none left there.
void free_part_locks(TransCtl* t, int p, const HoldFilter& f) {
    LatePosts posts;
    WordGuard g(&lock_parts[p].mutex);
    LockLink* lists = t->lock_lists[p];
    for (int l = f.from; l < f.to; ++l) {
        LockLink* head = &lists[l];
        for (LockLink* e = head->next; e != head;) {
            LockOwner* o = link_owner(e);
            e = e->next;  // before the hold goes; releases only append behind it
            if (!f.takes(o->id, o->mode, l)) continue;
            LockItem* item = find_item(o->id);
            ZV_ASSERT(item);
            drop_owner(item, o);
            settle_item(item);
        }
    }
    bool quick_left = false;
    for (LockItem* it = lock_parts[p].quick; it;) {
        LockItem* next = it->quick_next;  // before the hold goes
        if (it->quick_trans == t) {
            if (f.takes(it->id, static_cast<LockType>(it->quick_mode), it->quick_level)) drop_quick(it);
            else quick_left = true;
        }
        it = next;
    }
    if (quick_left) return;
    for (int l = 0; l < LOCK_LEVELS; ++l)
        if (lists[l].next != &lists[l]) return;
    __atomic_fetch_and(&t->lock_parts_used, ~(1u << p), __ATOMIC_RELAXED);
}

// Each partition t holds something in, in index order.
template <class F>
void for_used_parts(TransCtl* t, F f) {
    const uint32_t used = __atomic_load_n(&t->lock_parts_used, __ATOMIC_RELAXED);
    for (int p = 0; p < LOCK_PARTS; ++p)
        if (used & (1u << p)) f(p);
}

}  // namespace

void free_level_locks(TransCtl* t, int level, uint64_t keep) {
    const HoldFilter f{level, LOCK_LEVELS, keep, LCLS_ANY, LOCK_NONE};
    for_used_parts(t, [&](int p) { free_part_locks(t, p, f); });
}

void free_class_locks(TransCtl* t, int level, uint32_t cls, LockType mode) {
    const HoldFilter f{level, level + 1, 0, cls, mode};
    for_used_parts(t, [&](int p) { free_part_locks(t, p, f); });
}

}  // namespace zv::txn
