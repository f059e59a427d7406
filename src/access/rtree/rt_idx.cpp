// The R-tree index level: a table row's entry, the upcalls by which the
// table layer keeps an index in step with its rows (inserts at once,
// deletes queued at commit, rt_idx_delay.cpp), and the build of a new
// index from its table's rows, in bulk (tiles packed into leaves) or row
// by row.
//
// An entry's rectangle holds every coordinate of the value's box whatever
// their order (a BOX made from numbers need not be ordered), and an axis
// with a coordinate that is not a number spans every number: the search
// then finds the row wherever it is asked, and the scan's own test of the
// condition decides.
#include <algorithm>
#include <cmath>
#include <limits>

#include "access/gstore/gstore.h"
#include "access/heap/heap_src.h"
#include "access/rtree/rt_int.h"
#include "access/rtree/rtidx.h"
#include "access/store/store_lsn.h"
#include "access/table/table.h"
#include "access/table/table_int.h"
#include "access/table/table_up.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"
#include "types/spatial/spatial_value.h"

namespace zv::access {

namespace {

BtIndex* bt_of(const Index* idx) { return static_cast<BtIndex*>(idx->obj); }

// The partition entry of a row: the table's partition and subpartition
// when the index is cut like its table, else 0.
int row_parti(const BtIndex* bi, const Record* rec) {
    if (bi->parti_num * bi->subparti_num <= 1) return 0;
    if (bi->own_partis) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const int p = table_up(g_table_up.get_parti_no)(bi->table, rec);
    if (p < 0 || p >= bi->parti_num) rk_throw(LV_ERROR, ERR_NO_PARTI);
    if (bi->subparti_num <= 1) return p;
    const int s = table_up(g_table_up.get_subparti_no)(bi->table, rec);
    if (s < 0 || s >= bi->subparti_num) rk_throw(LV_ERROR, ERR_NO_SUBPARTI);
    return p * bi->subparti_num + s;
}

void axis(double a, double b, double* lo, double* hi) {
    if (std::isnan(a) || std::isnan(b)) {
        *lo = -std::numeric_limits<double>::infinity();
        *hi = std::numeric_limits<double>::infinity();
        return;
    }
    *lo = std::min(a, b);
    *hi = std::max(a, b);
}

Rect norm(double minx, double miny, double maxx, double maxy) {
    Rect r;
    axis(minx, maxx, &r.minx, &r.maxx);
    axis(miny, maxy, &r.miny, &r.maxy);
    return r;
}

int32_t key_type(const BtIndex* bi, const Index* idx) {
    const int32_t col = idx->keys[0];
    if (col < 0 || col >= bi->table->field_num) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return bi->table->fields[col].type_id;
}

bool fixed_spatial(int32_t type) {
    return type == static_cast<int32_t>(TypeID::Point) || type == static_cast<int32_t>(TypeID::Box);
}

// The entries of the stored versions of t's rows: one per distinct
// rectangle among the versions of a row.
std::vector<RtLRow> read_entries(const Index* idx, const Table* t) {
    const BtIndex* bi = bt_of(idx);
    const int32_t col = idx->keys[0];
    const int32_t type = key_type(bi, idx);
    std::vector<RtLRow> out;
    uint64_t last = ~uint64_t{0};
    size_t first = 0;
    MemCtx* m = as_ctx(create_link_mem(curr_mem(), false));
    struct Free {
        MemCtx* m;
        ~Free() { destroy_mem(m); }
    } free_m{m};
    const auto add = [&](uint64_t pos, const RtLRow& e) {
        if (pos != last) first = out.size();
        last = pos;
        for (size_t i = first; i < out.size(); ++i)
            if (rt_same(out[i].r, e.r)) return;
        out.push_back(e);
    };
    scan_chain_versions(t->first_gstores[0], [&](HeapSrcScan& sc) {
        RtLRow e{{}, sc.pos};
        const uint8_t* srow = row_srow(sc.row.data());
        if (static_cast<uint32_t>(col) >= srow_count(srow) || srow_is_null(srow, static_cast<uint32_t>(col))) return true;
        if (fixed_spatial(type)) {
            uint32_t len = 0;
            const uint8_t* f = srow_field(srow, static_cast<uint32_t>(col), &len);
            ZVVar cell{};
            SetStrVar(&cell, f, len);
            struct Rel {
                ZVVar* c;
                ~Rel() { var_release(c); }
            } rel{&cell};
            spatial_rect(type, &cell, &e.r);
        } else {
            // Large-object values are read through a record of the row.
            MemSwitch in(m);
            Record* r = new_record(m, static_cast<int16_t>(t->field_num));
            fill_from_image(r, sc.row.data());
            spatial_rect(type, &record_cells(r)[col], &e.r);
            mem_reset_but(m, nullptr);
        }
        add(sc.pos, e);
        return true;
    });
    return out;
}

// Sorts the entries into tiles: vertical slices by the centres' x, each
// slice by y, so that each run of per entries makes a compact leaf.
void tile(std::vector<RtLRow>& es, size_t per) {
    const auto cx = [](const RtLRow& e) { return e.r.minx / 2 + e.r.maxx / 2; };
    const auto cy = [](const RtLRow& e) { return e.r.miny / 2 + e.r.maxy / 2; };
    std::sort(es.begin(), es.end(), [&](const RtLRow& a, const RtLRow& b) { return cx(a) < cx(b); });
    const size_t leaves = (es.size() + per - 1) / per;
    const size_t slices = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(leaves))));
    const size_t slice = slices * per;
    for (size_t from = 0; from < es.size(); from += slice) {
        const auto to = es.begin() + static_cast<ptrdiff_t>(std::min(es.size(), from + slice));
        std::sort(es.begin() + static_cast<ptrdiff_t>(from), to,
                  [&](const RtLRow& a, const RtLRow& b) { return cy(a) < cy(b); });
    }
}

}  // namespace

bool spatial_rect(int32_t type, const ZVVar* cell, Rect* r) {
    switch (static_cast<TypeID>(type)) {
        case TypeID::Point: {
            const GeoPt p = point_of(cell);
            *r = norm(p.x, p.y, p.x, p.y);
            break;
        }
        case TypeID::Box: {
            const GeoBox b = box_of(cell);
            *r = norm(b.minx, b.miny, b.maxx, b.maxy);
            break;
        }
        case TypeID::Geometry:
        case TypeID::Polyline:
        case TypeID::Polygon: {
            const GeoBytes g = geom_bytes(cell);
            const GeoBox b = geom_box(g.p, g.n);
            *r = norm(b.minx, b.miny, b.maxx, b.maxy);
            break;
        }
        default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    return true;
}

bool make_rt_entry(const Index* idx, const Record* rec, RowPos pos, RtLRow* e) {
    const BtIndex* bi = bt_of(idx);
    const int32_t col = idx->keys[0];
    if (col < 0 || col >= rec->count) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    const ZVVar* cell = &record_cells(rec)[col];
    if (var_is_null(cell)) return false;
    e->pos = pos;
    return spatial_rect(key_type(bi, idx), cell, &e->r);
}

void insert_rtidx(const Index* idx, const Record* rec, RowPos pos) {
    BtIndex* bi = bt_of(idx);
    RtLRow e;
    if (!make_rt_entry(idx, rec, pos, &e)) return;
    insert_rtlet_row(bi, row_parti(bi, rec), e);
}

void delete_rtidx(const Index* idx, const Record* rec, RowPos pos) {
    BtIndex* bi = bt_of(idx);
    RtLRow e;
    if (!make_rt_entry(idx, rec, pos, &e)) return;
    const int parti = row_parti(bi, rec);
    TransCtl* t = curr_trans();
    auto* d = static_cast<RtDelayDel*>(mc_alloc(as_ctx(t->mem), sizeof(RtDelayDel)));
    *d = RtDelayDel{bi, parti, e};
    on_trans_committed(delay_del_rtidx, d);
}

void build_rtree_index(const Index* idx, const Table* t, RtBuildWay way) {
    BtIndex* bi = bt_of(idx);
    if (bi->parti_num * bi->subparti_num != 1 || (t->parti_type && t->parti_num > 1)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    std::vector<RtLRow> es = read_entries(idx, t);
    if (es.empty()) return;
    const BtParti& p = bi->partis[0];
    if (p.count != 1) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    uint32_t g;
    std::memcpy(&g, p.lets[0], 4);
    uint16_t node;
    uint32_t store;
    get_major_info(g, &node, &store);
    if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* s = get_store(store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    if (way == RtBuildWay::RowByRow || s->root_blk_no >= 0 || p.count != 1) {
        for (const RtLRow& e : es) insert_rtlet_row(bi, 0, e);
        return;
    }
    // Leaves four fifths full leave room for inserts before they split. A
    // let takes the leaves its blocks hold beside the pages above them and
    // the ten blocks its splits keep; the tiles are cut into lets in order,
    // so that each let holds a few neighbouring slices.
    const size_t cap = rt_page_cap();
    const size_t per = std::max<size_t>(1, cap * 4 / 5);
    if (s->blk_num < 16) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    const size_t let_entries = (static_cast<size_t>(s->blk_num) - 12) * (cap - 1) / cap * per;
    tile(es, per);
    const uint32_t head = p.first_gstore;
    uint32_t last = g;
    for (size_t at = 0; at < es.size(); at += let_entries) {
        Store* st = s;
        if (at) {
            GStore rec;
            last = append_gstore(head, last, &rec);
            get_major_info(last, &node, &store);
            if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
            st = get_store(store);
            if (!st) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        }
        const size_t end = std::min(es.size(), at + let_entries);
        TransLockGuard sl(store_lock_id(st->store_no), LOCK_X, -1, true);
        RtLetBuild b;
        open_rtlet_build(b, st);
        for (size_t from = at; from < end; from += per)
            add_rtlet_leaf(b, es.data() + from, static_cast<int>(std::min(per, end - from)));
        close_rtlet_build(b);
    }
    // The list learns of the lets appended, and each let's rectangle.
    open_rtidx_parti(bi, 0, head);
}

}  // namespace zv::access
