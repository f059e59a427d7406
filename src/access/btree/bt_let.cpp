// The let lists of B-tree index partitions: building a partition's list
// from its gstore chain, routing an index row to its let, picking the lets
// of a key range, and the insert and delete loops that meet the let-level
// answers. Routing and picking are binary searches over the in-memory list
// under the list's lock S; a let's descriptor is compared as a tuple whose
// header is 6 bytes.
#include <cstdint>

#include "access/btree/bt_int.h"
#include "access/btree/btidx.h"
#include "access/iot/iot.h"
#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

BtParti* parti_of(BtIndex* idx, int parti) {
    if (parti < 0 || parti >= idx->parti_num * idx->subparti_num) rk_throw(LV_ERROR, ERR_NO_PARTI);
    return &idx->partis[parti];
}

BtLetLoc locate(uint32_t gstore) {
    BtLetLoc loc{0, 0, gstore, 0};
    get_major_info(gstore, &loc.node, &loc.store, &loc.split);
    return loc;
}

// The local store of a let; ERR_NO_SUPPORT for a copy on another node.
Store* local_store(const BtLetLoc& loc) {
    if (loc.node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* s = get_store(loc.store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    return s;
}

// Index of the last let whose lowest key lies strictly below the row
// (greater says whether the row is above a descriptor).
template <class F>
int32_t last_below(const BtParti* p, F greater) {
    int32_t lo = 0, hi = p->count - 1;
    while (lo < hi) {
        const int32_t mid = (lo + hi + 1) / 2;
        if (greater(p->lets[mid])) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

uint32_t let_gstore(const uint8_t* let) {
    uint32_t g;
    std::memcpy(&g, let, 4);
    return g;
}

// How often a let operation may answer that its store is no longer the
// usable copy before the loop gives up: a copy moves in well under this.
constexpr int MAX_REROUTES = 200;
// How often an insert may find its let full, each time splitting it.
constexpr int MAX_SPLITS = 100;

}  // namespace

uint64_t bt_list_lock_id(const BtParti* p) { return make_lock_id(LCLS_LET, reinterpret_cast<uintptr_t>(p)); }

void make_btlet(const uint8_t* first_row, uint32_t gstore, int key_count, std::vector<uint8_t>& out) {
    if (bt_keyless(first_row, BT_LROW_HDR)) {
        out.assign(8, 0);
        std::memcpy(out.data(), &gstore, 4);
        out[4] = 8;
        return;
    }
    // Offsets move back by the four bytes the header loses.
    const uint32_t len = bt_tup_len(first_row, BT_LROW_HDR) - 4u;
    out.assign(len, 0);
    std::memcpy(out.data(), &gstore, 4);
    const uint16_t l16 = static_cast<uint16_t>(len);
    std::memcpy(out.data() + 4, &l16, 2);
    std::memcpy(out.data() + BTLET_HDR, first_row + BT_LROW_HDR, len - BTLET_HDR);
    for (int i = 0; i < key_count; ++i) {
        int16_t o;
        std::memcpy(&o, out.data() + BTLET_HDR + 2 * i, 2);
        o = static_cast<int16_t>(o < 0 ? o + 4 : o - 4);
        std::memcpy(out.data() + BTLET_HDR + 2 * i, &o, 2);
    }
}

void get_btlet_info(uint32_t store, int key_count, std::vector<uint8_t>& out) {
    Store* s = get_store(store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    std::vector<uint8_t> row;
    btlet_first_row(s, row);
    make_btlet(row.data(), s->gsto_no, key_count, out);
}

void open_let_list(BtIndex* idx, BtParti* p, uint32_t first_gstore,
                   const std::function<std::vector<uint8_t>(Store*)>& describe) {
    TransLockGuard ll(bt_list_lock_id(p), LOCK_X);
    std::vector<uint32_t> chain;
    GStore rec;
    for (uint32_t g = first_gstore; g; g = get_next_gstore(g, &rec)) {
        if (chain.size() > (1u << 24)) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        chain.push_back(g);
    }
    const int32_t cap = static_cast<int32_t>((chain.size() + 127) / 128 * 128);
    uint8_t** lets = cap ? static_cast<uint8_t**>(mc_alloc0(idx->mem, static_cast<uint32_t>(cap * sizeof(uint8_t*))))
                         : nullptr;
    for (size_t i = 0; i < chain.size(); ++i) {
        const std::vector<uint8_t> d = describe(local_store(locate(chain[i])));
        lets[i] = static_cast<uint8_t*>(mc_alloc(idx->mem, static_cast<uint32_t>(d.size())));
        std::memcpy(lets[i], d.data(), d.size());
    }
    // A split that a crash cut short after linking its new let may have
    // left the head's last-member hint behind.
    if (!chain.empty() && gsto_active_master(gsto_group(first_gstore)) == gsto_self())
        fix_btlet_chain_hint(first_gstore, chain.back());
    p->first_gstore = first_gstore;
    p->lets = lets;
    p->cap = cap;
    p->count = static_cast<int32_t>(chain.size());
}

void open_btidx_parti(BtIndex* idx, int parti, uint32_t first_gstore) {
    open_let_list(idx, parti_of(idx, parti), first_gstore, [idx](Store* s) {
        std::vector<uint8_t> d;
        if (idx->key_cols) get_iotlet_info(s->store_no, IotKeyDef{idx->key_num, idx->key_cols, idx->key_types}, d);
        else get_btlet_info(s->store_no, idx->key_num, d);
        return d;
    });
}

BtLetLoc get_btlet(BtIndex* idx, int parti, const uint8_t* row) {
    BtParti* p = parti_of(idx, parti);
    const KeyCmp kc(idx->key_types, idx->key_num);
    TransLockGuard ll(bt_list_lock_id(p), LOCK_S, -1, true);
    if (p->count == 0) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    const int32_t i = last_below(p, [&](const uint8_t* let) { return bt_cmp_row(kc, row, let, BTLET_HDR) > 0; });
    return locate(let_gstore(p->lets[i]));
}

std::vector<BtLetLoc> route_equal(BtIndex* idx, int parti, const uint8_t* row) {
    BtParti* p = parti_of(idx, parti);
    const KeyCmp kc(idx->key_types, idx->key_num);
    TransLockGuard ll(bt_list_lock_id(p), LOCK_S, -1, true);
    if (p->count == 0) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    const int32_t first = last_below(p, [&](const uint8_t* let) { return bt_cmp_row(kc, row, let, BTLET_HDR) > 0; });
    const int32_t last = last_below(p, [&](const uint8_t* let) { return bt_cmp_row(kc, row, let, BTLET_HDR) >= 0; });
    std::vector<BtLetLoc> out;
    for (int32_t i = first; i <= last; ++i) out.push_back(locate(let_gstore(p->lets[i])));
    return out;
}

BtLetLocs pick_btlets(BtIndex* idx, const Key* low, const Key* high, int parti) {
    BtParti* p = parti_of(idx, parti);
    // Brief: no transaction keeps the list's lock past a call, so its
    // held-lock slots would miss on every search.
    TransLockGuard ll(bt_list_lock_id(p), LOCK_S, -1, true, true);
    BtLetLocs out;
    if (p->count == 0) return out;
    const int n = idx->key_num;
    // The low end: the last let whose lowest key lies strictly below low.
    const int32_t first =
        last_below(p, [&](const uint8_t* let) { return bt_cmp_key(low, n, let, BTLET_HDR) > 0; });
    // The high end: the last let whose lowest key is not above high.
    const int32_t last =
        high->count == 0 ? p->count - 1
                         : last_below(p, [&](const uint8_t* let) { return bt_cmp_key(high, n, let, BTLET_HDR) >= 0; });
    for (int32_t i = first; i <= last; ++i) out.push(locate(let_gstore(p->lets[i])));
    return out;
}

std::vector<BtLetLoc> pick_btlets(BtIndex* idx, int parti) {
    const Key none{0, nullptr};
    const BtLetLocs all = pick_btlets(idx, &none, &none, parti);
    return {all.begin(), all.end()};
}

void insert_btlet_row(BtIndex* idx, int parti, const uint8_t* row) {
    // Before anything changes (an entry has no undo; one a failed command
    // made stays, as any other): a command inserting only entries must not
    // hold the log back for good.
    check_log_held();
    for (int reroutes = 0, splits = 0;;) {
        const BtLetLoc loc = get_btlet(idx, parti, row);
        const int r = btlet_insert(local_store(loc), reinterpret_cast<const BtLRow*>(row), idx->key_types, idx->key_num);
        if (r == BT_OK) return;
        if (r == BT_FULL) {
            if (splits++ >= MAX_SPLITS) rk_throw(LV_ERROR, ERR_DISK_SPACE);
            sys_split_btlet(idx, parti, loc.gstore, loc.split);
            continue;
        }
        if (r != BT_NOT_PRIMARY || reroutes++ >= MAX_REROUTES) rk_throw(LV_ERROR, ERR_NOT_PRIMARY);
    }
}

void delete_btlet_row(BtIndex* idx, int parti, const uint8_t* row) {
    for (int reroutes = 0;; ++reroutes) {
        // A split may have cut a run of equal keys: the entry is in the let
        // the key routes to, or in one of those after it that begin with
        // the key.
        int r = BT_OK;
        bool found = false;
        for (const BtLetLoc& loc : route_equal(idx, parti, row)) {
            r = btlet_delete(local_store(loc), reinterpret_cast<const BtLRow*>(row), idx->key_types, idx->key_num,
                             &found);
            if (r != BT_OK || found) break;
        }
        if (r == BT_OK) return;
        if (r != BT_NOT_PRIMARY || reroutes >= MAX_REROUTES) rk_throw(LV_ERROR, ERR_NOT_PRIMARY);
    }
}

void add_new_split_btlet(BtIndex* idx, int parti, uint32_t old_gstore, const std::vector<uint8_t>& let) {
    BtParti* p = parti_of(idx, parti);
    TransLockGuard ll(bt_list_lock_id(p), LOCK_X, -1, true);
    int32_t at = -1;
    for (int32_t i = 0; i < p->count && at < 0; ++i)
        if (let_gstore(p->lets[i]) == old_gstore) at = i + 1;
    if (at < 0) return;
    if (p->count == p->cap) {
        const int32_t cap = p->cap + 128;
        auto** lets = static_cast<uint8_t**>(mc_alloc0(idx->mem, static_cast<uint32_t>(cap * sizeof(uint8_t*))));
        if (p->count) std::memcpy(lets, p->lets, p->count * sizeof(uint8_t*));
        p->lets = lets;
        p->cap = cap;
    }
    auto* d = static_cast<uint8_t*>(mc_alloc(idx->mem, static_cast<uint32_t>(let.size())));
    std::memcpy(d, let.data(), let.size());
    std::memmove(p->lets + at + 1, p->lets + at, (p->count - at) * sizeof(uint8_t*));
    p->lets[at] = d;
    ++p->count;
}

}  // namespace zv::access
