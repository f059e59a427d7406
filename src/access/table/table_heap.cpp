// Heap tables: rows kept in chains of global stores, one chain per
// partition (and subpartition). Each call runs on the primary copy of the
// row's global store, here or on its node, and is repeated when the copy
// answers that it is no longer the primary. A full last store gets a new
// store appended to its chain. The table's indexes are maintained once the
// row change succeeded, and the view log is told of every change.
#include "access/gstore/gstore.h"
#include "access/gstore/gstore_node.h"
#include "access/heap/heap.h"
#include "access/heap/heap_tup.h"
#include "access/store/store.h"
#include "access/table/mview_log.h"
#include "access/table/table.h"
#include "access/table/table_int.h"
#include "access/table/table_up.h"
#include "runtime/small_vec.h"
#include "txn/trans/trans.h"

namespace zv::access {

namespace {

// A store answer other than success, raised.
void raise_heap_answer(int r) {
    if (r == HEAP_OK) return;
    if (r == HEAP_FULL) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    if (r == HEAP_NO_ROW) rk_throw(LV_ERROR, ERR_EMP_TUP);
    rk_throw(LV_ERROR, ERR_STORE_CREATE);
}

bool key_assigned(const Record* rec, const int32_t* keys, int n) {
    for (int k = 0; k < n; ++k)
        if (keys[k] >= 0 && keys[k] < rec->count && record_cells(rec)[keys[k]].cap & CAP_ASSIGNED) return true;
    return false;
}

// Whether the update assigns a column the index's keys read, or a column
// of its own partition key, which may move the entry to another partition.
bool key_assigned(const Record* rec, const Index& idx) {
    if (key_assigned(rec, idx.own_keys, idx.own_key_num)) return true;
    return idx.reads ? key_assigned(rec, idx.reads, idx.read_num) : key_assigned(rec, idx.keys, idx.key_num);
}

// Whether the update assigns a key column of any index: when none, the
// entries stay as they are.
bool index_key_assigned(const Table* t, const Record* rec) {
    for (int i = 0; i < t->index_num; ++i)
        if (key_assigned(rec, t->indexes[i])) return true;
    return false;
}

// Index kind to its upcall slot: the kinds past full text are bitmaps.
int idx_slot(const Index& idx) { return idx.kind >= IDX_BTREE && idx.kind < IDX_BITMAP ? idx.kind : IDX_BITMAP; }

void insert_index_entries(const Table* t, const Record* rec, RowPos pos, bool only_assigned) {
    for (int i = 0; i < t->index_num; ++i) {
        const Index& idx = t->indexes[i];
        if (only_assigned && !key_assigned(rec, idx)) continue;
        table_up(g_table_up.insert_idx[idx_slot(idx)])(&idx, rec, pos);
    }
}

void delete_index_entries(const Table* t, const Record* old, const Record* rec, RowPos pos) {
    for (int i = 0; i < t->index_num; ++i) {
        const Index& idx = t->indexes[i];
        if (rec && !key_assigned(rec, idx)) continue;
        table_up(g_table_up.delete_idx[idx_slot(idx)])(&idx, old, pos);
    }
}

void log_view(const Table* t, RowId id, char letter, const Record* old, const Record* rec) {
    if (t->mview_log) reg_mview_log(t, id, letter, old, rec);
}

// Stores the row in its chain; no index entry, no view log.
RowId place_heap_row(const Table* t, Record* rec) {
    check_def_stamp(t);
    const uint32_t first = t->first_gstores[row_chain_slot(t, rec, true)];
    uint16_t node = 0;
    uint32_t store = 0;
    uint32_t g = get_last_major_info(first, &node, &store);
    HeapRowBuf built(t->fields, rec);
    uint8_t* row = built.row;
    RowId id{};
    bool appended = false;
    for (;;) {
        const int r = on_primary_at(
            g, node, store, [&](Store* s) { return insert_heap_row(s, row, t->pctfree, &id); },
            [&](uint16_t node, uint32_t store) {
                return table_up(g_table_up.rfc_insert_heap_row)(node, store, row, t->pctfree, &id);
            });
        if (r != HEAP_FULL) {
            raise_heap_answer(r);
            break;
        }
        // A store appended for this row that refuses it too lacks no pages:
        // the overflow area has no room for the row's tail, and more stores
        // would only fill the disk.
        if (appended) rk_throw(LV_ERROR, ERR_DISK_SPACE);
        const uint32_t next = append_gstore(first, g, nullptr);
        if (next == 0 || next == g) rk_throw(LV_ERROR, ERR_DISK_SPACE);
        g = next;
        get_major_info(g, &node, &store);
        appended = true;
    }
    return id;
}

// Completes cell i, one the change leaves NULL, from srow, the stored
// row: a field the stored row lacks (a column added after it was
// written) is NULL.
inline void fill_cell(ZVVar* c, const uint8_t* srow, uint32_t i) {
    if (i >= srow_count(srow) || srow_is_null(srow, i)) return;
    uint32_t len;
    const uint8_t* p = srow_field(srow, i, &len);
    if (p) SetStrVar(c, p, len);
}

// The first PART_FEW fields of an in-place rewrite, all that most
// rewrites have, are kept with their places in the row.
constexpr int PART_FEW = 8;

// The in-place rewrite's choice, made on the row as stored under its
// page's X lock: the record's unassigned cells completed from it, then
// its fields, the first PART_FEW with their places in at (beyond them the
// rewrite finds the places itself). at is written before it is read.
struct PartPick {
    const Table* t;
    Record* rec;
    SmallVec<HeapField, PART_FEW> f;
    HeapSpan at[PART_FEW];
    PartPick(const Table* table, Record* r) : t(table), rec(r) {}
    void push(const HeapField& field, HeapSpan span) {
        if (f.size() < PART_FEW) at[f.size()] = span;
        f.push(field);
    }
};

// Fields of the assigned cells for an in-place rewrite, or false when the
// stored row does not hold each of them at its column's width (a row
// written before a column was added or resized), so that it must be
// rewritten whole. The unassigned cells are completed from image in the
// same pass, as fill_from_image does, whatever the answer.
bool part_fields(PartPick& p, const uint8_t* image) {
    ZVVar* cells = record_cells(p.rec);
    const uint8_t* srow = row_srow(image);
    bool fits = true;
    for (int i = 0; i < p.rec->count; ++i) {
        ZVVar* c = &cells[i];
        if (!(c->cap & CAP_ASSIGNED)) {
            if (var_is_null(c)) fill_cell(c, srow, static_cast<uint32_t>(i));
            continue;
        }
        if (!fits || i >= p.t->field_num) continue;
        uint32_t off = 0, len = 0;
        if (static_cast<uint32_t>(i) < row_field_num(image)) row_field_span(image, static_cast<uint32_t>(i), &off, &len);
        // Past the stored fields, or stored at another width.
        fits = static_cast<uint32_t>(i) < row_field_num(image) && len == static_cast<uint32_t>(p.t->fields[i].store_len);
        if (!fits) continue;
        const bool null = var_is_null(c);
        p.push(HeapField{static_cast<uint16_t>(i), null ? HEAP_NULL_LEN : static_cast<uint16_t>(var_len(c)),
                         reinterpret_cast<const uint8_t*>(var_data(c))},
               HeapSpan{off, len});
    }
    return fits;
}

bool pick_part(const uint8_t* image, void* arg, const HeapField** f, int* k, const HeapSpan** spans) {
    PartPick& p = *static_cast<PartPick*>(arg);
    if (!part_fields(p, image)) return false;
    *f = p.f.data();
    *k = p.f.size();
    if (p.f.size() <= PART_FEW) *spans = p.at;
    return true;
}

// Rewrites the row at (blk, slot) of s with the new values: in place when
// allowed and possible, else whole, its unassigned cells taken from the
// current image.
int update_local(const Table* t, Store* s, int blk, int slot, Record* rec, bool in_place) {
    if (in_place) {
        PartPick pick(t, rec);
        const int r = update_heap_picked(s, blk, slot, pick_part, &pick);
        if (r != HEAP_WHOLE) return r;
    }
    RowImage img;
    copy_ai_row(s, blk, slot, img);
    if (img.empty() || row_deleted(img.data())) return HEAP_NO_ROW;
    fill_from_image(rec, img.data());
    uint8_t* row = make_heap_row(t->fields, rec);
    const int r = update_heap_row(s, blk, slot, row);
    mc_free(curr_mem(), row);
    return r;
}

}  // namespace

uint32_t row_chain_slot(const Table* t, const Record* rec, bool online) {
    if (!t->parti_type) return 0;
    const int p = table_up(g_table_up.get_parti_no)(t, rec);
    if (p < 0 || p >= t->parti_num) rk_throw(LV_ERROR, ERR_NO_PARTI);
    if (online && t->parti_online && !(t->parti_online[p / 8] >> (p % 8) & 1))
        rk_throw(LV_ERROR, ERR_PARTI_OFFLINE, t->parti_names && t->parti_names[p] ? t->parti_names[p] : "");
    if (!t->subparti_type) return static_cast<uint32_t>(p);
    const int s = table_up(g_table_up.get_subparti_no)(t, rec);
    if (s < 0 || s >= t->subparti_num) rk_throw(LV_ERROR, ERR_NO_SUBPARTI);
    return static_cast<uint32_t>(p * t->subparti_num + s);
}

void fill_from_image(Record* rec, const uint8_t* image) {
    ZVVar* cells = record_cells(rec);
    const uint8_t* srow = row_srow(image);
    for (int i = 0; i < rec->count; ++i) {
        ZVVar* c = &cells[i];
        if (!(c->cap & CAP_ASSIGNED) && var_is_null(c)) fill_cell(c, srow, static_cast<uint32_t>(i));
    }
}

void check_def_stamp(const Table* t) {
    const TransCtl* tr = curr_trans();
    if (t->def_stamp && tr && tr->tid < t->def_stamp) rk_throw(LV_ERROR, ERR_TAB_DEF_CHANGED, t->name ? t->name : "");
}

RowId insert_heap_table(const Table* t, Record* rec) {
    const RowId id = place_heap_row(t, rec);
    insert_index_entries(t, rec, id.pos, false);
    log_view(t, id, MVLOG_INSERT, nullptr, rec);
    return id;
}

RowId update_heap_table_row(const Table* t, RowId id, Record* old, Record* rec) {
    check_def_stamp(t);
    const bool in_place = check_update_record(t, rec);
    const uint32_t g = rowpos_store(id.pos);
    const int blk = static_cast<int16_t>(rowpos_blk(id.pos));
    const int slot = static_cast<int16_t>(rowpos_slot(id.pos));
    if (t->parti_type && (key_assigned(rec, t->parti_keys, t->parti_key_num) ||
                          key_assigned(rec, t->subparti_keys, t->subparti_key_num))) {
        // The row may change partition: it leaves its chain and is stored
        // anew where its new values place it.
        RowImage img;
        const int r = on_primary(
            g,
            [&](Store* s) {
                copy_ai_row(s, blk, slot, img);
                return img.empty() || row_deleted(img.data()) ? HEAP_NO_ROW : delete_heap_row(s, blk, slot);
            },
            [&](uint16_t node, uint32_t store) {
                return table_up(g_table_up.rfc_copy_delete_heap_row)(node, store, blk, slot, img);
            });
        raise_heap_answer(r);
        if (img.empty()) rk_throw(LV_ERROR, ERR_EMP_TUP);
        fill_from_image(rec, img.data());
        delete_index_entries(t, old, nullptr, id.pos);
        log_view(t, id, MVLOG_DELETE, old, nullptr);
        return insert_heap_table(t, rec);
    }
    const int r = on_primary(
        g, [&](Store* s) { return update_local(t, s, blk, slot, rec, in_place); },
        [&](uint16_t node, uint32_t store) {
            return table_up(g_table_up.rfc_update_heap_row)(node, store, blk, slot, rec, in_place);
        });
    raise_heap_answer(r);
    // The remote call completed its own copy of the row: the keys of the
    // indexes take the unassigned values from the old row.
    ZVVar* cells = record_cells(rec);
    const ZVVar* olds = record_cells(old);
    for (int i = 0; i < rec->count && i < old->count; ++i)
        if (!(cells[i].cap & CAP_ASSIGNED) && var_is_null(&cells[i]) && !var_is_null(&olds[i]))
            var_head_copy(&cells[i], &olds[i]);
    if (index_key_assigned(t, rec)) {
        delete_index_entries(t, old, rec, id.pos);
        insert_index_entries(t, rec, id.pos, true);
    }
    log_view(t, id, MVLOG_UPDATE, old, rec);
    return id;
}

void delete_heap_table_row(const Table* t, RowId id, const Record* old) {
    const int blk = static_cast<int16_t>(rowpos_blk(id.pos));
    const int slot = static_cast<int16_t>(rowpos_slot(id.pos));
    const int r = on_primary(
        rowpos_store(id.pos), [&](Store* s) { return delete_heap_row(s, blk, slot); },
        [&](uint16_t node, uint32_t store) { return table_up(g_table_up.rfc_delete_heap_row)(node, store, blk, slot); });
    raise_heap_answer(r);
    delete_index_entries(t, old, nullptr, id.pos);
}

}  // namespace zv::access
