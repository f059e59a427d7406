// The memory of both buffer pools and what places a buffer in it: pool
// memory, free headers and frames, hash chains, the dirty lists and the age
// buckets. Everything here runs under the mutex of the buffer's group
// unless it says otherwise; waiting and hand-over are in buff_wait.cpp, the
// lock paths that string the steps together in buff_lock.cpp.
#include "storage/buffer/buff_pool.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include "runtime/error.h"
#include "runtime/sys_state.h"
#include "storage/space/space.h"

namespace zv::storage {

BuffPool data_pool;
BuffPool swap_pool;

namespace {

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

// Frame memory: as pool_map, but aligned to and asking for huge pages: a
// hit costs fewer TLB misses, and committing it (populate_frames, or the
// first touch of a frame not committed yet, under a block's X lock) takes
// one fault per 2 MB instead of one per 4 KB. The kernel falls back to
// small pages when it has no huge ones.
void* frame_map(BuffPool* p, size_t bytes) {
    constexpr size_t HUGE = size_t{2} << 20;
    uint8_t* m = static_cast<uint8_t*>(pool_map(p, bytes + HUGE));
    uint8_t* at = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m) + HUGE - 1) & ~(HUGE - 1));
    ::madvise(at, bytes, MADV_HUGEPAGE);
    return at;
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

// The head of the block's chain: its group's chains lie at the group's
// place in one array, found without reading the group's record.
Buffer** chain_at(const BuffPool* p, uint32_t space_id, uint32_t blk) {
    const uint32_t chain = p->by_chains.mod(p->by_groups.div(space_id * 1024u + blk));
    return &p->chains[uint64_t{p->by_groups.mod(blk)} * p->hash_tab_size + chain];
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
    b->image_end = 0;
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

// Whether a fresh frame handed out ends within POPULATE_AHEAD of the end
// of the committed memory: the memory maintainer then commits more.
bool populate_due(const BuffPool* p, const uint8_t* frame) {
    if (__atomic_load_n(&p->populate_off, __ATOMIC_RELAXED)) return false;
    const uint64_t end = static_cast<uint64_t>(frame - p->frame_base) + static_cast<uint64_t>(p->frame_size);
    return std::min(end + POPULATE_AHEAD, p->frame_bytes) > __atomic_load_n(&p->populated, __ATOMIC_RELAXED);
}

// A free frame of the group, or null. Group mutex held. The maintainer is
// rung when the group falls below its mark or the commit falls behind.
uint8_t* take_frame(BuffPool* p, BuffGroup* g) {
    uint8_t* f = g->free_frame;
    bool ring = false;
    if (f) {
        std::memcpy(&g->free_frame, f, sizeof g->free_frame);
    } else if (g->fresh_frame < g->fresh_end) {
        f = g->fresh_frame;
        __atomic_store_n(&g->fresh_frame, f + static_cast<uint64_t>(p->frame_size) * p->group_num, __ATOMIC_RELAXED);
        ring = populate_due(p, f);
    } else {
        return nullptr;
    }
    --g->free_frames;
    if (ring || g->free_frames < g->refill_below) bell_ring(&p->maint_bell);
    return f;
}

}  // namespace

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
    // The chains are shared out among the groups, so that their number does
    // not change the size of what a lookup walks.
    chains = std::max<uint32_t>(1, (chains + groups - 1) / groups);
    p->group_num = groups;
    p->hash_tab_size = chains;
    p->by_groups.set(groups);
    p->by_chains.set(chains);
    p->frame_size = frame_size;
    p->swap = swap;
    static uint64_t builds = 0;
    p->build = ++builds;
    p->hits_before = pool_hits(p);
    pthread_mutex_init(&p->head_spin, nullptr);
    p->groups = static_cast<BuffGroup*>(pool_map(p, sizeof(BuffGroup) * groups));
    add_heads(p, heads);
    // The frames and chains of all groups lie in one mapping each: a group
    // smaller than a huge page would otherwise fall back to small pages,
    // and a hit would cost a TLB miss more the more groups there are. The
    // groups' frames interleave (frame k of group i is frame k * groups + i
    // of the pool), so that the frames in use cover the same huge pages
    // however many groups share them out.
    const uint64_t per_group = bytes / groups / static_cast<uint64_t>(frame_size);
    const uint64_t stride = uint64_t{groups} * static_cast<uint64_t>(frame_size);
    uint8_t* frames = static_cast<uint8_t*>(frame_map(p, per_group * stride));
    p->frame_base = frames;
    p->frame_bytes = per_group * stride;
    p->populated = 0;
    p->populate_off = swap;
    p->chains = static_cast<Buffer**>(pool_map(p, sizeof(Buffer*) * chains * groups));
    for (uint32_t i = 0; i < groups; ++i) {
        BuffGroup* g = new (&p->groups[i]) BuffGroup{};
        // Frames are handed out from the untouched range first; linking them
        // on the free list here would write (and commit) the whole pool.
        g->fresh_frame = frames + static_cast<uint64_t>(frame_size) * i;
        g->fresh_end = per_group == 0 ? g->fresh_frame : g->fresh_frame + (per_group - 1) * stride + frame_size;
        g->frames = g->free_frames = static_cast<uint32_t>(per_group);
        // Nine tenths of a tenth of the frames; a group of fewer than ten
        // still keeps one free (the tenth would be 0, and a full group
        // would then wait for frames forever).
        g->refill_below = std::max(g->frames / 10 * 9 / 10, 1u);
    }
}

Buffer* find_hashed(const BuffPool* p, const Tablespace* space, uint32_t blk) {
    for (Buffer* b = load_link(chain_at(p, space->id, blk)); b; b = load_link(&b->hash_next)) {
        // The buffer found is locked next: its header line is fetched for
        // writing at once, not read shared and then taken again for the
        // compare-and-swap of its lock word.
        asm volatile("prefetchw %0" : : "m"(*reinterpret_cast<const char*>(b)));
        if (__atomic_load_n(&b->blk_no, __ATOMIC_RELAXED) == blk && __atomic_load_n(&b->space, __ATOMIC_RELAXED) == space)
            return b;
    }
    return nullptr;
}

void remove_hash_buff(BuffGroup* g, Buffer* b) {
    if (!(b->flags & BUF_HASHED)) return;
    Buffer* next = load_link(&b->hash_next);
    if (b->hash_prev) store_link(&b->hash_prev->hash_next, next);
    else store_link(chain_at(b->pool, b->space->id, b->blk_no), next);
    if (next) next->hash_prev = b->hash_prev;
    // hash_next is left as it is: a lookup standing on b goes on from there.
    b->hash_prev = nullptr;
    b->flags &= static_cast<uint8_t>(~BUF_HASHED);
    --g->hashed;
}

Buffer* alloc_free_buff(BuffPool* p, BuffGroup* g, WordGuard& gl, Tablespace* space, uint32_t blk) {
    Buffer* b = take_head(p);
    // Swap blocks are never logged: their writes never wait for the log.
    if (p->swap) b->redo_pos = 1;
    __atomic_store_n(&b->space, space, __ATOMIC_RELAXED);
    __atomic_store_n(&b->blk_no, blk, __ATOMIC_RELAXED);
    pin_store(b, PIN_X | 1);
    Buffer** chain = chain_at(p, space->id, blk);
    Buffer* head = load_link(chain);
    store_link(&b->hash_next, head);
    if (head) head->hash_prev = b;
    store_link(chain, b);
    b->flags = BUF_HASHED;
    ++g->hashed;
    park_buff(p, g, b);
    if (uint8_t* f = take_frame(p, g)) {
        b->frame = f;
        return b;
    }
    // No frame: the X hold makes requests for the block queue behind it;
    // the thread that frees a frame hands it here.
    Thd* t = buff_thd();
    t->wait_lock = b;
    drain_thd_sem(t);
    g->frame_waiters.push(t);
    gl.unlock();
    bell_ring(&p->maint_bell);
    thd_set_state(t, THD_WAIT_FREE_BUFF);
    sleep_thd_sem(t);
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
        // A block changed again and again (the append page of a load) is
        // already where it would move to.
        if (g->dirty_list.tail == b) return;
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

void on_x_grant(const BuffPool* p, BuffGroup* g, Buffer* b) {
    make_dirty(p, g, b);
    // The page key is the X holder's to choose for its change.
    b->cipher_id = 0;
}

uint64_t pool_requests(BuffPool* p) {
    uint64_t n = pool_hits(p) - p->hits_before;
    for (uint32_t i = 0; i < p->group_num; ++i) {
        WordGuard gl(&p->groups[i].mutex);
        n += p->groups[i].requests;
    }
    return n;
}

}  // namespace zv::storage
