// Deferred clears of bitmap bits. A row keeps its position for life and
// its older versions stay readable, so the bit of a key a row no longer
// holds (after a delete or a key change) is still the way a snapshot taken
// before that change finds the row. A commit therefore only queues the
// clear, under the committing transaction's id; it is due once every
// active snapshot sees that commit, and runs in id order: a few at each
// commit that queues one, the rest in the store-maintenance thread's
// rounds.
//
// A bit stands for every version of its row that holds its key, not for
// one entry, so a due clear looks at the row first, under the let's store
// lock X (which every bit set of the let waits for): the bit stays when
// the newest version of the row was written by a transaction some
// snapshot does not see yet, or holds the key (an update that kept it, or
// a slot the vacuum freed and a new row took). A crash loses the queue;
// its bits stay, naming rows that every reader tests again.
#include <algorithm>

#include "access/bitmap/bmp_int.h"
#include "access/bitmap/bmpidx.h"
#include "access/btree/bt_delay_queue.h"
#include "access/gstore/gstore.h"
#include "access/heap/heap_src.h"
#include "access/store/store.h"
#include "access/store/store_lsn.h"
#include "access/table/table.h"
#include "runtime/error.h"
#include "runtime/trace.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

// Due clears one queuing commit runs besides queuing its own.
constexpr int AT_COMMIT = 8;

struct Pending {
    Index head;
    BtIndex* idx;
    int32_t parti;
    std::vector<uint8_t> row;  // the B-tree leaf form: position and key
};

DelayQueue<Pending> delays;

// Whether a version of the row at pos that a snapshot may see, or will,
// holds the key of row (leaf form; keys compared by their types: the row
// was made from values, whose bytes need not be the stored ones).
bool row_holds_key(const Index* head, const uint8_t* row, uint64_t horizon) {
    const BtIndex* bi = static_cast<const BtIndex*>(head->obj);
    const uint64_t pos = bt_tup_rowpos(row);
    RowImage image;
    const RowVerdict v = fetch_settled_row(pos, horizon, image);
    if (v != RowVerdict::read) return v == RowVerdict::keep;
    std::vector<uint8_t> now;
    if (!bt_irow_of_image(head, image.data(), pos, now)) return false;
    const KeyCmp kc(bi->key_types, bi->key_num);
    return bt_cmp_row(kc, now.data(), row, BT_LROW_HDR) == 0;
}

void clear_one(const Pending& p) {
    const uint64_t horizon = get_min_snapshot_low();
    std::vector<uint8_t> lrow;
    bmp_lrow_of_bt(p.row.data(), lrow);
    const BtLetLoc loc = get_bmplet(p.idx, p.parti, lrow.data());
    if (loc.node != store_node_id) return;
    Store* s = get_store(loc.store);
    if (!s) return;
    // Held across the look at the row and the clear: a row change that
    // sets the bit again waits for it.
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (row_holds_key(&p.head, p.row.data(), horizon)) return;
    if (bmplet_clear_bit(s, lrow.data(), p.idx->key_types, p.idx->key_num) != BT_OK)
        rk_throw(LV_ERROR, ERR_NOT_PRIMARY);
}

}  // namespace

void delay_clear_bmpidx(void* rec) {
    const auto* d = static_cast<const BmpDelayClr*>(rec);
    const auto* row = reinterpret_cast<const uint8_t*>(d + 1);
    delays.push(curr_trans()->tid, Pending{d->idx, static_cast<BtIndex*>(d->idx.obj), d->parti,
                                           std::vector<uint8_t>(row, row + d->len)});
    run_bmpidx_clears(AT_COMMIT);
}

bool bmpidx_clears_due() {
    const uint64_t limit = get_min_snapshot_low();
    return delays.due(limit);
}

int run_bmpidx_clears(int max) {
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
            clear_one(p);
        } catch (const RkError&) {
            reg_sys_trace("BMPIDX_CLR", "a bit of index %u of table %u kept after a failed clear", p.idx->index_id,
                          p.idx->table_id);
            throw;
        }
        ++ran;
    }
    return ran;
}

void forget_bmpidx_clears(const BtIndex* idx) {
    delays.forget(idx);
}

}  // namespace zv::access
