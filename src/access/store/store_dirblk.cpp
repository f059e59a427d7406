// Locking the directory blocks one change of the store directory touches.
#include <algorithm>

#include "access/store/store_int.h"
#include "runtime/zv_assert.h"
#include "storage/page/blk.h"
#include "txn/log/xlog_rec.h"

namespace zv::access {

namespace {

// Room for one directory record or bitmap change (the largest, a data
// file's growth, carries a path).
constexpr uint64_t DIR_REC_ROOM = 512;

}  // namespace

uint64_t dir_change_room(uint32_t blocks) {
    return blocks * (XIMAGE_HDR_SIZE + blk_size() + XFRAME_EXTRA + DIR_REC_ROOM);
}

DirBlks::DirBlks(Buffer* b0, std::initializer_list<uint32_t> recs) {
    ZV_ASSERT(sys_space != nullptr);
    uint32_t want[MAX];
    int k = 0;
    for (uint32_t r : recs) {
        const uint32_t b = store_rec_blk(r);
        ZV_ASSERT(b != 0 || b0 != nullptr);
        if (b == 0 || std::find(want, want + k, b) != want + k) continue;
        ZV_ASSERT(k < MAX - 1);
        // Kept in ascending order as they come.
        int at = k++;
        for (; at > 0 && want[at - 1] > b; --at) want[at] = want[at - 1];
        want[at] = b;
    }
    if (b0) {
        blk[n] = 0;
        buf[n++] = b0;
    }
    for (int i = 0; i < k; ++i) {
        own[i].relock(sys_space, want[i], BUF_LOCK_X);
        if (!own[i].b) continue;
        blk[n] = want[i];
        buf[n++] = own[i].b;
    }
}

Buffer* DirBlks::of(uint32_t no) const {
    const uint32_t b = store_rec_blk(no);
    for (int i = 0; i < n; ++i)
        if (blk[i] == b) return buf[i];
    return nullptr;
}

}  // namespace zv::access
