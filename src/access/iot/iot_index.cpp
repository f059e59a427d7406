// Further B-tree indexes of index-organized tables (iot_index.h): their
// entries kept in step with the rows, rows found again from entries, the
// unique count over them and their first fill.
//
// An entry's key ends with the table's key columns and its row position
// is the row's record id. A row is found from an entry by that key, in the
// let it routes to now, and there by its record id (iot_table.cpp's
// seek), so splits that move rows leave the entries right. An entry whose
// row was changed by a transaction that rolled back, or whose removal is
// still queued, names a row whose values may no longer give it: readers
// test the row itself, and each row is taken once per read whatever
// number of entries name it.
#include "access/iot/iot_index.h"

#include <algorithm>

#include "access/btree/btidx.h"
#include "access/heap/heap_tup.h"
#include "access/iot/iot_int.h"
#include "access/iot/iot_scan.h"
#include "access/iot/iot_table.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "access/table/table_int.h"
#include "access/table/table_up.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "txn/lock/lock.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

bool keys_assigned(const Record* rec, const Index& idx) {
    for (int k = 0; k < idx.key_num; ++k)
        if (idx.keys[k] >= 0 && idx.keys[k] < rec->count && record_cells(rec)[idx.keys[k]].cap & CAP_ASSIGNED)
            return true;
    return false;
}

Store* iot_entry_store(const BtLetLoc& loc) {
    // Lets held on other nodes are reached by remote calls, which come
    // with the cluster.
    if (loc.node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* s = get_store(loc.store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    return s;
}

}  // namespace

bool iot_secondary(const Index* idx) {
    const auto* bi = static_cast<const BtIndex*>(idx->obj);
    return idx->kind == IDX_BTREE && bi && !bi->key_cols && bi->table && bi->table->kind == TAB_IOT;
}

void iot_put_entries(const Table* t, const Record* rec, uint64_t rec_id) {
    for (int i = 0; i < t->index_num; ++i) insert_btidx(&t->indexes[i], rec, rec_id);
}

void iot_drop_entries(const Table* t, const Record* old, uint64_t rec_id) {
    for (int i = 0; i < t->index_num; ++i) delete_btidx(&t->indexes[i], old, rec_id);
}

void iot_change_entries(const Table* t, const Record* old, const Record* rec, uint64_t old_id, uint64_t new_id) {
    for (int i = 0; i < t->index_num; ++i) {
        const Index& idx = t->indexes[i];
        if (old_id == new_id && !keys_assigned(rec, idx)) continue;
        delete_btidx(&idx, old, old_id);
        insert_btidx(&idx, rec, new_id);
    }
}

void iot_entries(const Index* idx, const Key* low, const Key* high, std::vector<uint8_t>& keys,
                 std::vector<uint64_t>& rec_ids) {
    BtIndex* bi = static_cast<BtIndex*>(idx->obj);
    static const Key none{0, nullptr};
    struct Out {
        const Index* idx;
        std::vector<uint8_t>& keys;
        std::vector<uint64_t>& ids;
    } out{idx, keys, rec_ids};
    for (const BtLetLoc& loc : pick_btlets(bi, low ? low : &none, high ? high : &none, 0))
        btlet_walk(iot_entry_store(loc), low ? low : &none, high ? high : &none, bi->key_num,
                   [](const uint8_t* tup, void* arg) {
                       auto* o = static_cast<Out*>(arg);
                       uint64_t pos;
                       std::memcpy(&pos, tup, 8);
                       // The kept first tuple of a leaf whose entry went.
                       if (pos == BT_NO_ROWPOS) return;
                       iot_entry_key(o->idx, tup, o->keys);
                       o->ids.push_back(pos);
                   },
                   &out);
}

void iot_entry_key(const Index* idx, const uint8_t* entry, std::vector<uint8_t>& out) {
    const Table* t = static_cast<const BtIndex*>(idx->obj)->table;
    const Index* org = t->org_index;
    const int n = idx->key_num, k = org->key_num;
    if (n < k) rk_throw(LV_ERROR, ERR_IDX_DATA);
    // The table's key is the entry's last k fields, in the row key's
    // layout (a NULL field: a NULL value).
    ZVVar cells[256];
    const ZVVar* ptrs[256];
    for (int i = 0; i < k; ++i) {
        uint32_t len = 0;
        const uint8_t* p = bt_lrow_field(entry, n, n - k + i, &len);
        cells[i] = ZVVar{};
        if (p) SetStrVar(&cells[i], p, len);
        ptrs[i] = &cells[i];
    }
    std::vector<uint8_t> key;
    struct Release {
        ZVVar* c;
        int n;
        ~Release() {
            for (int i = 0; i < n; ++i) var_release(&c[i]);
        }
    } release{cells, k};
    make_bt_lrow(ptrs, k, 0, key);
    const uint32_t len = static_cast<uint32_t>(key.size());
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&len), reinterpret_cast<const uint8_t*>(&len) + 4);
    out.insert(out.end(), key.begin(), key.end());
}

const uint8_t* iot_next_entry_key(const std::vector<uint8_t>& keys, size_t* at) {
    uint32_t len;
    std::memcpy(&len, keys.data() + *at, 4);
    const uint8_t* k = keys.data() + *at + 4;
    *at += 4 + len;
    return k;
}

int iot_count_entries(const Index* idx, const Key* key, const HeapKeyPart* parts, int n, uint64_t* busy) {
    const Table* t = static_cast<const BtIndex*>(idx->obj)->table;
    std::vector<uint8_t> keys;
    std::vector<uint64_t> ids;
    iot_entries(idx, key, key, keys, ids);
    const TransCtl* tr = curr_trans();
    std::vector<uint64_t> seen;
    int count = 0;
    size_t at = 0;
    for (const uint64_t id : ids) {
        const uint8_t* row_key = iot_next_entry_key(keys, &at);
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        RowImage img;
        if (!iot_key_row(t, row_key, id, false, img)) continue;
        const uint8_t* r = brow_row(img.data());
        const uint64_t w = row_writer(r);
        // A row another active transaction is writing: its outcome decides.
        if (w != tr->tid && !trans_sees(tr, w) && wait_unlock(trans_lock_id(w), 0) != 1) {
            *busy = w;
            return count;
        }
        if (row_deleted(r)) continue;
        if (!check_key(r, static_cast<uint32_t>(img.size() - BROW_PREFIX), parts, n)) continue;
        if (++count == 2) return count;
    }
    return count;
}

void fill_iot_index(const Table* t, const Index* idx, int unique_num) {
    const Index* org = t->org_index;
    if (!org) rk_throw(LV_ERROR, ERR_NO_BASE_ROW);
    BtIndex* obi = static_cast<BtIndex*>(org->obj);
    const IotKeyDef kd = iot_key_def(org);
    MemCtx* rows = as_ctx(create_link_mem(curr_mem(), false));
    struct Drop {
        MemCtx* m;
        ~Drop() { destroy_mem(m); }
    } drop{rows};
    std::vector<int> cols(idx->keys, idx->keys + idx->key_num);
    IotScan sc{};
    for (const BtLetLoc& loc : pick_btlets(obi, 0)) {
        iot_scan_begin(sc, iot_entry_store(loc), kd, nullptr, nullptr, false, nullptr, nullptr);
        while (iot_scan_next(sc)) {
            MemSwitch in(rows);
            Record* rec = new_record(rows, static_cast<int16_t>(t->field_num));
            fill_from_image(rec, sc.row.data());
            bool nulls = false;
            for (int i = 0; i < unique_num; ++i) nulls = nulls || var_is_null(&record_cells(rec)[cols[i]]);
            if (unique_num > 0 && !nulls &&
                btidx_check_unique(idx, rec, cols.data(), cols.data(), unique_num) > 0)
                rk_throw(LV_ERROR, ERR_DUP_VAL_ON_INDEX);
            insert_btidx(idx, rec, sc.rec_id);
            rows->reset(rows);
        }
    }
}

}  // namespace zv::access
