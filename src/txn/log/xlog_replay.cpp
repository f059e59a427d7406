// The roll-forward loop.
#include "txn/log/xlog_replay.h"

#include <cstdio>

#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/trace.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_read.h"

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

}  // namespace

uint64_t xlog_rollforward() {
    sys_state.store(SYS_RECOVERING);
    std::printf("Repairing database...\r");
    std::printf("Rollforward repairing...\r");
    std::fflush(stdout);
    reg_sys_event("REPAIR", "", "", "Repairing system");
    uint64_t pos = get_curr_xwpos();
    uint64_t replayed = 0;
    for (;;) {
        const uint64_t start = pos;
        uint16_t len = 0;
        uint8_t* rec = read_x(1, &pos, &len);
        if (!rec) break;
        const bool end = xlog_rec_type(rec) == X_GRP_HEAD && !group_whole(rec, len, pos);
        if (end) {
            mc_free(curr_mem(), rec);
            pos = start;
            break;
        }
        redo_xlog_rec(rec, len);
        mc_free(curr_mem(), rec);
        ++replayed;
    }
    set_xlog_end(pos);
    flush_redo_log(0);
    return replayed;
}
