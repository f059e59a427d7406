// The R-tree index scan: the search rectangles of the key tree, the row
// positions the lets give for them, then fetching groups of one global
// store (pos_fetch.h).
#include "exec/scan/rt_idx_scan.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/rtree/rtidx.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "exec/exec_unsupported.h"
#include "exec/scan/heap_cursor.h"
#include "exec/scan/pos_fetch.h"
#include "exec/scan/held.h"
#include "runtime/error.h"
#include "runtime/zv_assert.h"
#include "txn/trans/trans.h"

namespace zv::exec {

namespace {

constexpr double RT_INF = std::numeric_limits<double>::infinity();

// Areas are summed rectangle by rectangle, so an overlap counts twice; an open-ended rectangle
// makes the sum infinite, and a bounded side of an AND then wins.
double rt_total_area(const std::vector<Rect>& rs) {
    double a = 0;
    for (const Rect& r : rs) a += (r.maxx - r.minx) * (r.maxy - r.miny);
    return a;
}

// The rectangles of a key node.
std::vector<Rect> rt_key_rects(const RtKey* k, bool points, char* state) {
    // The children tell an inner node from a leaf, since kind alone cannot: RT_KEY_AND and RT_MEET
    // are both 5.
    if (k->left && k->right) {
        std::vector<Rect> a = rt_key_rects(k->left, points, state);
        std::vector<Rect> b = rt_key_rects(k->right, points, state);
        if (k->kind != RT_KEY_AND) return rects_union(std::move(a), std::move(b));
        // A shape spanning x 0 to 10 meets both x up to 2 and x from 8, though these do not cross;
        // intersecting them would lose its row. A point lies in both only where they cross.
        if (points || a.empty() || b.empty()) return rects_inter(a, b);
        // Rectangles with an extent: either side alone holds every row.
        return rt_total_area(a) <= rt_total_area(b) ? a : b;
    }
    ZVVar v{};
    // The guard releases the computed value on each return below, the early one for NULL included.
    struct Release {
        ZVVar* v;
        ~Release() { var_release(v); }
    } release{&v};
    compute_expr(k->value, &v, state);
    // No rectangle means no match: an OR goes on with its other side, while an AND finds nothing.
    if (var_is_null(&v)) return {};
    Rect b;
    spatial_rect(k->value_type, &v, &b);
    switch (k->kind) {
        // For K with x from 2 to 5, RT_WEST searches x up to 5 and RT_EAST x from 2, with y open
        // in both. The bounds are K's far edges, so that overlapping values are found too; the
        // filter decides on the rows.
        case RT_WEST: return {Rect{-RT_INF, -RT_INF, b.maxx, RT_INF}};
        case RT_EAST: return {Rect{b.minx, -RT_INF, RT_INF, RT_INF}};
        case RT_SOUTH: return {Rect{-RT_INF, -RT_INF, RT_INF, b.maxy}};
        case RT_NORTH: return {Rect{-RT_INF, b.miny, RT_INF, RT_INF}};
        case RT_MEET: return {b};
        default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
}

}  // namespace

struct RtIdxScan::Slice {
    SliceHead h;
    const Table* table;
    const Index* index;
    Held<PosRun>* run;
};

RtIdxScan::RtIdxScan(const Index* idx, Eval** targets_, int32_t target_count_, const RtKey* key_, Eval* filter_,
                     bool update_, uint16_t step_, uint8_t side_)
    : TabScan(SCAN_RTIDX, targets_, target_count_, filter_, step_, side_),
      db_id(0),
      table_id(0),
      index_id(0),
      table(nullptr),
      index(idx),
      key(key_),
      points(false),
      cur(targets_, target_count_, filter_, update_, !update_) {
    update = update_;
    keep_block = !update_;
    if (idx && idx->kind == IDX_RTREE && idx->obj) {
        const BtIndex* bi = static_cast<const BtIndex*>(idx->obj);
        db_id = bi->db_id;
        table_id = bi->table_id;
        index_id = bi->index_id;
        table = bi->table;
        // The key must be a real column of the table before its type is read; otherwise points
        // stays false and an AND searches one whole side.
        points = table && idx->keys[0] >= 0 && idx->keys[0] < table->field_num &&
                 table->fields[idx->keys[0]].type_id == static_cast<int32_t>(TypeID::Point);
    }
    reserve_slice(sizeof(Slice));
}

void RtIdxScan::init(char* state) {
    ZV_ASSERT(slice_size == sizeof(Slice));
    // Zeroing leaves run null, so the first begin or an early stop has no run to drop.
    std::memset(state + state_off, 0, sizeof(Slice));
    const TransCtl* tr = curr_trans();
    head(state)->word = tr ? tr->cmd_id : 0;
    cur.keep_block = !update;
    cur.init(state);
    if (!table) need_catalog();
    if (!index || index->kind != IDX_RTREE || !index->obj) rk_throw(LV_ERROR, ERR_IDX_DROPPED);
    Slice* s = slice(state);
    s->table = table;
    s->index = index;
}

void RtIdxScan::collect(char* state, PosRun& run) {
    const std::vector<Rect> q = rt_key_rects(key, points, state);
    // With no rectangle the run stays empty, no let is read, and open_pos_fetch reports the end.
    if (q.empty()) return;
    auto* bi = static_cast<BtIndex*>(slice(state)->index->obj);
    const int n = static_cast<int>(q.size());
    // Partitions are numbered flat: 3 partitions of 2 sub-partitions give p from 0 to 5.
    for (int p = 0; p < bi->parti_num * bi->subparti_num; ++p)
        for (const BtLetLoc& loc : pick_rtlets(bi, p, q.data(), n)) {
            if (loc.node != gsto_self()) need_cluster();
            rtlet_get_rowposs(get_store(loc.store), q.data(), n, run.pos);
        }
    // Sorting brings equal positions together, as std::unique drops only neighbours: 9, 4, 9
    // becomes 4, 9. It also gives the fetch its positions in the order it needs to take them store
    // by store.
    std::sort(run.pos.begin(), run.pos.end());
    run.pos.erase(std::unique(run.pos.begin(), run.pos.end()), run.pos.end());
}

bool RtIdxScan::begin(char* state) {
    if (begin_blocked(state)) return false;
    Slice* s = slice(state);
    head(state)->eod = 0;
    // The old run is replaced before collect fills the new one, so positions of an earlier
    // execution never mix with these.
    collect(state, restart_pos_run(cur, state, s->run));
    return open_pos_fetch(cur, state, s->run->obj, head(state));
}

bool RtIdxScan::next(char* state) {
    if (next_ended(state)) return false;
    // The pushed filter has already run in cur; only post_filter is left to test here.
    return next_pos_row(cur, state, slice(state)->run, head(state), post_filter);
}

void RtIdxScan::pause(char* state) { cur.pause(state); }

void RtIdxScan::stop(char* state) { stop_pos_fetch(cur, state, slice(state)->run); }

void RtIdxScan::clean(char* state) {
    stop(state);
    cur.clean(state);
    // The cells belonged to the fetch cursor, which has just been cleaned, so the pointer must not
    // outlive it. The index is cleared as well, and since collect reads it from the slice, init
    // must run before another begin.
    head(state)->cells = nullptr;
    Slice* s = slice(state);
    s->table = nullptr;
    s->index = nullptr;
}

}  // namespace zv::exec
