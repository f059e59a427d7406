// The swap buffer pool: the shared pool's machinery (buff_pool.h) on one
// group of 256 KB frames, and its maintainer, which writes a dirty swap
// block as soon as nobody holds it X (the end of an X hold rings it) and
// keeps a tenth of the frames free;
// and the checksums of the swap blocks written out.
#include "storage/buffer/lbuff.h"

#include <algorithm>
#include <atomic>
#include <unistd.h>
#include <unordered_map>

#include "runtime/guard.h"
#include "storage/buffer/buff_pool.h"
#include "storage/buffer/buff_wb.h"
#include "storage/file/crc32c.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"

namespace zv::storage {

namespace {

constexpr int EVICT_PASS = 10;
constexpr int EVICT_LOOK = 64;  // as in the shared pool's maintainer
constexpr int WRITES_PER_CYCLE = 32;

std::atomic<bool> kill_lbuffd{false};
std::atomic<int> lbuffd_running{0};

BuffGroup* the_group() { return &swap_pool.groups[0]; }

// The checksum of every swap block written in this run, by tablespace id
// and block number.
pthread_mutex_t sums_mutex = PTHREAD_MUTEX_INITIALIZER;
std::unordered_map<uint64_t, uint32_t> sums;

uint64_t sum_key(const Tablespace* space, uint32_t blk) { return uint64_t{space->id} << 32 | blk; }
uint32_t frame_sum(const Buffer* b) { return crc32c(0, b->frame, static_cast<size_t>(b->size)); }

// Evicts from the tail of the LRU queue (the least recently released) until
// a tenth of the frames is free; nothing unless fewer than the group's mark
// (nine tenths of that) are. Returns whether it took any buffer; short_of
// tells whether it left the group below the mark.
bool refill(bool* short_of) {
    BuffGroup* g = the_group();
    const uint32_t tenth = std::max(g->frames / 10, 1u);
    bool took = false;
    for (;;) {
        WordGuard gl(&g->mutex);
        *short_of = g->free_frames < g->refill_below;
        if (!took && !*short_of) return false;
        if (took && g->free_frames >= tenth) return true;
        int taken = 0;
        for (int seen = 0; taken < EVICT_PASS && seen < EVICT_LOOK; ++seen) {
            Buffer* b = g->ages[0].tail;
            if (!b) break;
            unpark_buff(g, b);
            if (evict_buff(&swap_pool, g, gl, b)) ++taken;
        }
        if (taken == 0) return took;
        took = true;
    }
}

// Queues dirty buffers from the head of the dirty list until one is held X
// or a cycle's share is queued.
bool write_dirty() {
    BuffGroup* g = the_group();
    WordGuard gl(&g->mutex);
    int queued = 0;
    while (queued < WRITES_PER_CYCLE) {
        Buffer* b = g->dirty_list.head;
        if (!b || !queue_write(&swap_pool, g, gl, b, BUF_WB_KEEP)) break;
        ++queued;
    }
    return queued > 0;
}

}  // namespace

void init_lbuff_mgr(uint32_t mb) {
    init_pool(&swap_pool, static_cast<uint64_t>(mb) << 20, 1, LBLK_SIZE, mb * 128, mb * 128, true);
    kill_lbuffd = false;
    MutexGuard g(&sums_mutex);
    sums.clear();
}

void note_lblk_sum(const Buffer* b) {
    const uint32_t c = frame_sum(b);
    MutexGuard g(&sums_mutex);
    sums[sum_key(b->space, b->blk_no)] = c;
}

bool lblk_sum_ok(const Buffer* b) {
    uint32_t want;
    {
        MutexGuard g(&sums_mutex);
        auto it = sums.find(sum_key(b->space, b->blk_no));
        if (it == sums.end()) return true;
        want = it->second;
    }
    return frame_sum(b) == want;
}

Buffer* lock_space_lbuff(Tablespace* space, uint32_t blk, int mode, bool fresh) {
    return pool_lock(&swap_pool, space, blk, mode, true, fresh);
}

void unlock_lbuff(Buffer* b, int keep) {
    if (b) pool_unlock(b, keep);
}

void nochk_unlock_lbuff(Buffer* b, int keep) { pool_nochk_unlock(b, keep); }
int chg_lbuff_lock(Buffer* b, int mode) { return pool_chg_lock(b, mode); }

void yield_store_lbuffs(Tablespace* space, uint32_t first, uint32_t count) {
    const uint32_t per_lblk = static_cast<uint32_t>(LBLK_SIZE) / blk_size();
    const uint64_t n = static_cast<uint64_t>(count) * blk_size() / LBLK_SIZE;
    for (uint64_t k = 0; k < n; ++k) pool_yield(&swap_pool, space, first + static_cast<uint32_t>(k) * per_lblk, 1);
    MutexGuard g(&sums_mutex);
    for (uint64_t k = 0; k < n; ++k) sums.erase(sum_key(space, first + static_cast<uint32_t>(k) * per_lblk));
}

// The maintainer sleeps until the pool rings (the group below its mark, an
// X hold ended, a thread waiting for a frame) and works until a pass finds
// nothing to do, the last one with the bell armed; a group it could not
// refill is tried again every 3 ms until it can.
void lbuff_maint_daem(Thd*) {
    lbuffd_running.fetch_add(1);
    Doorbell* bell = &swap_pool.maint_bell;
    bool armed = false;
    uint32_t seen = 0;
    while (!kill_lbuffd.load()) {
        bool busy = false, short_of = false;
        if (!wb_failed()) {
            busy |= refill(&short_of);
            busy |= write_dirty();
        }
        if (busy) {
            if (armed) bell_disarm(bell);
            armed = false;
            continue;
        }
        if (!armed) {
            seen = bell_arm(bell);
            armed = true;
            continue;
        }
        bell_sleep(bell, seen, short_of ? 3 : -1);
        armed = false;
    }
    lbuffd_running.fetch_sub(1);
}

void stop_lbuff_thds() {
    kill_lbuffd.store(true);
    bell_ring(&swap_pool.maint_bell);
    while (lbuffd_running.load() > 0) ::usleep(10000);
}

void get_lbuffer_info(int& frames, int& free_frames, int& dirty, int& queued) {
    BuffGroup* g = the_group();
    WordGuard gl(&g->mutex);
    frames = static_cast<int>(g->frames);
    free_frames = static_cast<int>(g->free_frames);
    dirty = static_cast<int>(g->dirty);
    queued = static_cast<int>(g->aged);
}

}  // namespace zv::storage
