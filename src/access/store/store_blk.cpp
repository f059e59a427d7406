// Addressing and locking the blocks of a store.
#include "access/store/store_blk.h"

#include <cstring>

#include "access/store/store.h"
#include "access/store/store_xlog.h"
#include "storage/buffer/buff.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"

namespace zv::access {

void take_store_page(const Store* s, uint32_t b) {
    BuffGuard g;
    {
        BlankPagesAllowed blanks;
        lock_store_page(g, s, b, BUF_LOCK_X);
    }
    // Logged ahead of the taker's bitmap record: once that record is on
    // disk, so is one that rebuilds the block, even when the crash comes
    // before the block's write and before any record of what the taker
    // writes into it.
    const uint8_t* p = g.b ? g.page() : nullptr;
    if (p && p[0] == 0 && std::memcmp(p, p + 1, blk_size() - 1) == 0) xlog_reg_take_blk(g.b, s->store_no, b);
}

}  // namespace zv::access
