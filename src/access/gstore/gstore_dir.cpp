// Holding the directory blocks of one change, and reading one directory
// record outside a change.
#include "access/gstore/gstore_int.h"
#include "runtime/zv_assert.h"
#include "storage/buffer/buff_guard.h"

namespace zv::access {

GDirBlocks::GDirBlocks(Tablespace* s, int keep_class) : space(s), keep(keep_class) {}

GDirBlocks::~GDirBlocks() {
    // Released in reverse order of locking, so a block 0 that was taken first goes last.
    for (int i = count - 1; i >= 0; --i)
        if (held[i].b) unlock_buff(held[i].b, keep);
}

Buffer* GDirBlocks::blk(uint32_t no) {
    // Two records of one block share one lock: a repeated number returns the held buffer and uses
    // no further slot.
    for (int i = 0; i < count; ++i)
        if (held[i].blk == no) return held[i].b;
    ZV_ASSERT(count < 4);
    Buffer* b = lock_space_buff(space, no, BUF_LOCK_X);
    // A null buffer takes no slot, so buffers() lists only locked blocks.
    if (b) {
        bufs[count] = b;
        held[count++] = Held{no, b};
    }
    return b;
}

bool read_gdir_rec(Tablespace* space, uint32_t index, GStore* out) {
    BuffGuard blk(space, gsto_rec_blk(index), BUF_LOCK_S);
    if (!blk.b) return false;
    read_grec(blk.b, index, out);
    return true;
}

}  // namespace zv::access
