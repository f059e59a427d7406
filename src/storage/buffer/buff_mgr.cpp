// Building the shared pool and reading its counters.
#include <algorithm>

#include "storage/buffer/buff_pool.h"
#include "storage/page/blk.h"

namespace zv::storage {

void init_buff_mgr(uint32_t mb, int groups) {
    const uint32_t n = static_cast<uint32_t>(std::clamp(groups, 2, 64));
    // The size is widened before the shift because 4096 MB would overflow 32 bits; 128 chains and
    // headers per MB means 64 MB asks for 8192 of each.
    init_pool(&data_pool, static_cast<uint64_t>(mb) << 20, n, static_cast<int32_t>(blk_size()), mb * 128, mb * 128,
              false);
}

void get_buffer_info(int& frames, int& free_frames, int& dirty, int& aged) {
    frames = free_frames = dirty = aged = 0;
    for (uint32_t i = 0; i < data_pool.group_num; ++i) {
        BuffGroup* g = &data_pool.groups[i];
        // Only one group is locked at a time, so the totals can mix different moments.
        GroupGuard gl(g);
        frames += static_cast<int>(g->frames);
        free_frames += static_cast<int>(g->free_frames);
        dirty += static_cast<int>(g->dirty);
        aged += static_cast<int>(g->aged);
    }
}

// Counts since the pool was last built, including hits that took no mutex.
uint64_t get_buff_rn() { return pool_requests(&data_pool); }

}  // namespace zv::storage
