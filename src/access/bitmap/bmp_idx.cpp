// The bitmap index level: a table row's leaf row, the let lists (built from
// each let's first row, in the Btlet shape, so that the B-tree's picking
// serves them), routing, the table layer's insert and delete upcalls, and
// the row positions of a key range.
#include "access/bitmap/bmpidx.h"

#include <new>

#include "access/bitmap/bitmap.h"
#include "access/bitmap/bmp_int.h"
#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "access/store/store_lsn.h"
#include "access/table/table.h"
#include "access/table/table_up.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

BtIndex* bt_of(const Index* idx) { return static_cast<BtIndex*>(idx->obj); }

BtParti* parti_of(BtIndex* idx, int parti) {
    if (parti < 0 || parti >= idx->parti_num * idx->subparti_num) rk_throw(LV_ERROR, ERR_NO_PARTI);
    return &idx->partis[parti];
}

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

// The partition entry of a row, as for a B-tree index (bt_idx.cpp): the
// index's own partitions, else the table's, else 0.
int row_parti(const BtIndex* bi, const Record* rec);

// How often a let may answer that its store is no longer the usable copy
// before the insert gives up; how often an insert may find its let full,
// each time splitting it.
constexpr int MAX_REROUTES = 200;
constexpr int MAX_SPLITS = 100;

}  // namespace

// The offsets move twelve bytes back, as the header loses them.
std::vector<uint8_t> make_bmplet(const uint8_t* first, uint32_t gstore, int key_count) {
    std::vector<uint8_t> out;
    if (bt_keyless(first, BMP_LROW_HDR)) {
        out.assign(8, 0);
        std::memcpy(out.data(), &gstore, 4);
        out[4] = 8;
        return out;
    }
    constexpr int shift = static_cast<int>(BMP_LROW_HDR - BTLET_HDR);
    const uint32_t len = bt_tup_len(first, BMP_LROW_HDR) - static_cast<uint32_t>(shift);
    out.assign(len, 0);
    std::memcpy(out.data(), &gstore, 4);
    const uint16_t l16 = static_cast<uint16_t>(len);
    std::memcpy(out.data() + 4, &l16, 2);
    std::memcpy(out.data() + BTLET_HDR, first + BMP_LROW_HDR, len - BTLET_HDR);
    for (int i = 0; i < key_count; ++i) {
        int16_t o;
        std::memcpy(&o, out.data() + BTLET_HDR + 2 * i, 2);
        o = static_cast<int16_t>(o < 0 ? o + shift : o - shift);
        std::memcpy(out.data() + BTLET_HDR + 2 * i, &o, 2);
    }
    return out;
}

namespace {

int row_parti(const BtIndex* bi, const Record* rec) {
    if (bi->own_partis) {
        const int p = table_up(g_table_up.get_idx_parti_no)(bi->own_partis, rec);
        if (p < 0 || p >= bi->parti_num) rk_throw(LV_ERROR, ERR_NO_PARTI);
        const int s = table_up(g_table_up.get_idx_subparti_no)(bi->own_partis, rec);
        if (s < 0 || s >= bi->subparti_num) rk_throw(LV_ERROR, ERR_NO_SUBPARTI);
        return p * bi->subparti_num + s;
    }
    if (bi->parti_num * bi->subparti_num <= 1) return 0;
    const int p = table_up(g_table_up.get_parti_no)(bi->table, rec);
    if (p < 0 || p >= bi->parti_num) rk_throw(LV_ERROR, ERR_NO_PARTI);
    if (bi->subparti_num <= 1) return p;
    const int s = table_up(g_table_up.get_subparti_no)(bi->table, rec);
    if (s < 0 || s >= bi->subparti_num) rk_throw(LV_ERROR, ERR_NO_SUBPARTI);
    return p * bi->subparti_num + s;
}

}  // namespace

bool make_bmp_irow(const Index* idx, const Record* rec, RowPos pos, std::vector<uint8_t>& out) {
    std::vector<uint8_t> bt;
    if (!make_bt_irow(idx, rec, pos, bt)) return false;
    bmp_lrow_of_bt(bt.data(), out);
    return true;
}

void open_bmpidx_parti(BtIndex* idx, int parti, uint32_t first_gstore) {
    open_let_list(idx, parti_of(idx, parti), first_gstore, [idx](Store* s) {
        std::vector<uint8_t> first;
        bmplet_first_row(s, first);
        return make_bmplet(first.data(), s->gsto_no, idx->key_num);
    });
}

BtLetLoc get_bmplet(BtIndex* idx, int parti, const uint8_t* row) {
    BtParti* p = parti_of(idx, parti);
    const KeyCmp kc(idx->key_types, idx->key_num);
    TransLockGuard ll(bt_list_lock_id(p), LOCK_S, -1, true);
    if (p->count == 0) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    // A descriptor compares as a row of the Btlet header: keyless lower,
    // then by key alone.
    int32_t lo = 0, hi = p->count - 1;
    while (lo < hi) {
        const int32_t mid = (lo + hi + 1) / 2;
        const uint8_t* let = p->lets[mid];
        const bool above = bt_keyless(let, BTLET_HDR) || bmp_cmp_keys(kc, row, let, BTLET_HDR) > 0;
        if (above) lo = mid;
        else hi = mid - 1;
    }
    return locate(let_gstore(p->lets[lo]));
}

void insert_bmpidx(const Index* idx, const Record* rec, RowPos pos) {
    BtIndex* bi = bt_of(idx);
    std::vector<uint8_t> row;
    if (!make_bmp_irow(idx, rec, pos, row)) return;
    const int parti = row_parti(bi, rec);
    // Before anything changes: a command setting only bits must not hold
    // the log back for good.
    check_log_held();
    for (int reroutes = 0, splits = 0;;) {
        const BtLetLoc loc = get_bmplet(bi, parti, row.data());
        const int r = bmplet_insert(local_store(loc), row.data(), bi->key_types, bi->key_num);
        if (r == BT_OK) return;
        if (r == BT_FULL) {
            if (splits++ >= MAX_SPLITS) rk_throw(LV_ERROR, ERR_DISK_SPACE);
            sys_split_bmplet(bi, parti, loc.gstore, loc.split);
            continue;
        }
        if (r != BT_NOT_PRIMARY || reroutes++ >= MAX_REROUTES) rk_throw(LV_ERROR, ERR_NOT_PRIMARY);
    }
}

// The delete's commit queues the clear of the row's bit, due once every
// active snapshot sees the commit (bmp_clear.cpp): until then a snapshot
// may still read the row's old version through it.
void delete_bmpidx(const Index* idx, const Record* rec, RowPos pos) {
    BtIndex* bi = bt_of(idx);
    std::vector<uint8_t> row;
    if (!make_bt_irow(idx, rec, pos, row)) return;
    const int parti = row_parti(bi, rec);
    TransCtl* t = curr_trans();
    void* at = mc_alloc(as_ctx(t->mem), static_cast<uint32_t>(sizeof(BmpDelayClr) + row.size()));
    auto* d = new (at) BmpDelayClr{*idx, parti, static_cast<uint32_t>(row.size())};
    std::memcpy(d + 1, row.data(), row.size());
    on_trans_committed(delay_clear_bmpidx, d);
}

void bmpidx_get_rowposs(const Index* idx, const Key* low, const Key* high, std::vector<uint64_t>& out) {
    BtIndex* bi = bt_of(idx);
    for (int p = 0; p < bi->parti_num * bi->subparti_num; ++p)
        for (const BtLetLoc& loc : pick_btlets(bi, low, high, p))
            bmplet_get_rowposs(local_store(loc), low, high, bi->key_num, out);
}

}  // namespace zv::access
