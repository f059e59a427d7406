// Locking and unlocking buffers, the paths both pools share. The fast
// paths first: an S lock of a cached block nobody holds X pins it with one
// compare-and-swap of its lock word, found by a lookup that takes no
// mutex; so does an X lock of one nobody holds, and the upgrade of its only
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

// Releases one hold: by compare-and-swap, unless it is the last one and
// threads wait (then under the mutex, which hands over).
void unpin(Buffer* b, bool x) {
    uint32_t v = __atomic_load_n(&b->pin, __ATOMIC_RELAXED);
    for (;;) {
        if (holds_of(v) == 1 && (v & PIN_WAITERS)) break;
        if (pin_cas(b, v, (v - 1) & ~(x ? PIN_X : 0u))) return;
    }
    BuffGroup* g = group_of(b->pool, b->blk_no);
    GroupGuard gl(g);
    drop_hold(b->pool, g, b, x);
}

// The fast S or X lock: the block's buffer, pinned and checked to still be
// that block, or null (then the mutex path decides). X is taken only from
// nobody, with nobody waiting.
Buffer* pin_cached(BuffPool* p, Tablespace* space, uint32_t blk, int mode) {
    Buffer* b = find_hashed(p, space, blk);
    if (!b) return nullptr;
    const bool x = mode == BUF_LOCK_X;
    uint32_t v = __atomic_load_n(&b->pin, __ATOMIC_RELAXED);
    do {
        if (!pin_allows(v, mode) || (x && v != 0)) return nullptr;
    } while (!pin_cas(b, v, x ? PIN_X | 1 : v + 1));
    // The header may have been freed and bound to another block between
    // the lookup and the pin; pinned, it cannot change any more.
    if (__atomic_load_n(&b->blk_no, __ATOMIC_RELAXED) == blk && __atomic_load_n(&b->space, __ATOMIC_RELAXED) == space) {
        if (x) x_granted(b);
        touch_buff(b);
        return b;
    }
    unpin(b, x);
    return nullptr;
}

// A new retention class is applied by filing the buffer again; an unchanged
// one leaves it where it is.
void set_keep(Buffer* b, int keep) {
    const uint8_t k = static_cast<uint8_t>(std::clamp(keep, KEEP_LONGEST, KEEP_SHORTEST));
    if (__atomic_load_n(&b->keep_level, __ATOMIC_RELAXED) == k || b->pool->swap) return;
    BuffGroup* g = group_of(b->pool, b->blk_no);
    GroupGuard gl(g);
    __atomic_store_n(&b->keep_level, k, __ATOMIC_RELAXED);
    if (b->flags & BUF_AGED) {
        unpark_buff(g, b);
        park_buff(b->pool, g, b);
    }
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

Buffer* pool_lock(BuffPool* p, Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh) {
    Thd* t = buff_thd();
    res_check_room(t);
    if (fresh) {
        mode = BUF_LOCK_X;
    } else if (Buffer* b = pin_cached(p, space, blk, mode)) {
        count_hit(p);
        res_push(t, &RES_BUFF_LOCK, b);
        return b;
    }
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
            res_push(t, &RES_BUFF_LOCK, b);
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
            res_push(t, &RES_BUFF_LOCK, b);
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
        gl.unlock();
        res_push(t, &RES_BUFF_LOCK, b);
        return b;
    }
}

void pool_unlock(Buffer* b, int keep) {
    if (!buff_res_pop(buff_thd(), b)) {
        reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", static_cast<int>(b->space->id),
                      static_cast<int>(b->blk_no));
        return;
    }
    set_keep(b, keep);
    touch_buff(b);
    unpin(b, (buff_pin(b) & PIN_X) != 0);
}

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
    return pool_lock(&data_pool, space, blk, mode, raw, fresh);
}

void unlock_buff(Buffer* b, int keep) { pool_unlock(b, keep); }
void nochk_unlock_buff(Buffer* b, int keep) { pool_nochk_unlock(b, keep); }
int chg_buff_lock(Buffer* b, int mode) { return pool_chg_lock(b, mode); }
