// Locking and unlocking buffers, the paths both pools share. The fast
// paths first: an S lock of a cached block nobody holds X pins it with one
// compare-and-swap of its lock word, found by the thread's note of the
// header it locked last for the block or by a lookup that takes no mutex;
// so does an X lock of one nobody holds, and the upgrade of its only
// holder, when the block already is the newest dirty one of its group (the
// block a run of changes locks again and again); a release that leaves
// nobody to hand over to is one more. All else goes through the group
// mutex: the miss that reads the block while holding it X, the dirty rule
// of other X locks, waits for a conflicting holder, hand-over to waiters.
// Also the buffer entries of the held-resource stack.
#include <algorithm>
#include <cstring>

#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/trace.h"
#include "storage/buffer/buff_pool.h"
#include "storage/buffer/buff_wb.h"
#include "storage/space/space.h"

namespace zv::storage {

namespace {

// A miss whose read is under way: the buffer is held X by the pool, not by
// the reader's stack. Should the read raise, the buffer is dropped and its
// waiters look the block up again, so that each of them meets the error
// itself instead of a block that seems not to exist.
struct ReadClaim {
    Buffer* b;
    bool done = false;

    explicit ReadClaim(Buffer* buffer) : b(buffer) {}
    ~ReadClaim() {
        if (!done) drop_unread(b, WaitEnd::retry);
    }
    ReadClaim(const ReadClaim&) = delete;
    ReadClaim& operator=(const ReadClaim&) = delete;
};

// Lock requests served without a mutex: each thread counts its own in a
// plain thread-local word per pool kind (no locked add, no line that other
// threads write), and the count is the sum over the threads, live and
// gone. A thread's first count puts its words on the list that is summed;
// the lock of a noted block leaves a thread not listed yet to the general
// path, so that it never calls out to list one.
constinit thread_local uint64_t t_hits[2] = {};  // by hit_kind
constinit thread_local bool t_hits_listed = false;

inline int hit_kind(const BuffPool* p) { return p == &swap_pool; }

// An entry of the list of the counting threads' words: made on a thread's
// first count, and when the thread ends its words are added to hits_gone.
struct HitWords {
    const uint64_t* n;
    HitWords* prev = nullptr;
    HitWords* next = nullptr;
    HitWords();
    ~HitWords();
    HitWords(const HitWords&) = delete;
    HitWords& operator=(const HitWords&) = delete;
};

pthread_mutex_t hits_mutex = PTHREAD_MUTEX_INITIALIZER;
HitWords* hits_list = nullptr;
uint64_t hits_gone[2] = {};

HitWords::HitWords() : n(t_hits) {
    MutexGuard g(&hits_mutex);
    next = hits_list;
    if (next) next->prev = this;
    hits_list = this;
}

HitWords::~HitWords() {
    MutexGuard g(&hits_mutex);
    for (int k = 0; k < 2; ++k) hits_gone[k] += n[k];
    if (prev) prev->next = next;
    else hits_list = next;
    if (next) next->prev = prev;
}

[[gnu::noinline]] void list_hits() {
    thread_local const HitWords entry;
    t_hits_listed = true;
}

// One request served without a mutex, by a listed thread. The word is
// stored atomically only because pool_hits reads it meanwhile.
inline void bump_hit(const BuffPool* p) {
    uint64_t& n = t_hits[hit_kind(p)];
    __atomic_store_n(&n, n + 1, __ATOMIC_RELAXED);
}

// The dirty rule of an X lock taken without the mutex, when it needs none:
// a buffer that is the newest on its group's dirty list stays where it is
// (it cannot leave the list while held X) and only its page key is
// cleared, as on_x_grant would. False for any other buffer, whose rule
// takes the mutex (x_granted_locked).
inline bool x_granted_newest(const BuffPool* p, Buffer* b, uint32_t blk) {
    if (group_of(p, blk)->dirty_list.last() != b) return false;
    b->cipher_id = 0;
    return true;
}

[[gnu::noinline]] Buffer* x_granted_locked(Buffer* b) {
    BuffGroup* g = group_of(b->pool, b->blk_no);
    WordGuard gl(&g->mutex);
    on_x_grant(b->pool, g, b);
    return b;
}

inline void x_granted(Buffer* b) {
    if (!x_granted_newest(b->pool, b, b->blk_no)) x_granted_locked(b);
}

// Releases one hold under the mutex: the last one, with threads waiting
// (the mutex hands over).
[[gnu::noinline]] void unpin_handing_over(Buffer* b, bool x) {
    BuffGroup* g = group_of(b->pool, b->blk_no);
    WordGuard gl(&g->mutex);
    drop_hold(b->pool, g, b, x);
}

// Releases one hold, the lock word last seen as v, clearing x (PIN_X or 0):
// by compare-and-swap, unless it is the last one and threads wait.
inline void unpin_seen(Buffer* b, uint32_t v, uint32_t x) {
    for (;;) {
        if (holds_of(v) == 1 && (v & PIN_WAITERS)) return unpin_handing_over(b, x != 0);
        if (pin_cas(b, v, (v - 1) & ~x)) return;
    }
}

inline void unpin(Buffer* b, bool x) { unpin_seen(b, __atomic_load_n(&b->pin, __ATOMIC_RELAXED), x ? PIN_X : 0); }

// The release of the caller's own hold: the holder's X bit stays as it is
// while it holds the buffer, so the word tells whether the hold is X.
inline void unpin_own(Buffer* b) {
    const uint32_t v = __atomic_load_n(&b->pin, __ATOMIC_RELAXED);
    unpin_seen(b, v, v & PIN_X);
}

// The buffers the thread locked last, one per slot chosen by block: a lock
// of a block it held a moment ago (a row read and then changed, the root
// of every search) pins that header again without walking its hash chain.
// A note names its block, so that one of another block is passed over
// without reading its header (a line another core may hold). It is only a
// guess, checked as a chain walk's answer is, once pinned: a header freed
// and bound to another block since fails the check. The build number keeps
// a note from the headers of a pool built since (tests rebuild the pools,
// unmapping the old headers).
struct RecentBuff {
    Buffer* b;
    const Tablespace* space;
    uint32_t blk;
    uint64_t build;
};
constexpr uint32_t RECENT_BITS = 7;
thread_local RecentBuff t_recent[1u << RECENT_BITS];

// The slot of a block, by its number alone (blocks of two tablespaces
// meeting in one slot only cost a chain walk). The low bits of block
// numbers repeat from store to store (stores start on a multiple of 1024
// blocks): the product mixes all of them into the top bits.
RecentBuff& recent_slot(uint32_t blk) { return t_recent[(blk * 0x9E3779B1u) >> (32 - RECENT_BITS)]; }

// Whether a thread's note names the block (in this build of the pool).
inline bool note_names(const RecentBuff& note, const BuffPool* p, const Tablespace* space, uint32_t blk) {
    return note.blk == blk && note.space == space && note.build == p->build;
}

// Pins b in mode when its lock word grants it at once: S when nobody holds
// it X or claims it, X when nobody holds it at all. False, nothing taken,
// otherwise.
inline bool pin_now(Buffer* b, int mode) {
    const bool x = mode == BUF_LOCK_X;
    uint32_t v = __atomic_load_n(&b->pin, __ATOMIC_RELAXED);
    do {
        if (!pin_allows(v, mode) || (x && v != 0)) return false;
    } while (!pin_cas(b, v, x ? PIN_X | 1 : v + 1));
    return true;
}

// Whether a header pinned by a lookup without the mutex still is the
// block's: it may have been freed and bound to another block between the
// lookup and the pin; pinned, it cannot change any more.
inline bool is_block(const Buffer* b, const Tablespace* space, uint32_t blk) {
    return __atomic_load_n(&b->blk_no, __ATOMIC_RELAXED) == blk && __atomic_load_n(&b->space, __ATOMIC_RELAXED) == space;
}

// pin_now of a header that must still be the block; false, b not held,
// otherwise.
inline bool pin_if_block(Buffer* b, const Tablespace* space, uint32_t blk, int mode) {
    if (!pin_now(b, mode)) return false;
    if (is_block(b, space, blk)) return true;
    unpin(b, mode == BUF_LOCK_X);
    return false;
}

// The fast S or X lock's pin: the block's buffer, pinned, or null (then
// the mutex path decides). The thread's note of the block is tried first,
// when it names the block; then the hash chain.
inline Buffer* pin_cached(BuffPool* p, Tablespace* space, uint32_t blk, int mode, RecentBuff& note) {
    if (note_names(note, p, space, blk) && pin_if_block(note.b, space, blk, mode)) return note.b;
    Buffer* b = find_hashed(p, space, blk);
    if (!b || !pin_if_block(b, space, blk, mode)) return nullptr;
    note = RecentBuff{b, space, blk, p->build};
    return b;
}

// The end of every lock granted without the mutex, by a thread whose hit
// words are listed, once b is pinned and checked: the touch, the count,
// the stack entry, and last the dirty rule of an X lock (the mutex only
// when b is not the newest dirty buffer of its group). Both the lock of a
// noted block and the general path end here.
inline Buffer* record_hit(BuffPool* p, Buffer* b, uint32_t blk, bool x) {
    touch_buff(b);
    bump_hit(p);
    res_push(buff_thd(), &RES_BUFF_LOCK, b);
    if (x && !x_granted_newest(p, b, blk)) return x_granted_locked(b);
    return b;
}

// A new retention class is applied by filing the buffer again; an unchanged
// one leaves it where it is.
[[gnu::noinline]] void refile_keep(Buffer* b, uint8_t k) {
    BuffGroup* g = group_of(b->pool, b->blk_no);
    WordGuard gl(&g->mutex);
    __atomic_store_n(&b->keep_level, k, __ATOMIC_RELAXED);
    if (b->flags & BUF_AGED) {
        unpark_buff(g, b);
        park_buff(b->pool, g, b);
    }
}

inline void set_keep(Buffer* b, int keep) {
    const uint8_t k = static_cast<uint8_t>(std::clamp(keep, KEEP_LONGEST, KEEP_SHORTEST));
    if (__atomic_load_n(&b->keep_level, __ATOMIC_RELAXED) != k && !b->pool->swap) refile_keep(b, k);
}

// The end of an X hold of a swap block leaves a dirty block its maintainer
// writes at once: it is rung. x: the hold was X.
inline void note_x_end(const BuffPool* p, bool x) {
    if (x && p->swap) bell_ring(&swap_pool.maint_bell);
}

// The error unwinding releases with class 1, either pool alike.
void release_entry(Buffer* b) { pool_nochk_unlock(b, 1); }

}  // namespace

uint64_t pool_hits(const BuffPool* p) {
    const int k = hit_kind(p);
    MutexGuard g(&hits_mutex);
    uint64_t n = hits_gone[k];
    for (const HitWords* w = hits_list; w; w = w->next) n += __atomic_load_n(&w->n[k], __ATOMIC_RELAXED);
    return n;
}

const ResKind<Buffer> RES_BUFF_LOCK = res_kind<Buffer, release_entry>(2, "buffer lock");

bool buff_res_pop(Thd* thd, Buffer* b) {
    // Not res_pop: a buffer the thread does not hold is a caller's mistake
    // that unlock_buff reports and survives.
    return res_try_pop(thd, &RES_BUFF_LOCK, b);
}

namespace {

// The lock through the group mutex: the block's buffer held in mode (X
// when fresh), not yet on the stack; null when the block lies outside the
// tablespace's files.
[[gnu::noinline]] Buffer* lock_in_group(BuffPool* p, Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh) {
    BuffGroup* g = group_of(p, blk);
    for (;;) {
        WordGuard gl(&g->mutex);
        ++g->requests;
        Buffer* b = find_hashed(p, space, blk);
        if (b) {
            WaitEnd e = lock_or_wait(p, g, gl, b, mode);
            if (e == WaitEnd::failed) return nullptr;
            if (e == WaitEnd::retry) continue;
            gl.unlock();
            if (fresh) std::memset(b->frame, 0, static_cast<size_t>(b->size));
            return b;
        }
        // A miss: the new buffer is held X by the pool while it is read, so
        // that other requests wait for the read.
        b = alloc_free_buff(p, g, gl, space, blk);
        if (fresh) {
            on_x_grant(p, g, b);
            touch_buff(b);
            gl.unlock();
            std::memset(b->frame, 0, static_cast<size_t>(b->size));
            return b;
        }
        ++g->reads;
        gl.unlock();
        bool read;
        {
            ReadClaim claim(b);
            read = read_buff(b, raw);
            claim.done = true;
        }
        if (!read) {
            drop_unread(b, WaitEnd::failed);
            return nullptr;
        }
        gl.lock();
        touch_buff(b);
        if (mode == BUF_LOCK_X) {
            on_x_grant(p, g, b);
        } else {
            __atomic_fetch_and(&b->pin, ~PIN_X, __ATOMIC_ACQ_REL);
            wakeup_buff_waiter(p, g, b);
        }
        return b;
    }
}

// The general path: a pin without the mutex through the thread's note or
// the hash chain, else the lock through the group mutex.
[[gnu::noinline]] Buffer* lock_in_pool(BuffPool* p, Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh) {
    Thd* t = buff_thd();
    res_check_room(t);
    if (!t_hits_listed) [[unlikely]]
        list_hits();
    RecentBuff& note = recent_slot(blk);
    if (!fresh)
        if (Buffer* b = pin_cached(p, space, blk, mode, note)) return record_hit(p, b, blk, mode == BUF_LOCK_X);
    Buffer* b = lock_in_group(p, space, blk, fresh ? BUF_LOCK_X : mode, raw, fresh);
    if (!b) return nullptr;
    note = RecentBuff{b, space, blk, p->build};
    res_push(t, &RES_BUFF_LOCK, b);
    return b;
}

// A noted header that no longer is the block: the hold goes and the lock
// starts again.
[[gnu::noinline]] Buffer* lock_past_stale(BuffPool* p, Buffer* b, Tablespace* space, uint32_t blk, int mode, bool raw) {
    unpin(b, mode == BUF_LOCK_X);
    return lock_in_pool(p, space, blk, mode, raw, false);
}

// The lock of a block the thread holds a note of, when nothing stands in
// the way: room on the stack, the thread's hit words listed, the note
// naming the block, and a lock word that grants mode at once. Past those
// tests it takes the general path's steps (pin_now, is_block, record_hit);
// any failed test goes to lock_in_pool, which starts again, so that it
// calls nothing until the lock is taken and recorded (the dirty rule of an
// X lock that needs the mutex comes last) and saves no registers: most
// locks of a statement are of blocks it locked a moment ago.
inline Buffer* lock_noted(BuffPool* p, Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh) {
    if (fresh) return lock_in_pool(p, space, blk, mode, raw, true);
    const RecentBuff& note = recent_slot(blk);
    // The thread's record is read again once the lock is taken (only this
    // thread changes it): nothing is kept meanwhile.
    if (buff_thd()->res_count >= THD_RES_MAX || !t_hits_listed || !note_names(note, p, space, blk))
        return lock_in_pool(p, space, blk, mode, raw, false);
    Buffer* b = note.b;
    if (!pin_now(b, mode)) return lock_in_pool(p, space, blk, mode, raw, false);
    if (!is_block(b, space, blk)) return lock_past_stale(p, b, space, blk, mode, raw);
    return record_hit(p, b, blk, mode == BUF_LOCK_X);
}

// The general release: the thread's newest lock of b, wherever it lies on
// the stack, in any class.
[[gnu::noinline]] void unlock_in_pool(Buffer* b, int keep) {
    if (!buff_res_pop(buff_thd(), b)) {
        reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", static_cast<int>(b->space->id),
                      static_cast<int>(b->blk_no));
        return;
    }
    set_keep(b, keep);
    touch_buff(b);
    const BuffPool* p = b->pool;
    const bool x = buff_pin(b) & PIN_X;
    unpin_own(b);
    note_x_end(p, x);
}

}  // namespace

Buffer* pool_lock(BuffPool* p, Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh) {
    return lock_in_pool(p, space, blk, mode, raw, fresh);
}

void pool_unlock(Buffer* b, int keep) { unlock_in_pool(b, keep); }

void pool_nochk_unlock(Buffer* b, int keep) {
    set_keep(b, std::min<int>(keep, __atomic_load_n(&b->keep_level, __ATOMIC_RELAXED)));
    __atomic_store_n(&b->access_time, buff_now(), __ATOMIC_RELAXED);
    const BuffPool* p = b->pool;
    const bool x = buff_pin(b) & PIN_X;
    unpin_own(b);
    note_x_end(p, x);
}

int pool_chg_lock(Buffer* b, int mode) {
    BuffPool* p = b->pool;
    uint32_t v = buff_pin(b);
    // The only holder upgrades, and a downgrade that nobody waits for
    // changes the lock word alone.
    if (!(v & PIN_X) && mode == BUF_LOCK_X && holds_of(v) == 1 && pin_cas(b, v, v | PIN_X)) {
        x_granted(b);
        touch_buff(b);
        return 0;
    }
    if ((v & PIN_X) && mode == BUF_LOCK_S && !(v & PIN_WAITERS) && pin_cas(b, v, v & ~PIN_X)) {
        touch_buff(b);
        note_x_end(p, true);
        return 0;
    }
    BuffGroup* g = group_of(p, b->blk_no);
    WordGuard gl(&g->mutex);
    v = buff_pin(b);
    if (!(v & PIN_X) && mode == BUF_LOCK_X) {
        for (;;) {
            if (holds_of(v) == 1) {
                if (!pin_cas(b, v, v | PIN_X)) continue;
                on_x_grant(p, g, b);
                touch_buff(b);
                return 0;
            }
            // Others hold it too: give up the own S hold and queue for X.
            drop_hold(p, g, b, false);
            if (lock_or_wait(p, g, gl, b, BUF_LOCK_X) == WaitEnd::granted) return 1;
            // Discarded meanwhile (its store was dropped): nothing is held.
            buff_res_pop(buff_thd(), b);
            rk_throw(LV_ERROR, ERR_INVALID_BLK);
        }
    }
    const bool x_ends = (v & PIN_X) && mode == BUF_LOCK_S;
    if (x_ends) {
        while (!pin_cas(b, v, v & ~PIN_X)) {
        }
        wakeup_buff_waiter(p, g, b);
    }
    touch_buff(b);
    gl.unlock();
    note_x_end(p, x_ends);
    return 0;
}

Buffer* lock_space_buff(Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh) {
    return lock_noted(&data_pool, space, blk, mode, raw, fresh);
}

// The release of the thread's newest lock, in the class the buffer has
// already: the general release's steps without the search of the stack
// and the refiling (res_pop_newest, touch_buff, unpin_own), and no call
// unless waiters take the buffer over. Anything else goes to
// unlock_in_pool before anything changes.
void unlock_buff(Buffer* b, int keep) {
    Thd* t = buff_thd();
    // A class out of range is never the buffer's: unlock_in_pool clamps it.
    if (!res_is_newest(t, &RES_BUFF_LOCK, b) || __atomic_load_n(&b->keep_level, __ATOMIC_RELAXED) != keep)
        return unlock_in_pool(b, keep);
    res_pop_newest(t);
    touch_buff(b);
    unpin_own(b);
}
void nochk_unlock_buff(Buffer* b, int keep) { pool_nochk_unlock(b, keep); }
int chg_buff_lock(Buffer* b, int mode) { return pool_chg_lock(b, mode); }

}  // namespace zv::storage
