// Index-organized tables at table level (iot_table.h): routing, the
// insert loop, updates, deletes, reads by ROWID and the key counts.
#include "access/iot/iot_table.h"

#include "access/btree/btidx.h"
#include "access/gstore/gstore.h"
#include "access/heap/heap_tup.h"
#include "access/iot/iot_index.h"
#include "access/iot/iot_int.h"
#include "access/iot/iot_scan.h"
#include "access/store/store.h"
#include "access/table/mview_log.h"
#include "access/table/table.h"
#include "access/table/table_int.h"
#include "access/table/table_up.h"
#include "storage/buffer/buff_guard.h"
#include "runtime/error.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

BtIndex* iot_bt_of(const Index* idx) { return static_cast<BtIndex*>(idx->obj); }

const Index* iot_org_index(const Table* t) {
    if (!t->org_index) rk_throw(LV_ERROR, ERR_NO_BASE_ROW);
    // Partitioned index-organized tables are not built: CREATE TABLE
    // refuses them.
    if (iot_bt_of(t->org_index)->parti_num * iot_bt_of(t->org_index)->subparti_num != 1) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return t->org_index;
}

Store* iot_local(uint16_t node, uint32_t store) {
    // The let's usable copy on another node is reached by remote calls,
    // which come with the cluster.
    if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* s = get_store(store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    return s;
}

// Inserts a BRow (its stamp set here) through the let its key routes to.
RowId iot_insert_brow(const Index* idx, uint8_t* row) {
    BtIndex* bi = iot_bt_of(idx);
    const IotKeyDef kd = iot_key_def(idx);
    std::vector<uint8_t> key;
    iot_key_of(kd, row, key);
    const uint64_t rec_id = static_cast<uint64_t>(table_up(g_table_up.alloc_rec_id)()) & IOT_NO_REC;
    for (int splits = 0;;) {
        const BtLetLoc loc = get_btlet(bi, 0, key.data());
        IotRowRef ref{};
        const int r = insert_iot_row(iot_local(loc.node, loc.store), row, rec_id, kd, &ref);
        if (r == IOT_OK) return RowId{make_rowpos(loc.gstore, ref.blk, ref.slot), rec_id};
        if (r == IOT_NOT_PRIMARY) continue;
        if (r != IOT_FULL) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        if (++splits > 100) rk_throw(LV_ERROR, ERR_DISK_SPACE);
        sys_split_iotlet(bi, kd, 0, loc.gstore, loc.split);
    }
}

// Where a row was found: its let's store and its place there.
struct IotFound {
    Store* s = nullptr;
    uint32_t gstore = 0;
    IotRowRef ref{};
};

// Seeks the row of record id rec_id in the let of store s: from block 0
// (no key), or from the leaf where rows of key (leaf layout) begin.
bool iot_seek_in(Store* s, const IotKeyDef& kd, const uint8_t* key, uint64_t rec_id, IotRowRef* ref) {
    if (s->root_blk_no < 0) return false;
    *ref = IotRowRef{0, 0, rec_id};
    if (key) {
        std::vector<KeyField> f;
        iot_key_fields(kd, key, f);
        const Key k{kd.count, f.data()};
        BuffGuard g;
        uint32_t blk;
        iot_find_leaf(s, &k, kd, g, &blk);
        for (KeyField& x : f) var_release(&x.value);
        ref->blk = static_cast<uint16_t>(blk);
    }
    return iot_find_row(s, ref);
}

// Finds the row a ROWID names: in its gstore's usable copy from the block
// it names; else, by key when given, in each let the key routes to; else
// in the gstores chained after its own (a let split moves rows there).
IotFound iot_find_row(const Index* idx, RowId id, const Record* old) {
    const IotKeyDef kd = iot_key_def(idx);
    const uint32_t gs = rowpos_store(id.pos);
    IotFound f;
    f.ref = IotRowRef{rowpos_blk(id.pos), rowpos_slot(id.pos), id.extra};
    uint16_t node;
    uint32_t store;
    get_major_info(gs, &node, &store);
    f.s = iot_local(node, store);
    f.gstore = gs;
    if (iot_find_row(f.s, &f.ref)) return f;
    if (old) {
        std::vector<uint8_t> key;
        iot_key_of(kd, old, key);
        for (const BtLetLoc& loc : route_equal(iot_bt_of(idx), 0, key.data())) {
            f.s = iot_local(loc.node, loc.store);
            f.gstore = loc.gstore;
            if (iot_seek_in(f.s, kd, key.data(), id.extra, &f.ref)) return f;
        }
    }
    GStore rec;
    for (uint32_t g = get_next_gstore(gs, &rec); g; g = get_next_gstore(g, &rec)) {
        get_major_info(g, &node, &store);
        f.s = iot_local(node, store);
        f.gstore = g;
        if (iot_seek_in(f.s, kd, nullptr, id.extra, &f.ref)) return f;
    }
    rk_throw(LV_ERROR, ERR_NO_BASE_ROW);
}

bool iot_key_assigned(const Index* idx, const Record* rec) {
    for (int i = 0; i < idx->key_num; ++i)
        if (record_cells(rec)[idx->keys[i]].cap & CAP_ASSIGNED) return true;
    return false;
}

void iot_log_view(const Table* t, RowId id, char letter, const Record* old, const Record* rec) {
    if (t->mview_log) reg_mview_log(t, id, letter, old, rec);
}

}  // namespace

BtLetLocs iot_lets_from(BtIndex* bi, const Key* low, const Key* high, uint32_t gstore) {
    const BtLetLocs all = pick_btlets(bi, low, high, 0);
    const BtLetLoc* first = all.begin();
    while (first != all.end() && first->gstore != gstore) ++first;
    if (first == all.end()) first = all.begin();
    BtLetLocs out;
    for (const BtLetLoc* l = first; l != all.end(); ++l) out.push(*l);
    return out;
}

IotKeyDef iot_key_def(const Index* idx) {
    return IotKeyDef{idx->key_num, idx->keys, iot_bt_of(idx)->key_types};
}

RowId insert_iot_table(const Table* t, Record* rec) {
    const Index* idx = iot_org_index(t);
    uint8_t* row = make_iot_row(rec);
    const RowId id = iot_insert_brow(idx, row);
    iot_put_entries(t, rec, id.extra);
    iot_log_view(t, id, MVLOG_INSERT, nullptr, rec);
    return id;
}

RowId update_iot_table_row(const Table* t, RowId id, const Record* old, Record* rec) {
    const Index* idx = iot_org_index(t);
    const bool moves = iot_key_assigned(idx, rec);
    for (;;) {
        IotFound f = iot_find_row(idx, id, old);
        RowImage cur;
        copy_ai_brow(f.s, &f.ref, cur);
        if (cur.empty()) rk_throw(LV_ERROR, ERR_NO_BASE_ROW);
        uint8_t* row = make_iot_row(cur.data(), rec);
        // The further indexes' entries take the whole new row.
        if (t->index_num > 0) fill_from_image(rec, brow_row(cur.data()));
        if (!moves) {
            const int r = update_iot_row(f.s, &f.ref, row);
            if (r == IOT_NOT_PRIMARY) continue;
            if (r == IOT_NO_ROW) rk_throw(LV_ERROR, ERR_NO_BASE_ROW);
            if (r == IOT_OK) {
                const RowId now{make_rowpos(f.gstore, f.ref.blk, f.ref.slot), f.ref.rec_id};
                if (t->index_num > 0) iot_change_entries(t, old, rec, id.extra, now.extra);
                iot_log_view(t, now, MVLOG_UPDATE, old, rec);
                return now;
            }
        }
        // The key changed, or the page has no room for the new image: the
        // row moves.
        const int r = delete_iot_row(f.s, &f.ref);
        if (r == IOT_NOT_PRIMARY) continue;
        if (r != IOT_OK) rk_throw(LV_ERROR, ERR_NO_BASE_ROW);
        iot_log_view(t, id, MVLOG_DELETE, old, nullptr);
        const RowId now = iot_insert_brow(idx, row);
        if (t->index_num > 0) iot_change_entries(t, old, rec, id.extra, now.extra);
        iot_log_view(t, now, MVLOG_INSERT, old, rec);
        return now;
    }
}

void delete_iot_table_row(const Table* t, RowId id, const Record* old) {
    const Index* idx = iot_org_index(t);
    for (;;) {
        IotFound f = iot_find_row(idx, id, old);
        const int r = delete_iot_row(f.s, &f.ref);
        if (r == IOT_NOT_PRIMARY) continue;
        if (r != IOT_OK) rk_throw(LV_ERROR, ERR_NO_BASE_ROW);
        if (t->index_num > 0) iot_drop_entries(t, old, id.extra);
        return;
    }
}

bool iot_key_row(const Table* t, const uint8_t* key, uint64_t rec_id, bool visible, RowImage& out, RowId* id) {
    const Index* idx = iot_org_index(t);
    const IotKeyDef kd = iot_key_def(idx);
    out.clear();
    for (const BtLetLoc& loc : route_equal(iot_bt_of(idx), 0, key)) {
        Store* s = iot_local(loc.node, loc.store);
        IotRowRef ref{};
        if (!iot_seek_in(s, kd, key, rec_id, &ref)) continue;
        if (visible) copy_vi_brow(s, &ref, out);
        else copy_ai_brow(s, &ref, out);
        if (id) *id = RowId{make_rowpos(loc.gstore, ref.blk, ref.slot), rec_id};
        return !out.empty();
    }
    return false;
}

void load_iot_vi_row(const Table* t, RowId id, RowImage& out) {
    const Index* idx = iot_org_index(t);
    IotFound f = iot_find_row(idx, id, nullptr);
    copy_vi_brow(f.s, &f.ref, out);
}

void iot_lock_rows(const Table* t, const Key* low, const Key* high, HeapScanFilter filter, void* filter_arg,
                   IotRowFn each, void* arg) {
    const Index* idx = iot_org_index(t);
    BtIndex* bi = iot_bt_of(idx);
    const IotKeyDef kd = iot_key_def(idx);
    static const Key none{0, nullptr};
    BtLetLocs lets = pick_btlets(bi, low ? low : &none, high ? high : &none, 0);
    // The key a split made the scan read on from, and the last row it gave.
    std::vector<KeyField> from;
    Key from_key{0, nullptr};
    uint64_t given = IOT_NO_REC;
    struct Release {
        std::vector<KeyField>& f;
        ~Release() {
            for (KeyField& x : f) var_release(&x.value);
        }
    } release{from};
    IotScan sc{};
    for (int i = 0; i < lets.size();) {
        const BtLetLoc loc = lets.data()[i];
        const Key* lo = from_key.count ? &from_key : low;
        if (iot_scan_begin(sc, iot_local(loc.node, loc.store), kd, lo, high, true, filter, filter_arg) ==
            HEAP_SCAN_MOVED) {
            // Split since it was picked: its lets from here on, the lower
            // half keeping its gstore.
            lets = iot_lets_from(bi, lo ? lo : &none, high ? high : &none, loc.gstore);
            i = 0;
            continue;
        }
        sc.skip_rec = given;
        while (iot_scan_next(sc)) {
            given = sc.rec_id;
            if (!each(RowId{make_rowpos(loc.gstore, rowpos_blk(sc.pos), rowpos_slot(sc.pos)), sc.rec_id}, sc.row, arg))
                return;
        }
        if (!sc.moved) {
            ++i;
            continue;
        }
        for (KeyField& x : from) var_release(&x.value);
        iot_key_fields(kd, sc.resume.data(), from);
        from_key = Key{kd.count, from.data()};
        lets = pick_btlets(bi, &from_key, high ? high : &none, 0);
        i = 0;
    }
}

int iot_count_key(const Index* idx, const Key* key, uint64_t* busy) {
    BtIndex* bi = iot_bt_of(idx);
    const IotKeyDef kd = iot_key_def(idx);
    int n = 0;
    for (int p = 0; p < bi->parti_num * bi->subparti_num; ++p)
        for (const BtLetLoc& loc : pick_btlets(bi, key, key, p)) {
            n += iot_check_ukey(iot_local(loc.node, loc.store), kd, key, busy);
            if (*busy) return n;
        }
    return n;
}

}  // namespace zv::access
