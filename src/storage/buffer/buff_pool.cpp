// The building blocks of both buffer pools: pool memory, hash chains, free
// headers and frames, the dirty rule, age buckets, and the waiting and
// hand-over of buffer locks. Everything here runs under the mutex of the
// buffer's group unless it says otherwise; the lock paths that string these
// steps together are in buff_lock.cpp.
#include "storage/buffer/buff_pool.h"

#include <cassert>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <semaphore.h>
#include <sys/mman.h>

#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "storage/space/space.h"

BuffPool data_pool;
BuffPool swap_pool;

namespace {

// Waiters are told how their wait ended through their requested mode:
// the mode itself (granted), 0 (failed) or this (retry).
constexpr uint32_t WAIT_RETRY = 0xFF;

// Headers made at once when the free list runs dry: pools are sized for
// the usual block size, and only smaller blocks need more.
constexpr uint32_t HEAD_BATCH = 256;

// Pool memory: page-aligned, zeroed, committed as it is touched.
void* pool_map(BuffPool* p, size_t bytes) {
    void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) rk_throw(LV_MEMORY, ERR_MEM_ALLOC);
    p->maps.emplace_back(m, bytes);
    return m;
}

// Puts n headers on the free list. head_spin held, or the pool unused.
void add_heads(BuffPool* p, uint32_t n) {
    Buffer* h = static_cast<Buffer*>(pool_map(p, sizeof(Buffer) * n));
    for (uint32_t i = n; i-- > 0;) {
        h[i].hash_next = p->free_heads;
        p->free_heads = &h[i];
    }
}

uint32_t chain_of(const BuffPool* p, const Tablespace* space, uint32_t blk) {
    return ((space->id * 1024u + blk) / p->group_num) % p->hash_tab_size;
}

void wait_push(Buffer* b, Thd* t) {
    t->next_waiter = nullptr;
    if (b->last_waiter) b->last_waiter->next_waiter = t;
    else b->waiters = t;
    b->last_waiter = t;
}

Thd* wait_pop(Buffer* b) {
    Thd* t = b->waiters;
    if (!t) return nullptr;
    b->waiters = t->next_waiter;
    if (!b->waiters) b->last_waiter = nullptr;
    t->next_waiter = nullptr;
    return t;
}

void drain_sem(Thd* t) {
    while (sem_trywait(&t->sem) == 0) {
    }
}

void sleep_sem(Thd* t) {
    while (sem_wait(&t->sem) != 0 && errno == EINTR) {
    }
}

// Headers are never given back to the system, only to the free list.
Buffer* take_head(BuffPool* p) {
    pthread_mutex_lock(&p->head_spin);
    struct Unlock {
        pthread_mutex_t* m;
        ~Unlock() { pthread_mutex_unlock(m); }
    } unlock{&p->head_spin};
    if (!p->free_heads) add_heads(p, HEAD_BATCH);
    Buffer* b = p->free_heads;
    p->free_heads = b->hash_next;
    std::memset(b, 0, sizeof *b);
    return b;
}

void give_head(BuffPool* p, Buffer* b) {
    pthread_mutex_lock(&p->head_spin);
    b->hash_next = p->free_heads;
    p->free_heads = b;
    pthread_mutex_unlock(&p->head_spin);
}

void give_frame(BuffGroup* g, uint8_t* frame) {
    if (Thd* t = g->frame_waiters.pop()) {
        static_cast<Buffer*>(t->wait_lock)->frame = frame;
        sem_post(&t->sem);
        return;
    }
    std::memcpy(frame, &g->free_frame, sizeof g->free_frame);
    g->free_frame = frame;
    ++g->free_frames;
}

}  // namespace

int64_t buff_now() { return sys_mclock.load(std::memory_order_relaxed); }

Thd* buff_thd() {
    Thd* t = curr_thd();
    assert(t);
    return t;
}

void init_pool(BuffPool* p, uint64_t bytes, uint32_t groups, int32_t frame_size, uint32_t chains, uint32_t heads,
               bool swap) {
    for (const auto& [m, n] : p->maps) ::munmap(m, n);
    p->maps.clear();
    p->free_heads = nullptr;
    p->group_num = groups;
    p->hash_tab_size = chains;
    p->frame_size = frame_size;
    p->swap = swap;
    pthread_mutex_init(&p->head_spin, nullptr);
    p->groups = static_cast<BuffGroup*>(pool_map(p, sizeof(BuffGroup) * groups));
    add_heads(p, heads);
    const uint64_t per_group = bytes / groups / static_cast<uint64_t>(frame_size);
    for (uint32_t i = 0; i < groups; ++i) {
        BuffGroup* g = new (&p->groups[i]) BuffGroup{};
        pthread_mutex_init(&g->mutex, nullptr);
        g->hash_tab = static_cast<Buffer**>(pool_map(p, sizeof(Buffer*) * chains));
        uint8_t* frames = static_cast<uint8_t*>(pool_map(p, per_group * static_cast<uint64_t>(frame_size)));
        for (uint64_t f = per_group; f-- > 0;) give_frame(g, frames + f * static_cast<uint64_t>(frame_size));
        g->frames = g->free_frames;
    }
}

Buffer* find_hashed(const BuffPool* p, BuffGroup* g, const Tablespace* space, uint32_t blk) {
    for (Buffer* b = g->hash_tab[chain_of(p, space, blk)]; b; b = b->hash_next)
        if (b->blk_no == blk && b->space == space) return b;
    return nullptr;
}

void remove_hash_buff(BuffGroup* g, Buffer* b) {
    if (!(b->flags & BUF_HASHED)) return;
    if (b->hash_prev) b->hash_prev->hash_next = b->hash_next;
    else g->hash_tab[chain_of(b->pool, b->space, b->blk_no)] = b->hash_next;
    if (b->hash_next) b->hash_next->hash_prev = b->hash_prev;
    b->hash_prev = b->hash_next = nullptr;
    b->flags &= static_cast<uint8_t>(~BUF_HASHED);
    --g->hashed;
}

Buffer* alloc_free_buff(BuffPool* p, BuffGroup* g, GroupGuard& gl, Tablespace* space, uint32_t blk) {
    Buffer* b = take_head(p);
    b->space = space;
    b->blk_no = blk;
    b->size = p->frame_size;
    b->pool = p;
    b->keep_level = KEEP_SHORTEST;
    b->image_end = 0;
    // Swap blocks are never logged: their writes never wait for the log.
    if (p->swap) b->redo_pos = 1;
    Buffer** chain = &g->hash_tab[chain_of(p, space, blk)];
    b->hash_next = *chain;
    if (*chain) (*chain)->hash_prev = b;
    *chain = b;
    b->flags = BUF_HASHED;
    ++g->hashed;
    if (uint8_t* f = g->free_frame) {
        std::memcpy(&g->free_frame, f, sizeof g->free_frame);
        --g->free_frames;
        b->frame = f;
        return b;
    }
    // No frame: hold the header X so that requests for the block queue
    // behind it, and wait for the thread that frees a frame to hand it here.
    b->flags |= BUF_X;
    b->hold_num = 1;
    Thd* t = buff_thd();
    t->wait_lock = b;
    drain_sem(t);
    g->frame_waiters.push(t);
    gl.unlock();
    thd_set_state(t, THD_WAIT_FREE_BUFF);
    sleep_sem(t);
    thd_set_state(t, THD_RUNNING);
    t->wait_lock = nullptr;
    gl.lock();
    b->hold_num = 0;
    b->flags &= static_cast<uint8_t>(~(BUF_S | BUF_X));
    b->keep_level = KEEP_SHORTEST;
    return b;
}

void free_buffer(BuffPool* p, BuffGroup* g, Buffer* b) {
    assert(!b->waiters && !(b->flags & BUF_AGED) && !(b->flags & BUF_DIRTY));
    remove_hash_buff(g, b);
    uint8_t* frame = b->frame;
    give_head(p, b);
    give_frame(g, frame);
}

void make_dirty(const BuffPool* p, BuffGroup* g, Buffer* b) {
    if (b->flags & BUF_DIRTY) {
        g->dirty_list.unlink(b);
        g->dirty_list.push_tail(b);
        return;
    }
    b->flags |= BUF_DIRTY;
    b->dirty_time = buff_now();
    g->dirty_list.push_tail(b);
    if (!p->swap) g->fdirty_list.push_tail(b);
    ++g->dirty;
}

void unmake_dirty(const BuffPool* p, BuffGroup* g, Buffer* b) {
    if (!(b->flags & BUF_DIRTY)) return;
    g->dirty_list.unlink(b);
    if (!p->swap) g->fdirty_list.unlink(b);
    b->flags &= static_cast<uint8_t>(~BUF_DIRTY);
    --g->dirty;
}

void park_buff(const BuffPool* p, BuffGroup* g, Buffer* b) {
    if (b->flags & BUF_AGED) return;
    b->bucket = p->swap ? 0 : static_cast<uint8_t>((g->age_cursor + AGE_BUCKETS - 1 - 3u * b->keep_level) % AGE_BUCKETS);
    g->ages[b->bucket].push_head(b);
    b->flags |= BUF_AGED;
    ++g->aged;
}

void unpark_buff(BuffGroup* g, Buffer* b) {
    if (!(b->flags & BUF_AGED)) return;
    g->ages[b->bucket].unlink(b);
    b->flags &= static_cast<uint8_t>(~BUF_AGED);
    --g->aged;
}

void grant_buff(const BuffPool* p, BuffGroup* g, Buffer* b, int mode) {
    b->flags |= mode == BUF_LOCK_X ? BUF_X : BUF_S;
    ++b->hold_num;
    // The page key is the X holder's to choose for its change; a reader
    // must not clear it (a write in progress may be applying it).
    if (mode == BUF_LOCK_X) {
        make_dirty(p, g, b);
        b->cipher_id = 0;
    }
    b->access_time = buff_now();
}

void wakeup_buff_waiter(const BuffPool* p, BuffGroup* g, Buffer* b) {
    while (b->waiters && b->waiters->lock_mode == BUF_LOCK_S) {
        Thd* t = wait_pop(b);
        grant_buff(p, g, b, BUF_LOCK_S);
        sem_post(&t->sem);
    }
}

void hand_over(const BuffPool* p, BuffGroup* g, Buffer* b) {
    if (!b->waiters) {
        park_buff(p, g, b);
    } else if (b->waiters->lock_mode == BUF_LOCK_X) {
        Thd* t = wait_pop(b);
        grant_buff(p, g, b, BUF_LOCK_X);
        sem_post(&t->sem);
    } else {
        wakeup_buff_waiter(p, g, b);
    }
}

void drop_hold(const BuffPool* p, BuffGroup* g, Buffer* b) {
    assert(b->hold_num > 0);
    if (--b->hold_num > 0) return;
    b->flags &= static_cast<uint8_t>(~(BUF_S | BUF_X));
    hand_over(p, g, b);
}

WaitEnd wait_buff(BuffGroup* g, GroupGuard& gl, Buffer* b, int mode) {
    (void)g;
    Thd* t = buff_thd();
    t->lock_mode = static_cast<uint32_t>(mode);
    drain_sem(t);
    wait_push(b, t);
    const uint64_t what = static_cast<uint64_t>(b->space->id) << 32 | b->blk_no;
    gl.unlock();
    thd_set_state(t, THD_WAIT_BUFF_LOCK);
    __atomic_store_n(&t->wait_obj, what, __ATOMIC_RELAXED);
    sleep_sem(t);
    __atomic_store_n(&t->wait_obj, 0, __ATOMIC_RELAXED);
    thd_set_state(t, THD_RUNNING);
    if (t->lock_mode == 0) return WaitEnd::failed;
    if (t->lock_mode == WAIT_RETRY) return WaitEnd::retry;
    return WaitEnd::granted;
}

void fail_waiters(Buffer* b, WaitEnd how) {
    while (Thd* t = wait_pop(b)) {
        t->lock_mode = how == WaitEnd::retry ? WAIT_RETRY : 0;
        sem_post(&t->sem);
    }
}

void prepare_write(const BuffPool* p, BuffGroup* g, Buffer* b, uint8_t how) {
    unmake_dirty(p, g, b);
    b->flags |= static_cast<uint8_t>(how | BUF_S);
    ++b->hold_num;
    ++g->writes;
}

bool hold_for_write(const BuffPool* p, BuffGroup* g, Buffer* b) {
    if (!(b->flags & BUF_DIRTY)) {
        drop_hold(p, g, b);
        return false;
    }
    // A dirty buffer is never being written: the write would have needed
    // it clean, and making it dirty needs X, which waits for the write.
    unmake_dirty(p, g, b);
    b->flags |= BUF_WB_KEEP;
    ++g->writes;
    return true;
}

void end_buff_write(Buffer* b, bool written) {
    BuffPool* p = b->pool;
    BuffGroup* g = group_of(p, b->blk_no);
    GroupGuard gl(g);
    const uint8_t wb = BUF_WB_FREE | BUF_WB_KEEP;
    const bool free_it = (b->flags & BUF_WB_FREE) && written;
    b->flags &= static_cast<uint8_t>(~wb);
    if (!written) {
        // The block did not reach its file: it stays cached and dirty since
        // the time it first became so, first in line for the next flush.
        b->flags |= BUF_DIRTY;
        g->dirty_list.push_head(b);
        if (!p->swap) g->fdirty_list.push_head(b);
        ++g->dirty;
        drop_hold(p, g, b);
        return;
    }
    b->dirty_time = buff_now();
    assert(b->hold_num > 0);
    if (--b->hold_num > 0) return;  // an eviction waiting for the write's end is called off
    b->flags &= static_cast<uint8_t>(~(BUF_S | BUF_X));
    if (b->waiters) {
        unpark_buff(g, b);
        hand_over(p, g, b);
    } else if (free_it) {
        unpark_buff(g, b);
        free_buffer(p, g, b);
    } else {
        park_buff(p, g, b);
    }
}
