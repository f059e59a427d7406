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

// The hit slot a thread owns while it lives (SHARED_SLOT: none free).
constexpr uint32_t SHARED_SLOT = HIT_SLOTS - 1;
pthread_mutex_t slot_mutex = PTHREAD_MUTEX_INITIALIZER;
uint64_t slots_taken = 0;  // a bit per owned slot

// The thread's slot + 1, 0 until its first hit: a plain thread-local word,
// read without the guard a thread-local record with a destructor costs.
// A thread that gave its slot back counts in the shared one.
thread_local uint32_t t_slot1 = 0;

struct SlotOwner {
    uint32_t slot = SHARED_SLOT;
    SlotOwner() {
        MutexGuard g(&slot_mutex);
        const uint64_t free = ~slots_taken & ((uint64_t{1} << SHARED_SLOT) - 1);
        if (!free) return;
        slot = static_cast<uint32_t>(__builtin_ctzll(free));
        slots_taken |= uint64_t{1} << slot;
    }
    ~SlotOwner() {
        t_slot1 = SHARED_SLOT + 1;
        if (slot == SHARED_SLOT) return;
        MutexGuard g(&slot_mutex);
        slots_taken &= ~(uint64_t{1} << slot);
    }
    SlotOwner(const SlotOwner&) = delete;
    SlotOwner& operator=(const SlotOwner&) = delete;
};

// The first hit of a thread: a slot of its own if one is free.
uint32_t take_slot() {
    thread_local const SlotOwner owner;
    t_slot1 = owner.slot + 1;
    return owner.slot;
}

// One request served without a mutex. The slot's next owner takes it over
// through slot_mutex, so it sees the count its last owner stored.
void count_hit(BuffPool* p) {
    const uint32_t slot = t_slot1 ? t_slot1 - 1 : take_slot();
    std::atomic<uint64_t>& n = p->hits[slot].n;
    if (slot == SHARED_SLOT) n.fetch_add(1, std::memory_order_relaxed);
    else n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The dirty rule of an X lock taken without the mutex: a buffer that is the
// newest on its group's dirty list stays where it is (it cannot leave the
// list while held X), any other takes the mutex for it.
void x_granted(Buffer* b) {
    BuffGroup* g = group_of(b->pool, b->blk_no);
    if (g->dirty_list.last() == b) {
        b->cipher_id = 0;
        return;
    }
    GroupGuard gl(g);
    on_x_grant(b->pool, g, b);
}

// Releases one hold under the mutex: the last one, with threads waiting
// (the mutex hands over).
[[gnu::noinline]] void unpin_handing_over(Buffer* b, bool x) {
    BuffGroup* g = group_of(b->pool, b->blk_no);
    GroupGuard gl(g);
    drop_hold(b->pool, g, b, x);
}

// Releases one hold: by compare-and-swap, unless it is the last one and
// threads wait.
inline void unpin(Buffer* b, bool x) {
    uint32_t v = __atomic_load_n(&b->pin, __ATOMIC_RELAXED);
    for (;;) {
        if (holds_of(v) == 1 && (v & PIN_WAITERS)) break;
        if (pin_cas(b, v, (v - 1) & ~(x ? PIN_X : 0u))) return;
    }
    unpin_handing_over(b, x);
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

// Pins b in mode, nobody holding it X (nor anybody at all, for X), and
// checks that it still is the block; false, b not held, otherwise.
inline bool pin_if_block(Buffer* b, const Tablespace* space, uint32_t blk, int mode) {
    const bool x = mode == BUF_LOCK_X;
    uint32_t v = __atomic_load_n(&b->pin, __ATOMIC_RELAXED);
    do {
        if (!pin_allows(v, mode) || (x && v != 0)) return false;
    } while (!pin_cas(b, v, x ? PIN_X | 1 : v + 1));
    // The header may have been freed and bound to another block between
    // the lookup and the pin; pinned, it cannot change any more.
    if (__atomic_load_n(&b->blk_no, __ATOMIC_RELAXED) == blk && __atomic_load_n(&b->space, __ATOMIC_RELAXED) == space)
        return true;
    unpin(b, x);
    return false;
}

// The fast S or X lock: the block's buffer, pinned, or null (then the
// mutex path decides). The thread's note of the block is tried first, when
// it names the block; then the hash chain. X is taken only from nobody,
// with nobody waiting.
inline Buffer* pin_cached(BuffPool* p, Tablespace* space, uint32_t blk, int mode, RecentBuff& note) {
    Buffer* b = note.b;
    if (!(note.blk == blk && note.space == space && note.build == p->build && pin_if_block(b, space, blk, mode))) {
        b = find_hashed(p, space, blk);
        if (!b || !pin_if_block(b, space, blk, mode)) return nullptr;
        note = RecentBuff{b, space, blk, p->build};
    }
    if (mode == BUF_LOCK_X) x_granted(b);
    touch_buff(b);
    return b;
}

// A new retention class is applied by filing the buffer again; an unchanged
// one leaves it where it is.
[[gnu::noinline]] void refile_keep(Buffer* b, uint8_t k) {
    BuffGroup* g = group_of(b->pool, b->blk_no);
    GroupGuard gl(g);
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

// The error unwinding releases with class 1, either pool alike.
void release_entry(Buffer* b) { pool_nochk_unlock(b, 1); }

}  // namespace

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
        GroupGuard gl(g);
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

[[gnu::noinline]] Buffer* lock_in_pool(BuffPool* p, Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh) {
    Thd* t = buff_thd();
    res_check_room(t);
    RecentBuff& note = recent_slot(blk);
    Buffer* b;
    if (!fresh && (b = pin_cached(p, space, blk, mode, note))) {
        count_hit(p);
    } else {
        b = lock_in_group(p, space, blk, fresh ? BUF_LOCK_X : mode, raw, fresh);
        if (!b) return nullptr;
        note = RecentBuff{b, space, blk, p->build};
    }
    res_push(t, &RES_BUFF_LOCK, b);
    return b;
}

// A noted header that no longer is the block: the hold goes and the lock
// starts again.
[[gnu::noinline]] Buffer* lock_past_stale(BuffPool* p, Buffer* b, Tablespace* space, uint32_t blk, int mode, bool raw) {
    unpin(b, mode == BUF_LOCK_X);
    return lock_in_pool(p, space, blk, mode, raw, false);
}

// The dirty rule of an X lock taken by lock_noted, under the mutex.
[[gnu::noinline]] Buffer* dirty_noted(Buffer* b) {
    BuffGroup* g = group_of(b->pool, b->blk_no);
    GroupGuard gl(g);
    on_x_grant(b->pool, g, b);
    return b;
}

// The lock of a block the thread holds a note of, when nothing stands in
// the way: room on the stack, a hit slot taken, the note naming the block,
// and a lock word that grants mode at once. It calls nothing until the
// lock is taken and recorded (any failed condition goes to lock_in_pool,
// which starts again; the dirty rule of an X lock that needs the mutex
// comes last), so that it saves no registers: most locks of a statement
// are of blocks it locked a moment ago.
inline Buffer* lock_noted(BuffPool* p, Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh) {
    if (fresh) return lock_in_pool(p, space, blk, mode, raw, true);
    const RecentBuff& note = recent_slot(blk);
    // The thread's record and hit slot are read again once the lock is
    // taken (only this thread changes either): nothing is kept meanwhile.
    if (buff_thd()->res_count >= THD_RES_MAX || t_slot1 == 0 || note.blk != blk || note.space != space ||
        note.build != p->build)
        return lock_in_pool(p, space, blk, mode, raw, false);
    Buffer* b = note.b;
    const bool x = mode == BUF_LOCK_X;
    uint32_t v = __atomic_load_n(&b->pin, __ATOMIC_RELAXED);
    do {
        if (!pin_allows(v, mode) || (x && v != 0)) return lock_in_pool(p, space, blk, mode, raw, false);
    } while (!pin_cas(b, v, x ? PIN_X | 1 : v + 1));
    if (__atomic_load_n(&b->blk_no, __ATOMIC_RELAXED) != blk || __atomic_load_n(&b->space, __ATOMIC_RELAXED) != space)
        return lock_past_stale(p, b, space, blk, mode, raw);
    touch_buff(b);
    const uint32_t slot = t_slot1 - 1;
    std::atomic<uint64_t>& n = p->hits[slot].n;
    if (slot == SHARED_SLOT) n.fetch_add(1, std::memory_order_relaxed);
    else n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    res_push(buff_thd(), &RES_BUFF_LOCK, b);
    if (x) {
        // As x_granted: the newest dirty buffer of its group stays where it is.
        if (group_of(p, blk)->dirty_list.last() != b) return dirty_noted(b);
        b->cipher_id = 0;
    }
    return b;
}

[[gnu::noinline]] void unlock_in_pool(Buffer* b, int keep) {
    if (!buff_res_pop(buff_thd(), b)) {
        reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", static_cast<int>(b->space->id),
                      static_cast<int>(b->blk_no));
        return;
    }
    set_keep(b, keep);
    touch_buff(b);
    unpin(b, (buff_pin(b) & PIN_X) != 0);
}

}  // namespace

Buffer* pool_lock(BuffPool* p, Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh) {
    return lock_in_pool(p, space, blk, mode, raw, fresh);
}

void pool_unlock(Buffer* b, int keep) { unlock_in_pool(b, keep); }

void pool_nochk_unlock(Buffer* b, int keep) {
    set_keep(b, std::min<int>(keep, __atomic_load_n(&b->keep_level, __ATOMIC_RELAXED)));
    __atomic_store_n(&b->access_time, buff_now(), __ATOMIC_RELAXED);
    unpin(b, (buff_pin(b) & PIN_X) != 0);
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
        return 0;
    }
    BuffGroup* g = group_of(p, b->blk_no);
    GroupGuard gl(g);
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
    if ((v & PIN_X) && mode == BUF_LOCK_S) {
        while (!pin_cas(b, v, v & ~PIN_X)) {
        }
        wakeup_buff_waiter(p, g, b);
    }
    touch_buff(b);
    return 0;
}

Buffer* lock_space_buff(Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh) {
    return lock_noted(&data_pool, space, blk, mode, raw, fresh);
}

// The release of the thread's newest lock, in the class the buffer has
// already: nothing but the stack entry, the touch and the lock word, and
// no call unless waiters take the buffer over. Anything else goes to
// unlock_in_pool before anything changes.
void unlock_buff(Buffer* b, int keep) {
    Thd* t = buff_thd();
    const uint32_t n = t->res_count;
    // A class out of range is never the buffer's: unlock_in_pool clamps it.
    if (n == 0 || t->res[n - 1].obj != b || t->res[n - 1].kind != &RES_BUFF_LOCK ||
        __atomic_load_n(&b->keep_level, __ATOMIC_RELAXED) != keep)
        return unlock_in_pool(b, keep);
    t->res[n - 1] = ResEntry{};
    t->res_count = n - 1;
    touch_buff(b);
    // The holder's own X bit stays as it is while it holds the buffer.
    uint32_t v = __atomic_load_n(&b->pin, __ATOMIC_RELAXED);
    const uint32_t x = v & PIN_X;
    for (;;) {
        if (holds_of(v) == 1 && (v & PIN_WAITERS)) return unpin_handing_over(b, x != 0);
        if (pin_cas(b, v, (v - 1) & ~x)) return;
    }
}
void nochk_unlock_buff(Buffer* b, int keep) { pool_nochk_unlock(b, keep); }
int chg_buff_lock(Buffer* b, int mode) { return pool_chg_lock(b, mode); }

}  // namespace zv::storage
