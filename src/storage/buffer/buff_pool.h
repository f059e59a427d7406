// Internals of the buffer pools, shared by the shared pool (buff.h) and the
// swap pool (lbuff.h): the pool and group records, the intrusive lists, and
// the steps every path is built from (hashing, frames, the dirty rule,
// waiting, hand-over). Not for other layers.
//
// Locking: a group's mutex guards the group and every buffer header of it;
// the pool's head mutex guards its free-header list and is taken inside a
// group mutex, never the other way round. A thread never holds two group
// mutexes, and never does file I/O or waits on a semaphore under one: a
// waiter queues itself, releases the mutex and sleeps on its thread
// record's semaphore; the granter updates the buffer for it before posting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <utility>
#include <vector>

#include "runtime/thd.h"
#include "storage/buffer/buff.h"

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
        else tail = b;
        head = b;
    }
    void push_tail(Buffer* b) {
        b->*Next = nullptr;
        b->*Prev = tail;
        if (tail) tail->*Next = b;
        else head = b;
        tail = b;
    }
    void unlink(Buffer* b) {
        if (b->*Prev) (b->*Prev)->*Next = b->*Next;
        else head = b->*Next;
        if (b->*Next) (b->*Next)->*Prev = b->*Prev;
        else tail = b->*Prev;
        b->*Next = b->*Prev = nullptr;
    }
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
// line: every lock request writes its group.
struct alignas(64) BuffGroup {
    pthread_mutex_t mutex;
    uint64_t requests;  // lock requests
    uint64_t reads;     // misses that read the block
    uint64_t writes;    // buffers queued for writing
    uint32_t frames;
    uint32_t hashed;
    uint32_t dirty;
    uint32_t free_frames;
    uint32_t aged;
    uint32_t age_cursor;  // index of the oldest age bucket
    Buffer** hash_tab;
    DirtyList dirty_list;        // the most recently X-locked last
    FirstDirtyList fdirty_list;  // in the order buffers became dirty
    uint8_t* free_frame;         // free frames, linked through their first word
    AgeList ages[AGE_BUCKETS];   // swap pool: ages[0] is the LRU queue
    ThdQueue frame_waiters;
};

struct BuffPool {
    BuffGroup* groups;
    uint32_t group_num;
    uint32_t hash_tab_size;  // chains per group
    int32_t frame_size;
    bool swap;               // the swap pool: LRU queue, no first-dirty list, raw reads
    pthread_mutex_t head_spin;
    Buffer* free_heads;      // linked through hash_next
    std::vector<std::pair<void*, size_t>> maps;  // its memory, for a rebuild
};

extern BuffPool data_pool;
extern BuffPool swap_pool;

// Holds a group's mutex for a scope; unlock() and lock() let a path give it
// up around a wait or a call that must not run under it.
struct GroupGuard {
    BuffGroup* g;
    bool held;

    explicit GroupGuard(BuffGroup* group) : g(group), held(true) { pthread_mutex_lock(&g->mutex); }
    ~GroupGuard() {
        if (held) pthread_mutex_unlock(&g->mutex);
    }
    GroupGuard(const GroupGuard&) = delete;
    GroupGuard& operator=(const GroupGuard&) = delete;
    void lock() {
        pthread_mutex_lock(&g->mutex);
        held = true;
    }
    void unlock() {
        held = false;
        pthread_mutex_unlock(&g->mutex);
    }
};

// Builds a pool: groups of frame_size frames, chains per group, heads free
// headers made at once. Frames come in one piece per group and are never
// given back while the pool lives. Building a pool again (tests do, with
// other sizes) first unmaps the old one: no thread may use it then.
void init_pool(BuffPool* p, uint64_t bytes, uint32_t groups, int32_t frame_size, uint32_t chains, uint32_t heads,
               bool swap);

inline BuffGroup* group_of(const BuffPool* p, uint32_t blk) { return &p->groups[blk % p->group_num]; }
// The cached buffer of the block, or null. Group mutex held.
Buffer* find_hashed(const BuffPool* p, BuffGroup* g, const Tablespace* space, uint32_t blk);
// Takes a buffer out of its chain (clears BUF_HASHED).
void remove_hash_buff(BuffGroup* g, Buffer* b);

// A miss: a new header bound to the block, hashed, with a frame. When no
// frame is free the header is held X (so that other requests for the block
// queue behind it) while the thread waits for one with the mutex released;
// it returns with the mutex held, the header unlocked and keep_level 3.
Buffer* alloc_free_buff(BuffPool* p, BuffGroup* g, GroupGuard& gl, Tablespace* space, uint32_t blk);
// Unhashes the buffer (when hashed) and returns its header to the free
// list and its frame to the first frame waiter or the free frames.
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

// Grants mode to the calling thread or a waiter: sets the flag, counts the
// holder, applies the dirty rule and resets cipher_id for X, and stamps
// access_time.
void grant_buff(const BuffPool* p, BuffGroup* g, Buffer* b, int mode);
// After the last holder left (hold_num 0, S and X clear): the first waiter
// gets X, or the leading S waiters get S, or the buffer is parked.
void hand_over(const BuffPool* p, BuffGroup* g, Buffer* b);
// Grants S to the leading S waiters of a buffer held S.
void wakeup_buff_waiter(const BuffPool* p, BuffGroup* g, Buffer* b);
// Drops one hold; the last one clears S and X and hands over.
void drop_hold(const BuffPool* p, BuffGroup* g, Buffer* b);

// How a wait for a buffer lock ended.
enum class WaitEnd { granted, failed, retry };
// Queues the calling thread for mode on b, sleeps with the mutex released
// and returns with it held. granted: the lock is held (counted by the
// granter); failed: the block could not be read (or was discarded); retry:
// the read failed with an error, look the block up again.
WaitEnd wait_buff(BuffGroup* g, GroupGuard& gl, Buffer* b, int mode);
// Wakes every waiter of b with the outcome (failed or retry).
void fail_waiters(Buffer* b, WaitEnd how);

// Prepares a buffer for writing: out of the dirty lists, not dirty, held S
// for the write with how (BUF_WB_KEEP or BUF_WB_FREE), counted; the caller
// then releases the mutex and calls write_buff.
void prepare_write(const BuffPool* p, BuffGroup* g, Buffer* b, uint8_t how);
// An S hold the calling thread got by waiting, turned into the hold of a
// write when the buffer is still dirty (true: queue it with write_buff once
// the mutex is released), else released.
bool hold_for_write(const BuffPool* p, BuffGroup* g, Buffer* b);

// Evicts a buffer taken out of its age bucket (or LRU queue): one being
// written is freed when its write ends, a dirty one is queued for writing
// and freed then, a clean one is freed now. May release the mutex around
// the queueing.
void evict_buff(BuffPool* p, BuffGroup* g, GroupGuard& gl, Buffer* b);

// The common lock, unlock and lock-change paths of both pools.
Buffer* pool_lock(BuffPool* p, Tablespace* space, uint32_t blk, int mode, bool raw, bool fresh);
void pool_unlock(Buffer* b, int keep);
void pool_nochk_unlock(Buffer* b, int keep);
int pool_chg_lock(Buffer* b, int mode);
// Discards the cached blocks [first, first + count) of space.
void pool_yield(BuffPool* p, Tablespace* space, uint32_t first, uint32_t count);

// The end of a write of b, called by the write-back queue: the write's S
// hold goes; a buffer marked BUF_WB_FREE that nobody wants is freed, others
// are handed over or parked. When the write failed the buffer becomes
// dirty again instead and is never freed.
void end_buff_write(Buffer* b, bool written);

// The calling thread's record; every thread that locks buffers has one (it
// waits on its semaphore).
Thd* buff_thd();

// Buffer locks on the calling thread's held-resource stack: the room check
// (raises when full, before anything is taken), the push, and the pop,
// false when the buffer is not on the stack.
void buff_res_room(Thd* thd);
void buff_res_push(Thd* thd, Buffer* b);
bool buff_res_pop(Thd* thd, Buffer* b);
// Makes the error unwinding release buffer locks left on a stack.
void reg_buff_res();

// The monotonic clock the pools stamp buffers with.
int64_t buff_now();
