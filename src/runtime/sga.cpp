// The work-memory pool.
#include "runtime/sga.h"

#include <cstring>
#include <pthread.h>

#include "runtime/error.h"
#include "runtime/guard.h"

namespace zv::runtime {

namespace {

// Everything here changes only under sga_spin.
struct SgaPool {
    int32_t blocks;
    int32_t free;
    SgaBlock* free_list;
    int32_t in_use;
    int32_t peak;
    int32_t min_blocks;
    int32_t max_blocks;
};

pthread_mutex_t sga_spin = PTHREAD_MUTEX_INITIALIZER;
SgaPool g_sga = {};

// The cast from the list item back to its block holds only while item is the first member of
// SgaBlock.
void release_block(ResItem* item) { free_sga_mem(reinterpret_cast<SgaBlock*>(item)); }

// Header and work space come from one allocation, which is why sga_space can point just past the
// header. Zeroing leaves on_demand at 0, which marks a start-up block until alloc_sga_mem sets it.
SgaBlock* new_block() {
    return static_cast<SgaBlock*>(mc_alloc0(&g_mem, sizeof(SgaBlock) + SGA_BLOCK_SIZE));
}

void count_taken(SgaPool& p) {
    p.in_use += 1;
    if (p.in_use > p.peak) p.peak = p.in_use;
}

}  // namespace

void init_sga_mgr(int32_t min_blocks, int32_t max_blocks) {
    if (min_blocks < 0) min_blocks = 0;
    // A second set-up (tests) first gives back the blocks of the first.
    SgaBlock* old;
    {
        // The old list is detached under the mutex and freed after it is released, so no heap call
        // runs with the mutex held.
        MutexGuard g(&sga_spin);
        old = g_sga.free_list;
        g_sga = SgaPool{};
    }
    while (old) {
        SgaBlock* next = old->free_link;
        mc_free(&g_mem, old);
        old = next;
    }
    SgaBlock* list = nullptr;
    for (int32_t i = 0; i < min_blocks; ++i) {
        SgaBlock* b = new_block();
        b->free_link = list;
        list = b;
    }
    MutexGuard g(&sga_spin);
    g_sga.free_list = list;
    g_sga.blocks = g_sga.free = min_blocks;
    g_sga.min_blocks = min_blocks;
    g_sga.max_blocks = max_blocks;
}

SgaBlock* alloc_sga_mem() {
    SgaPool& p = g_sga;
    MutexGuard g(&sga_spin);
    SgaBlock* b = p.free_list;
    if (b) {
        p.free_list = b->free_link;
        p.free -= 1;
        count_taken(p);
        g.unlock();
    } else {
        // The maximum is tested only once the free list is empty; one below 1 sets no limit.
        if (p.max_blocks >= 1 && p.blocks >= p.max_blocks) return nullptr;
        // Counted before it is made, so that the maximum holds while the
        // heap is asked without the mutex; taken back if that fails.
        p.blocks += 1;
        count_taken(p);
        g.unlock();
        ex_run([&] { b = new_block(); },
               [&](int) {
                   MutexGuard again(&sga_spin);
                   p.blocks -= 1;
                   p.in_use -= 1;
                   // Whatever the level, the caller learns of the failure.
                   rk_raise(LV_RERAISE, NO_ERR);
               });
        b->on_demand = 1;
    }
    // A block reused from the free list still carries its last user's work space and used count;
    // only the links and user are reset here.
    b->free_link = nullptr;
    b->user = nullptr;
    b->chain[0] = b->chain[1] = nullptr;
    b->item.release = release_block;
    thd_add_res_item(curr_thd(), &b->item);
    return b;
}

void free_sga_mem(SgaBlock* b) {
    // Unlinking must come before the block reaches the free list, where another thread could take
    // it at once and link it to its own resource list.
    thd_unlink_res_item(&b->item);
    SgaPool& p = g_sga;
    MutexGuard g(&sga_spin);
    b->user = nullptr;
    bool give_back = false;
    if (b->on_demand) {
        // With a minimum of 4 and a maximum of 20 the threshold is 4 + 16 / 4 = 8: an on-demand
        // block freed while 9 exist goes to the heap, at 8 it stays. Without a maximum, on-demand
        // blocks always go back.
        give_back = p.max_blocks <= 0 || p.blocks > p.min_blocks + (p.max_blocks - p.min_blocks) / 4;
    }
    if (give_back) {
        p.blocks -= 1;
    } else {
        b->free_link = p.free_list;
        p.free_list = b;
        p.free += 1;
    }
    p.in_use -= 1;
    g.unlock();
    if (give_back) mc_free(&g_mem, b);
}

SgaInfo get_sga_mem_info() {
    MutexGuard g(&sga_spin);
    return SgaInfo{g_sga.blocks, g_sga.free, g_sga.in_use, g_sga.peak, static_cast<int32_t>(SGA_BLOCK_SIZE)};
}

}  // namespace zv::runtime
