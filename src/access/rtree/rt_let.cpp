// The let lists of R-tree index partitions: building a partition's list
// from its gstore chain, routing a new entry to a let, picking the lets a
// search asks, and the insert and delete loops that meet the let-level
// answers.
#include <cstring>

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/rtree/rt_int.h"
#include "access/rtree/rtidx.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

// Offsets in a descriptor.
constexpr uint32_t LET_RECT = 4;
constexpr uint32_t LET_HAS_RECT = 36;

// How often a let operation may answer that its store is no longer the
// usable copy before the loop gives up, and how often an insert may find
// its let full, each time splitting it.
constexpr int MAX_REROUTES = 200;
constexpr int MAX_SPLITS = 100;

BtParti* parti_of(BtIndex* idx, int parti) {
    if (parti < 0 || parti >= idx->parti_num * idx->subparti_num) rk_throw(LV_ERROR, ERR_NO_PARTI);
    return &idx->partis[parti];
}

uint64_t list_lock_id(const BtParti* p) { return make_lock_id(LCLS_LET, reinterpret_cast<uintptr_t>(p)); }

BtLetLoc locate(uint32_t gstore) {
    BtLetLoc loc{0, 0, gstore, 0};
    get_major_info(gstore, &loc.node, &loc.store, &loc.split);
    return loc;
}

Store* local_store(const BtLetLoc& loc) {
    if (loc.node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* s = get_store(loc.store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    return s;
}

uint32_t let_gstore(const uint8_t* let) {
    uint32_t g;
    std::memcpy(&g, let, 4);
    return g;
}

// The let a new entry goes to: the one whose rectangle grows least to
// hold it (a let without one takes it freely), the first on a tie.
uint32_t route(const BtParti* p, const Rect& r) {
    int32_t best = 0;
    double best_cost = 0;
    for (int32_t i = 0; i < p->count; ++i) {
        const uint8_t* let = p->lets[i];
        double cost = 0;
        if (let[LET_HAS_RECT]) {
            Rect lr;
            std::memcpy(&lr, let + LET_RECT, sizeof lr);
            cost = rt_area(rt_cover(lr, r)) - rt_area(lr);
        }
        if (i == 0 || cost < best_cost) {
            best = i;
            best_cost = cost;
        }
        if (cost == 0) break;
    }
    return let_gstore(p->lets[best]);
}

// Widens the rectangle of the let of gstore g to hold r, before the
// entry's row can be seen by anyone but its writer.
void widen_let(BtParti* p, uint32_t g, const Rect& r) {
    TransLockGuard ll(list_lock_id(p), LOCK_X, -1, true, true);
    for (int32_t i = 0; i < p->count; ++i) {
        uint8_t* let = p->lets[i];
        if (let_gstore(let) != g) continue;
        Rect lr = r;
        if (let[LET_HAS_RECT]) {
            std::memcpy(&lr, let + LET_RECT, sizeof lr);
            lr = rt_cover(lr, r);
        }
        std::memcpy(let + LET_RECT, &lr, sizeof lr);
        let[LET_HAS_RECT] = 1;
        return;
    }
}

}  // namespace

void get_rtlet_info(uint32_t store, uint8_t out[RTLET_SIZE]) {
    Store* s = get_store(store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    std::memset(out, 0, RTLET_SIZE);
    std::memcpy(out, &s->gsto_no, 4);
    // The root's entries cover every entry of the let.
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true, true);
    if (s->root_blk_no < 0) return;
    BuffGuard g;
    rt_lock_page(g, s, static_cast<uint32_t>(s->root_blk_no), BUF_LOCK_S);
    if (rt_count(g.page()) == 0) return;
    const Rect r = rt_page_cover(g.page());
    std::memcpy(out + LET_RECT, &r, sizeof r);
    out[LET_HAS_RECT] = 1;
}

void open_rtidx_parti(BtIndex* idx, int parti, uint32_t first_gstore) {
    BtParti* p = parti_of(idx, parti);
    TransLockGuard ll(list_lock_id(p), LOCK_X);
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
        lets[i] = static_cast<uint8_t*>(mc_alloc(idx->mem, RTLET_SIZE));
        get_rtlet_info(local_store(locate(chain[i]))->store_no, lets[i]);
    }
    p->first_gstore = first_gstore;
    p->lets = lets;
    p->cap = cap;
    p->count = static_cast<int32_t>(chain.size());
}

BtLetLocs pick_rtlets(BtIndex* idx, int parti, const Rect* q, int n) {
    BtParti* p = parti_of(idx, parti);
    TransLockGuard ll(list_lock_id(p), LOCK_S, -1, true, true);
    BtLetLocs out;
    for (int32_t i = 0; i < p->count; ++i) {
        const uint8_t* let = p->lets[i];
        if (!let[LET_HAS_RECT]) continue;
        Rect lr;
        std::memcpy(&lr, let + LET_RECT, sizeof lr);
        for (int k = 0; k < n; ++k)
            if (rects_meet(lr, q[k])) {
                out.push(locate(let_gstore(let)));
                break;
            }
    }
    return out;
}

BtLetLocs all_rtlets(BtIndex* idx, int parti) {
    BtParti* p = parti_of(idx, parti);
    TransLockGuard ll(list_lock_id(p), LOCK_S, -1, true, true);
    BtLetLocs out;
    for (int32_t i = 0; i < p->count; ++i) out.push(locate(let_gstore(p->lets[i])));
    return out;
}

void add_new_split_rtlet(BtIndex* idx, int parti, uint32_t old_gstore, const Rect& lower, const uint8_t* let) {
    BtParti* p = parti_of(idx, parti);
    TransLockGuard ll(list_lock_id(p), LOCK_X, -1, true);
    int32_t at = -1;
    for (int32_t i = 0; i < p->count && at < 0; ++i)
        if (let_gstore(p->lets[i]) == old_gstore) at = i + 1;
    if (at < 0) return;
    std::memcpy(p->lets[at - 1] + LET_RECT, &lower, sizeof lower);
    p->lets[at - 1][LET_HAS_RECT] = 1;
    if (p->count == p->cap) {
        const int32_t cap = p->cap + 128;
        auto** lets = static_cast<uint8_t**>(mc_alloc0(idx->mem, static_cast<uint32_t>(cap * sizeof(uint8_t*))));
        if (p->count) std::memcpy(lets, p->lets, p->count * sizeof(uint8_t*));
        p->lets = lets;
        p->cap = cap;
    }
    auto* d = static_cast<uint8_t*>(mc_alloc(idx->mem, RTLET_SIZE));
    std::memcpy(d, let, RTLET_SIZE);
    std::memmove(p->lets + at + 1, p->lets + at, (p->count - at) * sizeof(uint8_t*));
    p->lets[at] = d;
    ++p->count;
}

void insert_rtlet_row(BtIndex* idx, int parti, const RtLRow& e) {
    // Before anything changes: a command inserting only entries must not
    // hold the log back for good.
    check_log_held();
    BtParti* p = parti_of(idx, parti);
    for (int reroutes = 0, splits = 0;;) {
        BtLetLoc loc;
        {
            TransLockGuard ll(list_lock_id(p), LOCK_S, -1, true, true);
            if (p->count == 0) rk_throw(LV_ERROR, ERR_STORE_CREATE);
            loc = locate(route(p, e.r));
        }
        const int r = rtlet_insert(local_store(loc), &e);
        if (r == RT_OK) {
            widen_let(p, loc.gstore, e.r);
            return;
        }
        if (r == RT_FULL) {
            if (splits++ >= MAX_SPLITS) rk_throw(LV_ERROR, ERR_DISK_SPACE);
            sys_split_rtlet(idx, parti, loc.gstore, loc.split);
            continue;
        }
        if (r != RT_NOT_PRIMARY || reroutes++ >= MAX_REROUTES) rk_throw(LV_ERROR, ERR_NOT_PRIMARY);
    }
}

void delete_rtlet_row(BtIndex* idx, int parti, const RtLRow& e) {
    for (int reroutes = 0;; ++reroutes) {
        int r = RT_OK;
        bool found = false;
        const Rect q = e.r;
        for (const BtLetLoc& loc : pick_rtlets(idx, parti, &q, 1)) {
            r = rtlet_delete(local_store(loc), &e, &found);
            if (r != RT_OK || found) break;
        }
        if (r == RT_OK) return;
        if (r != RT_NOT_PRIMARY || reroutes >= MAX_REROUTES) rk_throw(LV_ERROR, ERR_NOT_PRIMARY);
    }
}

}  // namespace zv::access
