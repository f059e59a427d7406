// The building blocks of both buffer pools: pool memory, hash chains, free
// headers and frames, the dirty rule, age buckets, the lock word, and the
// waiting and hand-over of buffer locks. Everything here runs under the
// mutex of the buffer's group unless it says otherwise; the lock paths that
// string these steps together are in buff_lock.cpp.
#include "storage/buffer/buff_pool.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>
#include <semaphore.h>
#include <sys/mman.h>

#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "storage/buffer/buff_wb.h"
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

Buffer* load_link(Buffer* const* at) { return __atomic_load_n(at, __ATOMIC_ACQUIRE); }
void store_link(Buffer** at, Buffer* v) { __atomic_store_n(at, v, __ATOMIC_RELEASE); }

// Puts n new headers, claimed, on the free list. head_spin held, or the
// pool unused.
void add_heads(BuffPool* p, uint32_t n) {
    Buffer* h = static_cast<Buffer*>(pool_map(p, sizeof(Buffer) * n));
    for (uint32_t i = n; i-- > 0;) {
        h[i].pin = PIN_CLAIMED;
        h[i].blk_no = NO_BLK;
        h[i].hash_next = p->free_heads;
        p->free_heads = &h[i];
    }
}

uint32_t chain_of(const BuffPool* p, uint32_t space_id, uint32_t blk) {
    return ((space_id * 1024u + blk) / p->group_num) % p->hash_tab_size;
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

// With the queue empty nobody needs a hand-over any more.
void settle_waiters(Buffer* b) {
    if (!b->waiters) __atomic_fetch_and(&b->pin, ~PIN_WAITERS, __ATOMIC_ACQ_REL);
}

void drain_sem(Thd* t) {
    while (sem_trywait(&t->sem) == 0) {
    }
}

void sleep_sem(Thd* t) {
    while (sem_wait(&t->sem) != 0 && errno == EINTR) {
    }
}

// A header from the free list, cleared, still claimed. Lookups that do not
// take a mutex may be reading it, so the fields they read are written
// atomically.
Buffer* take_head(BuffPool* p) {
    pthread_mutex_lock(&p->head_spin);
    struct Unlock {
        pthread_mutex_t* m;
        ~Unlock() { pthread_mutex_unlock(m); }
    } unlock{&p->head_spin};
    if (!p->free_heads) add_heads(p, HEAD_BATCH);
    Buffer* b = p->free_heads;
    p->free_heads = load_link(&b->hash_next);
    b->age_next = b->age_prev = b->hash_prev = nullptr;
    b->dirty_prev = b->dirty_next = b->fdirty_prev = b->fdirty_next = nullptr;
    b->waiters = b->last_waiter = nullptr;
    b->frame = nullptr;
    b->pool = p;
    b->redo_pos = 0;
    b->dirty_time = 0;
    b->cipher_id = 0;
    b->flags = 0;
    b->bucket = 0;
    b->size = p->frame_size;
    __atomic_store_n(&b->access_time, int64_t{0}, __ATOMIC_RELAXED);
    __atomic_store_n(&b->keep_level, uint8_t{KEEP_SHORTEST}, __ATOMIC_RELAXED);
    __atomic_store_n(&b->referenced, uint8_t{0}, __ATOMIC_RELAXED);
    return b;
}

void give_head(BuffPool* p, Buffer* b) {
    pthread_mutex_lock(&p->head_spin);
    store_link(&b->hash_next, p->free_heads);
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

// After the holders dropped to 0 with waiters queued: the first waiter
// gets X, or the leading S waiters get S. A fast S lock may have come in
// meanwhile; then an X waiter keeps waiting, and that holder's release
// hands over.
void hand_over(const BuffPool* p, BuffGroup* g, Buffer* b) {
    Thd* w = b->waiters;
    if (!w) {
        settle_waiters(b);
        return;
    }
    if (w->lock_mode != BUF_LOCK_X) {
        wakeup_buff_waiter(p, g, b);
        return;
    }
    uint32_t v = buff_pin(b);
    do {
        if (!pin_allows(v, BUF_LOCK_X)) return;
    } while (!pin_cas(b, v, (v | PIN_X) + 1));
    wait_pop(b);
    on_x_grant(p, g, b);
    touch_buff(b);
    settle_waiters(b);
    sem_post(&w->sem);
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
    for (HitSlot& h : p->hits) h.n = 0;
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
    for (Buffer* b = load_link(&g->hash_tab[chain_of(p, space->id, blk)]); b; b = load_link(&b->hash_next))
        if (__atomic_load_n(&b->blk_no, __ATOMIC_RELAXED) == blk && __atomic_load_n(&b->space, __ATOMIC_RELAXED) == space)
            return b;
    return nullptr;
}

void remove_hash_buff(BuffGroup* g, Buffer* b) {
    if (!(b->flags & BUF_HASHED)) return;
    Buffer* next = load_link(&b->hash_next);
    if (b->hash_prev) store_link(&b->hash_prev->hash_next, next);
    else store_link(&g->hash_tab[chain_of(b->pool, b->space->id, b->blk_no)], next);
    if (next) next->hash_prev = b->hash_prev;
    // hash_next is left as it is: a lookup standing on b goes on from there.
    b->hash_prev = nullptr;
    b->flags &= static_cast<uint8_t>(~BUF_HASHED);
    --g->hashed;
}

Buffer* alloc_free_buff(BuffPool* p, BuffGroup* g, GroupGuard& gl, Tablespace* space, uint32_t blk) {
    Buffer* b = take_head(p);
    // Swap blocks are never logged: their writes never wait for the log.
    if (p->swap) b->redo_pos = 1;
    __atomic_store_n(&b->space, space, __ATOMIC_RELAXED);
    __atomic_store_n(&b->blk_no, blk, __ATOMIC_RELAXED);
    pin_store(b, PIN_X | 1);
    Buffer** chain = &g->hash_tab[chain_of(p, space->id, blk)];
    Buffer* head = load_link(chain);
    store_link(&b->hash_next, head);
    if (head) head->hash_prev = b;
    store_link(chain, b);
    b->flags = BUF_HASHED;
    ++g->hashed;
    park_buff(p, g, b);
    if (uint8_t* f = g->free_frame) {
        std::memcpy(&g->free_frame, f, sizeof g->free_frame);
        --g->free_frames;
        b->frame = f;
        return b;
    }
    // No frame: the X hold makes requests for the block queue behind it;
    // the thread that frees a frame hands it here.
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
    return b;
}

void free_buffer(BuffPool* p, BuffGroup* g, Buffer* b) {
    assert(buff_pin(b) == PIN_CLAIMED && !b->waiters && !(b->flags & BUF_DIRTY));
    unpark_buff(g, b);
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
    const uint32_t keep = __atomic_load_n(&b->keep_level, __ATOMIC_RELAXED);
    b->bucket = p->swap ? 0 : static_cast<uint8_t>((g->age_cursor + AGE_BUCKETS - 1 - 3u * keep) % AGE_BUCKETS);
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

void touch_buff(Buffer* b) {
    if (!__atomic_load_n(&b->referenced, __ATOMIC_RELAXED)) __atomic_store_n(&b->referenced, uint8_t{1}, __ATOMIC_RELAXED);
    __atomic_store_n(&b->access_time, buff_now(), __ATOMIC_RELAXED);
}

void on_x_grant(const BuffPool* p, BuffGroup* g, Buffer* b) {
    make_dirty(p, g, b);
    // The page key is the X holder's to choose for its change.
    b->cipher_id = 0;
}

WaitEnd lock_or_wait(const BuffPool* p, BuffGroup* g, GroupGuard& gl, Buffer* b, int mode) {
    uint32_t v = buff_pin(b);
    for (;;) {
        if (pin_allows(v, mode)) {
            if (!pin_cas(b, v, mode == BUF_LOCK_X ? (v | PIN_X) + 1 : v + 1)) continue;
            if (mode == BUF_LOCK_X) on_x_grant(p, g, b);
            touch_buff(b);
            return WaitEnd::granted;
        }
        if (pin_cas(b, v, v | PIN_WAITERS)) break;
    }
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
    gl.lock();
    if (t->lock_mode == 0) return WaitEnd::failed;
    if (t->lock_mode == WAIT_RETRY) return WaitEnd::retry;
    return WaitEnd::granted;
}

void drop_hold(const BuffPool* p, BuffGroup* g, Buffer* b, bool x) {
    uint32_t v = buff_pin(b);
    uint32_t to;
    do {
        assert(holds_of(v) > 0);
        to = (v - 1) & ~(x ? PIN_X : 0u);
    } while (!pin_cas(b, v, to));
    if (holds_of(to) == 0 && (to & PIN_WAITERS)) hand_over(p, g, b);
}

void wakeup_buff_waiter(const BuffPool*, BuffGroup*, Buffer* b) {
    while (b->waiters && b->waiters->lock_mode == BUF_LOCK_S) {
        uint32_t v = buff_pin(b);
        do {
            if (!pin_allows(v, BUF_LOCK_S)) return;
        } while (!pin_cas(b, v, v + 1));
        Thd* t = wait_pop(b);
        touch_buff(b);
        sem_post(&t->sem);
    }
    settle_waiters(b);
}

void fail_waiters(Buffer* b, WaitEnd how) {
    while (Thd* t = wait_pop(b)) {
        t->lock_mode = how == WaitEnd::retry ? WAIT_RETRY : 0;
        sem_post(&t->sem);
    }
    settle_waiters(b);
}

bool claim_buff(Buffer* b) {
    uint32_t v = buff_pin(b);
    if (v != 0) return false;
    return pin_cas(b, v, PIN_CLAIMED);
}

void prepare_write(const BuffPool* p, BuffGroup* g, Buffer* b, uint8_t how) {
    unmake_dirty(p, g, b);
    b->flags |= how;
    __atomic_fetch_add(&b->pin, 1u, __ATOMIC_ACQ_REL);
    ++g->writes;
}

void queue_write(const BuffPool* p, BuffGroup* g, GroupGuard& gl, Buffer* b, uint8_t how) {
    prepare_write(p, g, b, how);
    gl.unlock();
    write_buff(b);
    gl.lock();
}

void drop_unread(Buffer* b, WaitEnd how) {
    BuffGroup* g = group_of(b->pool, b->blk_no);
    GroupGuard gl(g);
    fail_waiters(b, how);
    pin_store(b, PIN_CLAIMED);
    free_buffer(b->pool, g, b);
}

bool wait_for_write(const BuffPool* p, BuffGroup* g, GroupGuard& gl, Buffer* b) {
    if (lock_or_wait(p, g, gl, b, BUF_LOCK_S) != WaitEnd::granted) return false;
    if (!(b->flags & BUF_DIRTY)) {
        drop_hold(p, g, b, false);
        return false;
    }
    // A dirty buffer is never being written: the write would have needed
    // it clean, and making it dirty needs X, which waits for the write.
    unmake_dirty(p, g, b);
    b->flags |= BUF_WB_KEEP;
    ++g->writes;
    return true;
}

bool evict_buff(BuffPool* p, BuffGroup* g, GroupGuard& gl, Buffer* b) {
    const bool used = __atomic_exchange_n(&b->referenced, uint8_t{0}, __ATOMIC_RELAXED);
    if (b->flags & (BUF_WB_FREE | BUF_WB_KEEP)) {
        if (used) {
            park_buff(p, g, b);
            return false;
        }
        b->flags = static_cast<uint8_t>((b->flags & ~BUF_WB_KEEP) | BUF_WB_FREE);
        return true;
    }
    uint32_t v = buff_pin(b);
    if (used || v != 0) {
        park_buff(p, g, b);
        return false;
    }
    if (b->flags & BUF_DIRTY) {
        // The write's S hold, taken only while nobody holds the buffer.
        if (!pin_cas(b, v, 1)) {
            park_buff(p, g, b);
            return false;
        }
        unmake_dirty(p, g, b);
        b->flags |= BUF_WB_FREE;
        ++g->writes;
        gl.unlock();
        write_buff(b);
        gl.lock();
        return true;
    }
    if (!pin_cas(b, v, PIN_CLAIMED)) {
        park_buff(p, g, b);
        return false;
    }
    free_buffer(p, g, b);
    return true;
}

uint64_t pool_requests(BuffPool* p) {
    uint64_t n = 0;
    for (const HitSlot& h : p->hits) n += h.n.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < p->group_num; ++i) {
        GroupGuard gl(&p->groups[i]);
        n += p->groups[i].requests;
    }
    return n;
}

void end_buff_write(Buffer* b, bool written) {
    BuffPool* p = b->pool;
    BuffGroup* g = group_of(p, b->blk_no);
    GroupGuard gl(g);
    const bool free_it = (b->flags & BUF_WB_FREE) && written;
    b->flags &= static_cast<uint8_t>(~(BUF_WB_FREE | BUF_WB_KEEP));
    if (written) {
        b->dirty_time = buff_now();
    } else {
        // The block did not reach its file: it stays cached and dirty since
        // the time it first became so, first in line for the next flush.
        b->flags |= BUF_DIRTY;
        g->dirty_list.push_head(b);
        if (!p->swap) g->fdirty_list.push_head(b);
        ++g->dirty;
    }
    drop_hold(p, g, b, false);
    // Eviction chose it: freed unless somebody took it meanwhile.
    if (free_it && claim_buff(b)) {
        free_buffer(p, g, b);
        return;
    }
    park_buff(p, g, b);
}
