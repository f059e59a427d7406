// The sweep of entries a crash left behind. Removals of entries are queued
// in memory at commit and run once every snapshot sees the commit
// (bt_idx_delay.cpp); a crash loses the queue, and a crash also leaves the
// entries of inserts and key changes it rolled back. Such an entry points
// at a row none of whose versions any open snapshot may still see holds
// its key. The writer's id in the row's stamp tells which: an entry goes
// when its position holds no row, a row whose delete was written by a
// transaction below the snapshot horizon, or a row whose current version,
// written below the horizon, holds another key. Every other entry stays,
// and so do those a queued or running removal is for: the queue counts on
// finding them.
//
// Each let is swept under its store lock X, held to the end of the
// calling transaction like every let delete: entries neither come nor go
// meanwhile, and a removal that starts after the check waits for it.
//
// Every start of the server loses the queue, so each index opened after a
// start is asked to be swept once (want_btidx_sweep); the store-maintenance
// thread runs the sweeps asked for, one index per transaction.
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "access/btree/bt_int.h"
#include "access/btree/btidx.h"
#include "access/gstore/gstore.h"
#include "access/heap/heap.h"
#include "access/heap/heap_src.h"
#include "access/store/store.h"
#include "access/store/store_lsn.h"
#include "access/table/table.h"
#include "runtime/error.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

std::mutex mu;
std::condition_variable idle;
std::vector<const Index*> wanted;
std::set<uint32_t> asked;              // the head lets of the indexes asked for since the start
const BtIndex* sweeping = nullptr;     // the index being swept

void collect(const uint8_t* tup, void* arg) {
    auto* out = static_cast<std::vector<std::vector<uint8_t>>*>(arg);
    out->emplace_back(tup, tup + bt_tup_len(tup, BT_LROW_HDR));
}

// Whether no version of the row at pos that a snapshot may see holds the
// key of entry e. Keys are compared by their types (kc): the entry may
// have been made from the row's values, whose bytes need not be the
// stored ones (a NUMERIC's length, a CHAR's padding).
bool stale(const Index* idx, const KeyCmp& kc, const std::vector<uint8_t>& e, uint64_t pos, uint64_t horizon,
           RowImage& row, std::vector<uint8_t>& irow) {
    const RowVerdict v = fetch_settled_row(pos, horizon, row);
    if (v != RowVerdict::read) return v == RowVerdict::gone;
    return !bt_irow_of_image(idx, row.data(), pos, irow) || bt_cmp_row(kc, irow.data(), e.data(), BT_LROW_HDR) != 0;
}

}  // namespace

int sweep_btidx(const Index* idx) {
    BtIndex* bi = static_cast<BtIndex*>(idx->obj);
    const uint64_t horizon = get_min_snapshot_low();
    const Key none{0, nullptr};
    const KeyCmp kc(bi->key_types, bi->key_num);
    RowImage row;
    std::vector<uint8_t> irow;
    int removed = 0;
    for (int p = 0; p < bi->parti_num * bi->subparti_num; ++p)
        for (const BtLetLoc& loc : pick_btlets(bi, p)) {
            if (loc.node != store_node_id) continue;
            Store* s = get_store(loc.store);
            if (!s) continue;
            lock(store_lock_id(s->store_no), LOCK_X, -1);
            std::vector<std::vector<uint8_t>> entries;
            btlet_walk(s, &none, &none, bi->key_num, collect, &entries);
            for (const std::vector<uint8_t>& e : entries) {
                uint64_t pos;
                std::memcpy(&pos, e.data(), 8);
                if (pos == ~uint64_t{0} || !stale(idx, kc, e, pos, horizon, row, irow)) continue;
                if (btidx_delete_pending(bi, e.data())) continue;
                bool found = false;
                const int r = btlet_delete(s, reinterpret_cast<const BtLRow*>(e.data()), bi->key_types, bi->key_num,
                                           &found);
                if (r != BT_OK) rk_throw(LV_ERROR, ERR_NOT_PRIMARY);
                removed += found;
            }
        }
    return removed;
}

void want_btidx_sweep(const Index* idx) {
    const auto* bi = static_cast<const BtIndex*>(idx->obj);
    if (bi->parti_num < 1 || bi->partis[0].first_gstore == 0) return;
    std::lock_guard<std::mutex> g(mu);
    if (asked.insert(bi->partis[0].first_gstore).second) wanted.push_back(idx);
}

bool btidx_sweep_due() {
    std::lock_guard<std::mutex> g(mu);
    return !wanted.empty();
}

int run_btidx_sweep() {
    const Index* idx;
    {
        std::lock_guard<std::mutex> g(mu);
        if (wanted.empty()) return 0;
        idx = wanted.front();
        wanted.erase(wanted.begin());
        sweeping = static_cast<const BtIndex*>(idx->obj);
    }
    struct Done {
        ~Done() {
            std::lock_guard<std::mutex> g(mu);
            sweeping = nullptr;
            idle.notify_all();
        }
    } done;
    return sweep_btidx(idx);
}

void forget_btidx_sweep(const BtIndex* bi) {
    std::unique_lock<std::mutex> g(mu);
    std::erase_if(wanted, [&](const Index* i) { return i->obj == bi; });
    idle.wait(g, [&] { return sweeping != bi; });
}

}  // namespace zv::access
