// Internals of the buffer pools, shared by the shared pool (buff.h) and the
// swap pool (lbuff.h): the pool and group records, the intrusive lists, and
// the steps every path is built from (hashing, frames, the dirty rule,
// waiting, hand-over). Not for other layers.
//
// Locking. A group's mutex guards the group, its lists and the fields of its
// buffer headers other than the lock word. The lock word (Buffer::pin) is
// changed only by compare-and-swap, under the mutex or not: an S lock of a
// hashed buffer that is neither held X nor claimed, an X lock of one that
// nobody holds or waits for, an upgrade of the only holder, a downgrade
// nobody waits for, and any release that does not leave the buffer to
// waiters, go without the mutex (the fast paths); everything else takes
// it. An X lock taken without it takes it afterwards for the dirty rule,
// unless the buffer already is the newest on the dirty list (read without
// it: the tail is stored atomically). So whoever decides under the mutex
// that a buffer is not held X must take its own hold in the same
// compare-and-swap. Hash chains and buffer identities are
// changed only under the mutex, with atomic stores, so that the fast S lock
// can look a block up without it and check what it pinned afterwards.
// Headers are never given back to the system, so a stale pointer is always
// safe to read.
//
// Invariants: a hashed buffer is in an age bucket unless it is being
// written after eviction chose it; a waiter queue is never empty while
// PIN_WAITERS is set, and a thread that drops the holders to 0 with
// PIN_WAITERS set hands the buffer over under the mutex; PIN_CLAIMED is set
// exactly while a header is free or being freed (always under the mutex).
//
// The pool's head mutex guards its free-header list and is taken inside a
// group mutex, never the other way round; so is the write-back queue's
// mutex (buff_wb.cpp), which never has a group mutex taken under it. A thread never holds two group
// mutexes, and never does file I/O or waits on a semaphore under one: a
// waiter queues itself, releases the mutex and sleeps on its thread
// record's semaphore; the granter updates the buffer for it before posting.
#pragma once

#include <cerrno>
#include <semaphore.h>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <utility>
#include <vector>

#include "runtime/doorbell.h"
#include "runtime/held_res.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/word_mutex.h"
#include "storage/buffer/buff.h"

namespace zv::storage {

constexpr int AGE_BUCKETS = 32;
// Block number that is never read (a header not yet bound to a block).
constexpr uint32_t NO_BLK = 0xFFFFFFFFu;

// A doubly linked list threaded through two link fields of Buffer.
template <Buffer* Buffer::*Next, Buffer* Buffer::*Prev>
struct BuffList {
    Buffer* head = nullptr;
    Buffer* tail = nullptr;

    void push_head(Buffer* b) {
        b->*Prev = nullptr;
        b->*Next = head;
        if (head) head->*Prev = b;
        else set_tail(b);
        head = b;
    }
    void push_tail(Buffer* b) {
        b->*Next = nullptr;
        b->*Prev = tail;
        if (tail) tail->*Next = b;
        else head = b;
        set_tail(b);
    }
    void unlink(Buffer* b) {
        if (b->*Prev) (b->*Prev)->*Next = b->*Next;
        else head = b->*Next;
        if (b->*Next) (b->*Next)->*Prev = b->*Prev;
        else set_tail(b->*Prev);
        b->*Next = b->*Prev = nullptr;
    }
    // The tail as it stands, read without the mutex (the X lock of the
    // newest dirty buffer leaves the dirty list as it is, without it).
    Buffer* last() const { return __atomic_load_n(&tail, __ATOMIC_RELAXED); }

private:
    void set_tail(Buffer* b) { __atomic_store_n(&tail, b, __ATOMIC_RELAXED); }
};
using AgeList = BuffList<&Buffer::age_next, &Buffer::age_prev>;
using DirtyList = BuffList<&Buffer::dirty_next, &Buffer::dirty_prev>;
using FirstDirtyList = BuffList<&Buffer::fdirty_next, &Buffer::fdirty_prev>;

// A FIFO of waiting threads, linked through Thd::next_waiter.
struct ThdQueue {
    Thd* head = nullptr;
    Thd* tail = nullptr;

    void push(Thd* t) {
        t->next_waiter = nullptr;
        if (tail) tail->next_waiter = t;
        else head = t;
        tail = t;
    }
    Thd* pop() {
        Thd* t = head;
        if (!t) return nullptr;
        head = t->next_waiter;
        if (!head) tail = nullptr;
        t->next_waiter = nullptr;
        return t;
    }
};

// One partition of a pool. Aligned so that two groups never share a cache
// line.
struct alignas(64) BuffGroup {
    WordMutex mutex;  // taken by every X lock that moves a buffer on the dirty list
    uint64_t requests;  // lock requests that took the mutex
    uint64_t reads;     // misses that read the block
    uint64_t writes;    // buffers queued for writing
    uint32_t frames;
    uint32_t hashed;
    uint32_t dirty;
    uint32_t free_frames;
    uint32_t aged;
    uint32_t refill_below;  // the maintainer refills the group when it has fewer free frames
    uint32_t age_cursor;  // index of the oldest age bucket
    DirtyList dirty_list;        // the most recently X-locked last
    FirstDirtyList fdirty_list;  // in the order buffers became dirty
    uint8_t* free_frame;         // frames given back, linked through their first word
    uint8_t* fresh_frame;        // frames never handed out yet: from fresh_frame to the
    uint8_t* fresh_end;          // end of the group's last frame, one frame of each group
                                 // apart, so that building the pool touches none of them;
                                 // fresh_frame is stored atomically, as the memory
                                 // maintainer reads it without the mutex
    AgeList ages[AGE_BUCKETS];   // swap pool: ages[0] is the LRU queue
    ThdQueue frame_waiters;
};

// Division and remainder by a divisor fixed when the pool is built, by
// multiplication (every lock request computes a group and a chain).
struct FastDiv {
    uint32_t d = 1;
    uint64_t m = 0;  // 2^64 / d, rounded up

    void set(uint32_t divisor) {
        d = divisor;
        m = divisor > 1 ? UINT64_MAX / divisor + 1 : 0;
    }
    uint32_t div(uint32_t a) const {
        return d > 1 ? static_cast<uint32_t>((static_cast<unsigned __int128>(m) * a) >> 64) : a;
    }
    uint32_t mod(uint32_t a) const {
        return static_cast<uint32_t>((static_cast<unsigned __int128>(m * a) * d) >> 64);
    }
};

struct BuffPool {
    BuffGroup* groups;
    uint32_t group_num;
    uint32_t hash_tab_size;  // chains per group
    Buffer** chains;         // chain heads, group by group; read atomically by lookups without the mutex
    FastDiv by_groups;
    FastDiv by_chains;
    int32_t frame_size;
    bool swap;               // the swap pool: LRU queue, no first-dirty list, raw reads
    // Which building of a pool this is, unique among the builds of both
    // pools: a thread's note of a header it locked (buff_lock.cpp) names
    // the build, so that it never reads a header a rebuild unmapped.
    uint64_t build;
    // On a line of its own: misses take it, hits read the fields above.
    alignas(64) pthread_mutex_t head_spin;
    Buffer* free_heads;      // linked through hash_next
    uint64_t hits_before;    // pool_hits when the pool was built
    std::vector<std::pair<void*, size_t>> maps;  // its memory, for a rebuild
    // The frames of all groups, and how much of them, from the start, the
    // memory maintainer has committed (its own fields, set by a rebuild).
    // populated is stored atomically: taking a fresh frame reads it to ring
    // the maintainer when the commit falls behind.
    uint8_t* frame_base;
    uint64_t frame_bytes;
    uint64_t populated;
    // Frames are committed as they are touched: the kernel refused, or
    // nobody commits them ahead (the swap pool).
    bool populate_off;
    // The pool's maintainer sleeps on it until a group falls below
    // refill_below free frames, fresh frames come within POPULATE_AHEAD of
    // the end of the committed memory, or (swap pool) an X hold ends,
    // leaving a dirty block to write. A rebuild leaves it as it is.
    alignas(64) Doorbell maint_bell;
};

extern BuffPool data_pool;
extern BuffPool swap_pool;

// The lock word.
inline uint32_t holds_of(uint32_t v) { return v & PIN_HOLDS; }
// Compare-and-swap of the lock word; on failure v is the current value.
inline bool pin_cas(Buffer* b, uint32_t& v, uint32_t to) {
    return __atomic_compare_exchange_n(&b->pin, &v, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
inline void pin_store(Buffer* b, uint32_t v) { __atomic_store_n(&b->pin, v, __ATOMIC_RELEASE); }
// Whether a request of mode can be granted on a word of v.
inline bool pin_allows(uint32_t v, int mode) {
    if (v & (PIN_X | PIN_CLAIMED)) return false;
    return mode == BUF_LOCK_S ? holds_of(v) < PIN_HOLDS : holds_of(v) == 0;
}

// Builds a pool: groups of frame_size frames, chains hash chains shared out
// among the groups, heads free headers made at once. The frames of all
// groups come in one piece and are never given back while the pool lives. Building a pool again (tests do, with
// other sizes) first unmaps the old one: no thread may use it then.
void init_pool(BuffPool* p, uint64_t bytes, uint32_t groups, int32_t frame_size, uint32_t chains, uint32_t heads,
               bool swap);

// The memory maintainer commits the frame memory ahead of use, so that a
// fresh block's first touch (under its X lock) does not wait for the kernel
// to clear the pages: up to the end of the piece that holds the byte
// POPULATE_AHEAD past the end of the highest frame handed out, in pieces of
// POPULATE_PIECE, never past the pool's end, and never the whole of a large
// pool before it is used. Returns the bytes committed so far from the
// start of the frames. After an error other than EINTR or EAGAIN (a kernel
// before Linux 5.14 has no MADV_POPULATE_WRITE) it stops trying for the
// pool's life. Only the memory maintainer calls it, without a group mutex.
constexpr uint64_t POPULATE_AHEAD = uint64_t{8} << 20;
constexpr uint64_t POPULATE_PIECE = uint64_t{2} << 20;
uint64_t populate_frames(BuffPool* p);

inline BuffGroup* group_of(const BuffPool* p, uint32_t blk) { return &p->groups[p->by_groups.mod(blk)]; }
// The cached buffer of the block, or null. With the mutex held the answer
// is exact; without it, a buffer found must be pinned and checked, and a
// miss proves nothing.
Buffer* find_hashed(const BuffPool* p, const Tablespace* space, uint32_t blk);
// Takes a buffer out of its chain (clears BUF_HASHED).
void remove_hash_buff(BuffGroup* g, Buffer* b);

// A miss: a new header bound to the block, hashed, filed in an age bucket,
// held X by the pool (holders 1), with a frame. When no frame is free the
// thread waits for one with the mutex released (requests for the block
// queue behind the X hold); it returns with the mutex held.
Buffer* alloc_free_buff(BuffPool* p, BuffGroup* g, WordGuard& gl, Tablespace* space, uint32_t blk);
// Unhashes a buffer nobody holds or waits for (its lock word claimed),
// takes it out of its bucket, and returns its header to the free list and
// its frame to the first frame waiter or the free frames.
void free_buffer(BuffPool* p, BuffGroup* g, Buffer* b);

// The dirty rule of an X grant: a dirty buffer moves to the tail of the
// dirty list; a clean one becomes dirty now and joins both lists.
void make_dirty(const BuffPool* p, BuffGroup* g, Buffer* b);
// Out of the dirty lists and no longer dirty (a write or a discard).
void unmake_dirty(const BuffPool* p, BuffGroup* g, Buffer* b);
// Into the age bucket of its class (swap pool: the LRU queue), at the head,
// unless it is in one; out of it again.
void park_buff(const BuffPool* p, BuffGroup* g, Buffer* b);
void unpark_buff(BuffGroup* g, Buffer* b);

// The monotonic clock the pools stamp buffers with.
inline int64_t buff_now() { return sys_mclock.load(std::memory_order_relaxed); }

// What a lock or unlock leaves on the buffer besides the lock word: the
// access time and the mark that it was used since it was filed. Only what
// changes is written: a store of the same value still takes the header's
// line from the other cores that read it.
inline void touch_buff(Buffer* b) {
    if (!__atomic_load_n(&b->referenced, __ATOMIC_RELAXED)) __atomic_store_n(&b->referenced, uint8_t{1}, __ATOMIC_RELAXED);
    const int64_t now = buff_now();
    if (__atomic_load_n(&b->access_time, __ATOMIC_RELAXED) != now) __atomic_store_n(&b->access_time, now, __ATOMIC_RELAXED);
}
// The extras of an X grant under the mutex: the dirty rule and a cleared
// page key.
void on_x_grant(const BuffPool* p, BuffGroup* g, Buffer* b);

// Grants mode to the calling thread under the mutex, or queues it and
// sleeps with the mutex released. Returns with the mutex held.
enum class WaitEnd { granted, failed, retry };
WaitEnd lock_or_wait(const BuffPool* p, BuffGroup* g, WordGuard& gl, Buffer* b, int mode);
// Releases one hold under the mutex; when the holders drop to 0, the first
// waiter gets X, or the leading S waiters get S. Clears X when the X holder
// leaves (x: the hold released is the X hold).
void drop_hold(const BuffPool* p, BuffGroup* g, Buffer* b, bool x);
// Grants S to the leading S waiters of a buffer not held X.
void wakeup_buff_waiter(const BuffPool* p, BuffGroup* g, Buffer* b);
// Wakes every waiter of b with the outcome (failed or retry).
void fail_waiters(Buffer* b, WaitEnd how);
// Drops a new buffer that did not receive its block (held X by the pool,
// no group mutex held): its waiters learn how (failed or retry) and it is
// freed.
void drop_unread(Buffer* b, WaitEnd how);
// Claims a buffer nobody holds, for freeing it: false when a fast S lock
// got there first.
bool claim_buff(Buffer* b);

// Prepares a buffer for writing: out of the dirty lists, not dirty, held S
// for the write with how (BUF_WB_KEEP or BUF_WB_FREE), counted; the caller
// then releases the mutex and calls write_buff. False, with nothing done,
// when the buffer is held X (an X lock may come without the mutex), unless
// even_x: then the write's hold joins the X holder's.
bool prepare_write(const BuffPool* p, BuffGroup* g, Buffer* b, uint8_t how, bool even_x);
// prepare_write, then write_buff with the mutex released; returns with it
// held, and whether it queued the write.
bool queue_write(const BuffPool* p, BuffGroup* g, WordGuard& gl, Buffer* b, uint8_t how, bool even_x = false);
// Waits for the X holder of a dirty buffer to leave (as an S waiter) and
// turns that S hold into the hold of a write when the buffer is still dirty
// (true: queue it with write_buff once the mutex is released), or releases
// it. The mutex is held on entry and on return.
bool wait_for_write(const BuffPool* p, BuffGroup* g, WordGuard& gl, Buffer* b);

// Evicts a buffer taken out of its age bucket (or LRU queue): one used
// since it was filed, or held, is filed again by its class (second chance);
// one being written is freed when its write ends; a dirty one is queued for
// writing and freed then; a clean one is freed now. Returns false for the
// second chance. May release the mutex around the queueing.
bool evict_buff(BuffPool* p, BuffGroup* g, WordGuard& gl, Buffer* b);

// The common lock, unlock and lock-change paths of both pools.
Buffer* pool_lock(BuffPool* p, Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh);
void pool_unlock(Buffer* b, int keep);
void pool_nochk_unlock(Buffer* b, int keep);
int pool_chg_lock(Buffer* b, int mode);
// Discards the cached blocks [first, first + count) of space.
void pool_yield(BuffPool* p, Tablespace* space, uint32_t first, uint32_t count);
// Lock requests served so far.
uint64_t pool_requests(BuffPool* p);
// Lock requests served without a mutex by pools of p's kind (the shared
// pool or the swap pool) since the process began, through any build:
// each thread counts its own, and this sums them (buff_lock.cpp).
uint64_t pool_hits(const BuffPool* p);

// The end of a write of b, called by the write-back queue: the write's S
// hold goes; a buffer marked BUF_WB_FREE that nobody wants is freed, others
// are handed over and filed. When the write failed the buffer becomes
// dirty again instead and is never freed.
void end_buff_write(Buffer* b, bool written);

// The calling thread's record; every thread that locks buffers has one (it
// waits on its semaphore).
Thd* buff_thd();
// A waiting thread drains its semaphore before it queues itself, then
// sleeps on it until a granter posts it.
inline void drain_thd_sem(Thd* t) {
    while (sem_trywait(&t->sem) == 0) {
    }
}

inline void sleep_thd_sem(Thd* t) {
    while (sem_wait(&t->sem) != 0 && errno == EINTR) {
    }
}


// Buffer locks on the calling thread's held-resource stack, released by
// the error unwinding; buff_res_pop removes the newest entry of b, false
// when the thread holds no lock on it.
extern const ResKind<Buffer> RES_BUFF_LOCK;
bool buff_res_pop(Thd* thd, Buffer* b);

}  // namespace zv::storage
