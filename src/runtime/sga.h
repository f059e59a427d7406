// The work-memory pool: 256 KB work blocks for hashing, sorting and kept
// cursor results. Blocks made at start-up stay in the pool; blocks made on
// demand go back to the system heap once the pool holds more than a quarter
// of the way from its minimum to its maximum. A block handed out is on its
// owner's resource list, so whatever a task still holds returns when the
// task ends.
#pragma once

#include <cstdint>

#include "runtime/thd.h"

namespace zv::runtime {

constexpr uint32_t SGA_BLOCK_SIZE = 256 * 1024;

struct SgaBlock {
    ResItem item;       // links in the owner's resource list and free_sga_mem
    SgaBlock* chain[2]; // free for the user to chain its blocks
    SgaBlock* free_link;
    void* user;
    uint32_t on_demand; // 1 when made after start-up
    uint32_t used;      // free for the user: bytes it filled
};

// The work space of a block, SGA_BLOCK_SIZE bytes.
inline unsigned char* sga_space(SgaBlock* b) { return reinterpret_cast<unsigned char*>(b + 1); }

// Start-up with block counts (4 x min_sga_mem and 4 x max_sga_mem): makes
// the minimum number of zeroed blocks. A maximum of 0 or less means no limit.
void init_sga_mgr(int32_t min_blocks, int32_t max_blocks);
// A block for the calling thread, linked at the front of its resource list;
// null when the pool is at its maximum. Raises the memory error when the
// heap cannot supply a new block.
SgaBlock* alloc_sga_mem();
// Returns a block (also its release operation on a resource list).
void free_sga_mem(SgaBlock* block);

struct SgaInfo {
    int32_t blocks;
    int32_t free;
    int32_t in_use;
    int32_t peak;
    int32_t block_size;
};
SgaInfo get_sga_mem_info();

}  // namespace zv::runtime
