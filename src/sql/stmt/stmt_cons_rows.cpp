// Key rows of heap tables for the constraint checks: candidate positions
// from a B-tree index (or every row), the locking fetch of one row by
// position, and the conversions between stored rows and records.
#include <algorithm>

#include "access/btree/btidx.h"
#include "access/gstore/gstore.h"
#include "access/heap/heap.h"
#include "access/heap/heap_scan.h"
#include "access/heap/heap_tup.h"
#include "access/iot/iot_table.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "runtime/error.h"
#include "sql/stmt/stmt_cons_int.h"
#include "types/type_table.h"

namespace zv::sql {

namespace {

Store* primary_store(uint32_t g) {
    uint16_t node;
    uint32_t store;
    get_major_info(g, &node, &store);
    // Rows held on other nodes wait for the cluster.
    if (node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    Store* s = get_store(store);
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    return s;
}

// A B-tree index of t whose first n key columns are the key's columns, in
// some order; *order gets, per index key column, the key entry it takes.
const Index* key_index(const Table* t, const ConsKey* key, int n, std::vector<int>* order) {
    for (int i = 0; i < t->index_num; ++i) {
        const Index& idx = t->indexes[i];
        if (idx.kind != IDX_BTREE || idx.key_num < n || !idx.obj) continue;
        std::vector<int> o;
        for (int k = 0; k < n; ++k) {
            int at = -1;
            for (int j = 0; j < n && at < 0; ++j)
                if (key[j].col == idx.keys[k]) at = j;
            if (at < 0) break;
            o.push_back(at);
        }
        if (static_cast<int>(o.size()) != n) continue;
        *order = o;
        return &idx;
    }
    return nullptr;
}

struct KeyFilter {
    std::vector<HeapKeyPart> parts;
};

bool key_filter(const uint8_t* row, uint32_t len, void* arg) {
    const auto* f = static_cast<const KeyFilter*>(arg);
    return check_key(row, len, f->parts.data(), static_cast<int>(f->parts.size()));
}

}  // namespace

std::vector<uint64_t> key_candidates(const Table* t, const ConsKey* key, int n) {
    std::vector<uint64_t> pos;
    std::vector<int> order;
    if (const Index* idx = key_index(t, key, n, &order)) {
        auto* bi = static_cast<BtIndex*>(idx->obj);
        std::vector<KeyField> f(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            // A NULL never equals anything: no row holds the key.
            if (var_is_null(key[order[k]].value)) return pos;
            f[k] = KeyField{bi->key_types[k], 0, *key[order[k]].value};
        }
        const Key k{n, f.data()};
        for (int p = 0; p < bi->parti_num * bi->subparti_num; ++p)
            for (const BtLetLoc& loc : pick_btlets(bi, &k, &k, p)) {
                if (loc.node != store_node_id) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
                btlet_get_rowposs(get_store(loc.store), &k, n, pos);
            }
    } else {
        const int chains = t->parti_type ? t->parti_num * (t->subparti_type ? t->subparti_num : 1) : 1;
        for (int c = 0; c < chains; ++c)
            for (uint32_t g = t->first_gstores[c]; g; g = get_next_gstore(g, nullptr))
                heap_row_positions(primary_store(g), pos);
    }
    std::sort(pos.begin(), pos.end());
    pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
    return pos;
}

bool lock_key_row(const Table* t, uint64_t pos, const ConsKey* key, int n, RowImage& img) {
    // Only heap rows have positions of this form.
    if (t->kind != TAB_HEAP) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    KeyFilter f;
    for (int k = 0; k < n; ++k) {
        const ZVVar* v = key[k].value;
        if (var_is_null(v)) return false;
        // Compared as the column's type compares: a stored value's bytes
        // need not be those of an equal value made from a row's values.
        const TType* ty = type_by_id(static_cast<TypeID>(t->fields[key[k].col].type_id));
        f.parts.push_back(HeapKeyPart{static_cast<uint32_t>(key[k].col), reinterpret_cast<const uint8_t*>(var_data(v)),
                                      var_len(v), ty ? ty->cmp : nullptr});
    }
    HeapScan sc;
    // A store that moved between the lookup and the lock is looked up again.
    for (int tries = 0;; ++tries) {
        if (heap_scan_begin(sc, primary_store(rowpos_store(pos)), true, key_filter, &f) == 0) break;
        if (tries == 8) rk_throw(LV_ERROR, ERR_STORE_MOVED);
        uint16_t node;
        uint32_t store;
        reget_major_info(rowpos_store(pos), &node, &store);
    }
    // The current version of every row, whatever the snapshot sees.
    sc.all_versions = true;
    if (!heap_scan_fetch(sc, row_pos_blk(pos), row_pos_slot(pos))) return false;
    img.swap(sc.row);
    return true;
}

void each_iot_key_row(const Table* t, const ConsKey* key, int n, IotRowFn each, void* arg) {
    KeyFilter f;
    for (int k = 0; k < n; ++k) {
        const ZVVar* v = key[k].value;
        if (var_is_null(v)) return;
        const TType* ty = type_by_id(static_cast<TypeID>(t->fields[key[k].col].type_id));
        f.parts.push_back(HeapKeyPart{static_cast<uint32_t>(key[k].col), reinterpret_cast<const uint8_t*>(var_data(v)),
                                      var_len(v), ty ? ty->cmp : nullptr});
    }
    // The rows of the key are a key range when the key is the organizing
    // one's leading columns; else every row is looked at.
    std::vector<int> order;
    std::vector<KeyField> lf;
    const Index* idx = t->org_index;
    if (idx && idx->key_num >= n) {
        for (int k = 0; k < n; ++k) {
            int at = -1;
            for (int j = 0; j < n && at < 0; ++j)
                if (key[j].col == idx->keys[k]) at = j;
            if (at < 0) break;
            order.push_back(at);
        }
    }
    if (static_cast<int>(order.size()) == n) {
        const auto* bi = static_cast<const BtIndex*>(idx->obj);
        for (int k = 0; k < n; ++k) lf.push_back(KeyField{bi->key_types[k], 0, *key[order[k]].value});
    }
    const Key range{static_cast<int32_t>(lf.size()), lf.data()};
    iot_lock_rows(t, lf.empty() ? nullptr : &range, lf.empty() ? nullptr : &range, key_filter, &f, each, arg);
}

bool find_key_row(const Table* t, const ConsKey* key, int n, RowImage& img, uint64_t* pos) {
    if (t->kind == TAB_IOT) {
        struct Found {
            RowImage& img;
            uint64_t* pos;
            bool found;
        } got{img, pos, false};
        each_iot_key_row(t, key, n, [](RowId id, const RowImage& row, void* arg) {
            auto* g = static_cast<Found*>(arg);
            g->img = row;
            if (g->pos) *g->pos = id.pos;
            g->found = true;
            return false;
        }, &got);
        return got.found;
    }
    for (const uint64_t p : key_candidates(t, key, n))
        if (lock_key_row(t, p, key, n, img)) {
            if (pos) *pos = p;
            return true;
        }
    return false;
}

bool current_row(const Table* t, uint64_t pos, RowImage& img) {
    if (t->kind != TAB_HEAP) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    copy_ai_row(primary_store(rowpos_store(pos)), static_cast<int>(row_pos_blk(pos)), static_cast<int>(row_pos_slot(pos)),
                img);
    return !img.empty() && !row_deleted(img.data());
}

Record* image_record(const Table* t, const RowImage& img) {
    Record* r = new_record(curr_mem(), t->field_num);
    const uint8_t* s = row_srow(img.data());
    ZVVar* cells = record_cells(r);
    for (uint32_t i = 0; i < static_cast<uint32_t>(t->field_num); ++i) {
        // A field the stored row lacks (a column added later) is NULL.
        if (i >= srow_count(s) || srow_is_null(s, i)) continue;
        uint32_t len;
        const uint8_t* p = srow_field(s, i, &len);
        if (p) SetStrVar(&cells[i], p, len);
    }
    return r;
}

Record* stored_record(const Table* t, const Record* rec, char op) {
    Record* copy = new_record(curr_mem(), rec->count);
    for (int i = 0; i < rec->count; ++i) {
        const ZVVar* v = &record_cells(rec)[i];
        ZVVar* c = &record_cells(copy)[i];
        if (!var_is_null(v)) SetStrVar(c, var_data(v), var_len(v));
        c->cap |= v->cap & CAP_ASSIGNED;
    }
    if (op == 'i') check_insert_record(t, copy);
    else check_update_record(t, copy);
    return copy;
}

bool cell_changed(const Table* t, int32_t col, const Record* rec, const Record* old) {
    if (col < 0 || col >= rec->count || col >= t->field_num) return false;
    const ZVVar* v = &record_cells(rec)[col];
    if (!(v->cap & CAP_ASSIGNED) || var_is_null(v)) return false;
    const TType* ty = type_by_id(static_cast<TypeID>(t->fields[col].type_id));
    if (!ty || !ty->cmp) return false;
    if (!old || col >= old->count) return true;
    const ZVVar* o = &record_cells(old)[col];
    if (var_is_null(o)) return true;
    return ty->cmp(var_data(v), static_cast<int>(var_len(v)), var_data(o), static_cast<int>(var_len(o))) != 0;
}

}  // namespace zv::sql
