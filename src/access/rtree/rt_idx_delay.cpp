// Deferred removals of R-tree entries, by the rule of the B-tree's: a row
// keeps its position and its older versions stay readable, so the entry of
// a box a row no longer holds is still the way a snapshot taken before the
// change finds the row. A commit queues the removal under its transaction
// id; it is due once every active snapshot sees that commit. Due removals
// run in id order: a few at each commit that queues one, the rest in the
// store-maintenance thread's rounds. A crash loses the queue; its entries
// stay behind, pointing at rows whose versions no longer hold their box,
// which every reader tests again.
#include <algorithm>

#include "access/btree/bt_delay_queue.h"
#include "access/rtree/rt_int.h"
#include "access/rtree/rtidx.h"
#include "runtime/error.h"
#include "runtime/trace.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

constexpr uint32_t MAX_TRIES = 3;
constexpr int AT_COMMIT = 4;

struct Pending {
    BtIndex* idx;
    int32_t parti;
    uint32_t tries;
    RtLRow e;
};

DelayQueue<Pending> delays;

}  // namespace

bool rtidx_deletes_due() {
    const uint64_t limit = get_min_snapshot_low();
    return delays.due(limit);
}

int run_rtidx_deletes(int max) {
    const uint64_t limit = get_min_snapshot_low();
    int ran = 0;
    uint64_t tid;
    Pending p;
    while ((max < 0 || ran < max) && delays.take_due(limit, &tid, &p)) {
        struct Running {
            const BtIndex* idx;
            ~Running() { delays.done(idx); }
        } counted{p.idx};
        try {
            check_log_held();
            delete_rtlet_row(p.idx, p.parti, p.e);
        } catch (const RkError&) {
            if (++p.tries < MAX_TRIES) {
                delays.push(tid, p);
            } else {
                reg_sys_trace("RTIDX_DEL", "an entry of index %u of table %u kept after %u failed removals",
                              p.idx->index_id, p.idx->table_id, MAX_TRIES);
            }
            throw;
        }
        ++ran;
    }
    return ran;
}

void forget_rtidx_deletes(const BtIndex* idx) {
    delays.forget(idx);
}

void forget_all_rtidx_deletes() {
    delays.forget_all();
}

void delay_del_rtidx(void* rec) {
    const auto* d = static_cast<const RtDelayDel*>(rec);
    delays.push(curr_trans()->tid, Pending{d->idx, d->parti, 0, d->e});
    run_rtidx_deletes(AT_COMMIT);
}

}  // namespace zv::access
