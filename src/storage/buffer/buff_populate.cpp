// Frame memory committed ahead of use. The kernel commits a frame's memory
// on its first touch, which is the zeroing of a fresh block under its X
// lock: clearing the pages there stalls the lock holder. The memory
// maintainer asks the kernel to commit the untouched frames a bounded
// distance ahead of the highest one handed out instead; committing a page
// already in use leaves it as it is, so a frame handed out meanwhile is safe.
#include <algorithm>
#include <cerrno>
#include <sys/mman.h>

#include "storage/buffer/buff_pool.h"

namespace zv::storage {

namespace {

#ifdef MADV_POPULATE_WRITE
constexpr int POPULATE_WRITE = MADV_POPULATE_WRITE;
#else
constexpr int POPULATE_WRITE = 23;  // Linux 5.14; older C library headers lack it
#endif

// The end of the highest frame handed out, from the start of the frames:
// a group's last frame handed out lies one stride before its next fresh one.
uint64_t handed_end(const BuffPool* p) {
    const uint64_t stride = uint64_t{p->group_num} * static_cast<uint64_t>(p->frame_size);
    uint64_t end = 0;
    for (uint32_t i = 0; i < p->group_num; ++i) {
        const uint8_t* fresh = __atomic_load_n(&p->groups[i].fresh_frame, __ATOMIC_RELAXED);
        const uint64_t next_end = static_cast<uint64_t>(fresh - p->frame_base) + static_cast<uint64_t>(p->frame_size);
        if (next_end > stride) end = std::max(end, next_end - stride);
    }
    return end;
}

}  // namespace

uint64_t populate_frames(BuffPool* p) {
    if (p->populate_off) return p->populated;
    const uint64_t ahead = handed_end(p) + POPULATE_AHEAD;
    const uint64_t want = std::min((ahead + POPULATE_PIECE - 1) / POPULATE_PIECE * POPULATE_PIECE, p->frame_bytes);
    while (p->populated < want) {
        const uint64_t n = std::min(POPULATE_PIECE, want - p->populated);
        if (::madvise(p->frame_base + p->populated, n, POPULATE_WRITE) != 0) {
            // Interrupted: the next pass tries again. Otherwise the frames
            // are committed as they are touched, as without this.
            if (errno != EINTR && errno != EAGAIN) __atomic_store_n(&p->populate_off, true, __ATOMIC_RELAXED);
            break;
        }
        __atomic_store_n(&p->populated, p->populated + n, __ATOMIC_RELAXED);
    }
    return p->populated;
}

}  // namespace zv::storage
