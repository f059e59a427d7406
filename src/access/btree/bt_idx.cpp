// The B-tree index level: a table row's index row, the upcalls by which the
// table layer keeps an index in step with its rows (inserts at once,
// deletes queued at commit, bt_idx_delay.cpp), and the key checks of unique
// and foreign keys, which collect the row positions the lets hold for a key
// and have the heap count the live rows among them. A unique check runs
// with its key claimed (bt_claim.cpp): of the inserts of one key, one at a
// time checks it and puts its entry in.
#include <algorithm>

#include "access/btree/bt_int.h"
#include "access/btree/btidx.h"
#include "access/heap/heap_read.h"
#include "access/iot/iot_index.h"
#include "access/iot/iot_table.h"
#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "access/store/store_lsn.h"
#include "access/table/table.h"
#include "access/table/table_int.h"
#include "access/table/table_up.h"
#include "runtime/error.h"
#include "txn/lock/lock.h"
#include "txn/trans/trans.h"
#include "types/type_table.h"

namespace zv::access {

namespace {

BtIndex* bt_of(const Index* idx) { return static_cast<BtIndex*>(idx->obj); }

// The partition entry of a row: the index's own partition and
// subpartition when it has partitions of its own, the table's partition
// and subpartition when it is cut like its table, else 0.
int row_parti(const BtIndex* bi, const Record* rec) {
    // An index's own partitions are routed even when there is one: its
    // bound may leave a key out.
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

// The row positions of the entries equal to key in every partition (a
// key's partition is not known here), sorted, each once: an entry left by
// a rolled-back change may repeat a live one.
std::vector<uint64_t> key_rowposs(BtIndex* bi, const Key* key) {
    std::vector<uint64_t> pos;
    for (int p = 0; p < bi->parti_num * bi->subparti_num; ++p)
        for (const BtLetLoc& loc : pick_btlets(bi, key, key, p)) {
            if (loc.node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
            btlet_get_rowposs(get_store(loc.store), key, bi->key_num, pos);
        }
    std::sort(pos.begin(), pos.end());
    pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
    return pos;
}

// Runs check over the positions in runs of one gstore, on its usable copy,
// and adds up the answers.
template <class F>
int over_heap_runs(const std::vector<uint64_t>& pos, const std::vector<HeapKeyPart>& parts, F check) {
    int sum = 0;
    for (size_t from = 0; from < pos.size();) {
        const uint32_t g = rowpos_store(pos[from]);
        size_t to = from;
        while (to < pos.size() && rowpos_store(pos[to]) == g) ++to;
        uint16_t node;
        uint32_t store;
        get_major_info(g, &node, &store);
        if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        Store* s = get_store(store);
        if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
        sum += check(s, pos.data(), static_cast<int>(from), static_cast<int>(to), parts.data(),
                     static_cast<int>(parts.size()));
        from = to;
    }
    return sum;
}

std::vector<HeapKeyPart> heap_parts(const Key* key, const int* table_columns) {
    std::vector<HeapKeyPart> parts;
    for (int i = 0; i < key->count; ++i) {
        const ZVVar* v = &key->fields[i].value;
        const bool null = var_is_null(v);
        const TType* ty = type_by_id(static_cast<TypeID>(key->fields[i].type));
        parts.push_back(HeapKeyPart{static_cast<uint32_t>(table_columns[i]),
                                    null ? nullptr : reinterpret_cast<const uint8_t*>(var_data(v)),
                                    null ? 0 : var_len(v), ty ? ty->cmp : nullptr});
    }
    return parts;
}

// Counts the rows that hold key with the key claimed, so that no other
// check of the key runs meanwhile: count(&busy) counts the live rows
// holding it (at the positions the lets give), or stops at a row that
// another active transaction is writing and names that transaction in
// busy. It is waited for with the claim given back, and then the lets are
// read again: entries put in meanwhile count too. A claim that finds the
// key free is handed to the row change's claim scope, so that it lasts
// until the row's own entry is in; one the transaction held before the
// check stays its first taker's.
template <class F>
int count_claimed(BtIndex* bi, const Key* key, F count) {
    const uint64_t id = bt_key_claim_id(bi, key);
    for (;;) {
        TransLockGuard claim(id, LOCK_X, -1, true, true);
        uint64_t busy = 0;
        const int n = count(&busy);
        if (!busy) {
            if (n == 0 && claim.mode != LOCK_NONE && keep_claim(id)) claim.mode = LOCK_NONE;
            return n;
        }
        claim.release();
        if (wait_unlock(trans_lock_id(busy), -1) == 0) rk_throw(LV_ERROR, ERR_LOCK_WAIT);
    }
}

// The Key of count columns of a row, with the index's key types.
std::vector<KeyField> row_key(const BtIndex* bi, const Record* row, const int* row_columns, int count) {
    if (count < 1 || count > bi->key_num) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    std::vector<KeyField> f(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (row_columns[i] < 0 || row_columns[i] >= row->count) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        f[i] = KeyField{bi->key_types[i], 0, record_cells(row)[row_columns[i]]};
    }
    return f;
}

// A stored row's index row, for the unique check of function keys: the
// probe's key and the key the row gives now.
struct FuncKeyProbe {
    const Index* idx;
    const BtIndex* bi;
    const uint8_t* probe;
    KeyCmp kc;
};

bool func_key_matches(const uint8_t* row, uint32_t, void* ctx) {
    const auto* p = static_cast<const FuncKeyProbe*>(ctx);
    std::vector<uint8_t> irow;
    return bt_irow_of_image(p->idx, row, 0, irow) && bt_cmp_row(p->kc, p->probe, irow.data(), BT_LROW_HDR) == 0;
}

}  // namespace

bool make_bt_irow(const Index* idx, const Record* rec, RowPos pos, std::vector<uint8_t>& out) {
    const ZVVar* cells[256];
    if (idx->key_num < 1 || idx->key_num > 255) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    // Function keys' values, released on every way out.
    struct Values {
        ZVVar v[256];
        int n = 0;
        ~Values() {
            for (int i = 0; i < n; ++i) var_release(&v[i]);
        }
    } fv;
    if (idx->exprs) {
        for (int i = 0; i < idx->key_num; ++i) fv.v[i] = ZVVar{};
        fv.n = idx->key_num;
    }
    for (int i = 0; i < idx->key_num; ++i) {
        if (idx->exprs && idx->exprs[i]) {
            table_up(g_table_up.eval_idx_key)(idx->exprs[i], rec, &fv.v[i]);
            cells[i] = &fv.v[i];
            continue;
        }
        if (idx->keys[i] < 0 || idx->keys[i] >= rec->count) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
        cells[i] = &record_cells(rec)[idx->keys[i]];
    }
    // A NULL first column makes no entry; a NULL first function key does.
    if (var_is_null(cells[0]) && !(idx->exprs && idx->exprs[0])) return false;
    make_bt_lrow(cells, idx->key_num, pos, out);
    return true;
}

void insert_btidx(const Index* idx, const Record* rec, RowPos pos) {
    BtIndex* bi = bt_of(idx);
    // Only a row that makes an entry is routed: an index cut by a key of
    // its own need not take the rows it holds nothing of.
    std::vector<uint8_t> row;
    if (!make_bt_irow(idx, rec, pos, row)) return;
    insert_btlet_row(bi, row_parti(bi, rec), row.data());
}

void delete_btidx(const Index* idx, const Record* rec, RowPos pos) {
    BtIndex* bi = bt_of(idx);
    std::vector<uint8_t> row;
    if (!make_bt_irow(idx, rec, pos, row)) return;
    const int parti = row_parti(bi, rec);
    TransCtl* t = curr_trans();
    auto* d =
        static_cast<BtDelayDel*>(mc_alloc(as_ctx(t->mem), static_cast<uint32_t>(sizeof(BtDelayDel) + row.size())));
    *d = BtDelayDel{bi, parti, static_cast<uint32_t>(row.size())};
    std::memcpy(d + 1, row.data(), row.size());
    on_trans_committed(delay_del_btidx, d);
}

int btidx_check_unique(const Index* idx, const Key* key, const int* table_columns) {
    BtIndex* bi = bt_of(idx);
    if (key->count < 1 || key->count > bi->key_num) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    // An index-organized table's rows are in the lets themselves.
    if (bi->key_cols) return count_claimed(bi, key, [&](uint64_t* busy) { return iot_count_key(idx, key, busy); });
    const std::vector<HeapKeyPart> parts = heap_parts(key, table_columns);
    // A further index of one: its entries name rows by key and record id.
    if (iot_secondary(idx))
        return count_claimed(bi, key, [&](uint64_t* busy) {
            return iot_count_entries(idx, key, parts.data(), static_cast<int>(parts.size()), busy);
        });
    return count_claimed(bi, key, [&](uint64_t* busy) {
        return over_heap_runs(key_rowposs(bi, key), parts,
                              [&](Store* s, const uint64_t* at, int from, int to, const HeapKeyPart* k, int n) {
                                  return *busy ? 0 : heap_check_ukey(s, at, from, to, k, n, busy);
                              });
    });
}

int btidx_check_unique(const Index* idx, const Record* row) {
    BtIndex* bi = bt_of(idx);
    std::vector<uint8_t> probe;
    if (!make_bt_irow(idx, row, 0, probe)) return 0;
    const int n = bi->key_num;
    std::vector<KeyField> f(static_cast<size_t>(n));
    struct Cells {
        std::vector<KeyField>& f;
        ~Cells() {
            for (KeyField& k : f) var_release(&k.value);
        }
    } release{f};
    for (int i = 0; i < n; ++i) {
        uint32_t len = 0;
        const uint8_t* p = bt_field(probe.data(), BT_LROW_HDR, n, i, &len);
        // NULLs are never equal.
        if (!p) return 0;
        f[i] = KeyField{bi->key_types[i], 0, ZVVar{}};
        SetStrVar(&f[i].value, p, len);
    }
    const Key key{n, f.data()};
    FuncKeyProbe fp{idx, bi, probe.data(), KeyCmp(bi->key_types, n)};
    return count_claimed(bi, &key, [&](uint64_t* busy) {
        return over_heap_runs(key_rowposs(bi, &key), {}, [&](Store* s, const uint64_t* at, int from, int to, const HeapKeyPart*, int) {
            return *busy ? 0 : heap_count_live(s, at, from, to, func_key_matches, &fp, false, busy);
        });
    });
}

int btidx_check_fkey(const Index* idx, const Key* key, const int* table_columns) {
    BtIndex* bi = bt_of(idx);
    if (key->count < 1 || key->count > bi->key_num) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (bi->key_cols)
        for (;;) {
            // A parent key counts once its writer has ended.
            uint64_t busy = 0;
            const int n = iot_count_key(idx, key, &busy);
            if (!busy) return n > 0;
            if (wait_unlock(trans_lock_id(busy), -1) == 0) rk_throw(LV_ERROR, ERR_LOCK_WAIT);
        }
    if (iot_secondary(idx)) {
        const std::vector<HeapKeyPart> parts = heap_parts(key, table_columns);
        for (;;) {
            uint64_t busy = 0;
            const int n = iot_count_entries(idx, key, parts.data(), static_cast<int>(parts.size()), &busy);
            if (!busy) return n > 0;
            if (wait_unlock(trans_lock_id(busy), -1) == 0) rk_throw(LV_ERROR, ERR_LOCK_WAIT);
        }
    }
    return over_heap_runs(key_rowposs(bi, key), heap_parts(key, table_columns), heap_check_fkey);
}

int btidx_check_unique(const Index* idx, const Record* row, const int* row_columns, const int* table_columns,
                       int count) {
    const std::vector<KeyField> f = row_key(bt_of(idx), row, row_columns, count);
    const Key key{count, f.data()};
    return btidx_check_unique(idx, &key, table_columns);
}

int btidx_check_fkey(const Index* idx, const Record* row, const int* row_columns, const int* table_columns,
                     int count) {
    const std::vector<KeyField> f = row_key(bt_of(idx), row, row_columns, count);
    const Key key{count, f.data()};
    return btidx_check_fkey(idx, &key, table_columns);
}

}  // namespace zv::access
