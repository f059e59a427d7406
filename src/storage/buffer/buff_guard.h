// BuffGuard: holds a lock on one block of the shared buffer pool from
// construction to the end of the scope, also when an error unwinds through
// it. The lock is on the thread's held-resource stack meanwhile (as every
// pool lock is), and the guard's release pops it.
#pragma once

#include "storage/buffer/buff.h"

namespace zv::storage {

struct BuffGuard {
    Buffer* b;
    int keep;  // retention class given at unlock

    // Locks block blk of space in mode (fresh: X without reading, the
    // frame zeroed); b is null when the block lies outside the tablespace's
    // files. Raises as lock_space_buff.
    BuffGuard(Tablespace* space, uint32_t blk, int mode, int keep_class = KEEP_LONGEST, bool fresh = false)
        : b(lock_space_buff(space, blk, mode, false, fresh)), keep(keep_class) {}
    BuffGuard() : b(nullptr), keep(KEEP_LONGEST) {}
    ~BuffGuard() { release(); }
    BuffGuard(const BuffGuard&) = delete;
    BuffGuard& operator=(const BuffGuard&) = delete;

    uint8_t* page() const { return b->frame; }
    // Releases what it holds and locks block blk of space instead.
    void relock(Tablespace* space, uint32_t blk, int mode) {
        release();
        b = lock_space_buff(space, blk, mode);
    }
    void release() {
        if (b) unlock_buff(b, keep);
        b = nullptr;
    }
};

}  // namespace zv::storage
