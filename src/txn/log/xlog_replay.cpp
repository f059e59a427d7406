// The roll-forward loop.
#include "txn/log/xlog_replay.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "txn/log/xlog.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "txn/log/xlog_read.h"
#include "txn/log/xlog_rec.h"
#include "txn/log/xlog_type.h"

namespace zv::txn {

namespace {

// Whether the group whose head hdr was read before pos is whole: a
// matching tail stands right after its body.
bool group_whole(const uint8_t* hdr, uint16_t len, uint64_t pos) {
    XGroupRec head, tail;
    if (!xlog_read_grp_rec(hdr, len, X_GRP_HEAD, &head)) return false;
    uint64_t at = pos + head.body_len;
    uint16_t tail_len = 0;
    uint8_t* t = read_x(1, &at, &tail_len);
    const bool whole = t && xlog_read_grp_rec(t, tail_len, X_GRP_TAIL, &tail) && tail.grp_id == head.grp_id &&
                       tail.body_len == head.body_len;
    if (t) mc_free(curr_mem(), t);
    return whole;
}

// The record at *pos, *pos moved past it; null with *pos unchanged where
// the log ends: no record, or the head of a group that is not whole.
uint8_t* read_replayable(uint64_t* pos, uint16_t* len) {
    const uint64_t start = *pos;
    uint8_t* rec = read_x(1, pos, len);
    if (rec && xlog_rec_type(rec) == X_GRP_HEAD && !group_whole(rec, *len, *pos)) {
        mc_free(curr_mem(), rec);
        rec = nullptr;
    }
    if (!rec) *pos = start;
    return rec;
}

// Where the record being replayed starts; 0 outside the roll-forward.
std::atomic<uint64_t> replay_at{0};

struct ReplayingAt {
    ~ReplayingAt() { replay_at.store(0); }
};

}  // namespace

bool restore_torn_blk(const Tablespace* space, uint32_t blk) {
    uint64_t pos = replay_at.load();
    if (pos == 0) return false;
    // Every image before the record being replayed was written already:
    // the block's next image lies ahead.
    for (;;) {
        uint16_t len = 0;
        uint8_t* rec = read_replayable(&pos, &len);
        if (!rec) return false;
        XImageRef img;
        std::vector<uint8_t> page;
        if (xlog_rec_type(rec) == X_PAGE_IMAGE && xlog_read_image_rec(rec, len, &img) && img.space_id == space->id &&
            img.blk == blk && img.size == blk_size())
            page.assign(img.page, img.page + img.size);
        mc_free(curr_mem(), rec);
        if (!page.empty()) {
            write_blk(space, blk, page.data(), blk_size());
            return true;
        }
    }
}

uint64_t xlog_rollforward() {
    sys_state.store(SYS_RECOVERING);
    std::printf("Repairing database...\r");
    std::printf("Rollforward repairing...\r");
    std::fflush(stdout);
    reg_sys_event("REPAIR", "", "", "Repairing system");
    uint64_t pos = get_curr_xwpos();
    uint64_t replayed = 0;
    ReplayingAt replaying;
    for (;;) {
        replay_at.store(pos);
        const uint64_t at = pos;
        uint16_t len = 0;
        uint8_t* rec = read_replayable(&pos, &len);
        if (!rec) break;
        // A record that cannot be applied (an unknown type, a length its
        // type refuses, a block that cannot be had) would leave the
        // database short of a change the log holds: the start stops.
        // Group heads and tails only frame (read_replayable checked them).
        const uint8_t type = xlog_rec_type(rec);
        if (type != X_GRP_HEAD && type != X_GRP_TAIL && !redo_xlog_rec(rec, len))
            rk_throw(LV_SYSTEM, ERR_REPLAY_FAILED, type, at);
        mc_free(curr_mem(), rec);
        ++replayed;
    }
    set_xlog_end(pos);
    flush_redo_log(0);
    return replayed;
}

}  // namespace zv::txn
