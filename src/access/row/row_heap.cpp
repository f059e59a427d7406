// The builders that follow a row's columns: the stored heap row, laid out
// by the table's column definitions, and the leaf rows of index-organized
// tables, new and after an UPDATE.
#include <cstring>

#include "access/row/row_pack.h"

namespace zv::access {

namespace {

// Columns of a heap table: fixed-size columns keep their width also when
// NULL, so that a later in-place update of the value fits. The sources'
// take is forced inline: the error call in it keeps the compiler from
// inlining it, and a call costs a short row's field as much as its work.
struct HeapSource {
    const Field* fields;
    const ZVVar* cells;

    [[gnu::always_inline]] FieldTake take(int i) const {
        const Field& f = fields[i];
        if (f.deleted) return {0, true};
        const ZVVar* c = &cells[i];
        const uint32_t width = f.store_len > 0 ? static_cast<uint32_t>(f.store_len) : 0;
        if (cell_is_null(c)) {
            if (f.not_null || f.serial) rk_raise(LV_ERROR, ERR_NULL_VAL, f.name ? f.name : "");
            return {f.varying ? 0 : width, true};
        }
        if (cell_udt(c)) return {cell_value_len(c), false};
        if (f.type_id == type_num(TypeID::Numeric)) return {width, false};
        // A fixed CHAR column without a positive declared length keeps the
        // value's own length, in both passes.
        if (f.type_id == type_num(TypeID::Char) && !f.varying && f.decl_len > 0)
            return {var_len(c) > width ? var_len(c) : width, false};
        return {var_len(c), false};
    }
    uint32_t put(int i, uint8_t* dst, FieldTake t) const { return put_field(t.null, &cells[i], dst, t.size); }
};

// Index-organized rows: a NULL takes no bytes.
struct IotSource {
    const ZVVar* cells;

    [[gnu::always_inline]] FieldTake take(int i) const {
        const bool null = cell_is_null(&cells[i]);
        return {null ? 0 : cell_value_len(&cells[i]), null};
    }
    uint32_t put(int i, uint8_t* dst, FieldTake t) const {
        return t.null ? 0 : put_cell_value(&cells[i], dst, t.size);
    }
};

// After an UPDATE: assigned cells, else the old row's fields.
struct IotUpdateSource {
    const uint8_t* old;  // the old row's SRow
    const ZVVar* cells;

    bool assigned(int i) const { return cells[i].cap & CAP_ASSIGNED; }
    [[gnu::always_inline]] FieldTake take(int i) const {
        if (assigned(i)) return IotSource{cells}.take(i);
        const auto f = static_cast<uint32_t>(i);
        if (f >= srow_count(old) || srow_is_null(old, f)) return {0, true};
        uint32_t len;
        srow_field(old, f, &len);
        return {len, false};
    }
    uint32_t put(int i, uint8_t* dst, FieldTake t) const {
        if (assigned(i)) return IotSource{cells}.put(i, dst, t);
        if (t.null) return 0;
        uint32_t len;
        const uint8_t* p = srow_field(old, static_cast<uint32_t>(i), &len);
        std::memcpy(dst, p, len);
        return len;
    }
};

template <class Src>
uint8_t* build_iot_row(const Src& src, int n) {
    FieldTakes takes;
    const SRowShape sh = shape_srow(src, n, false, takes);
    uint8_t* b = alloc_row(curr_mem(), BROW_PREFIX + ROW_STAMP + sh.size(), BROW_MAX, ROW_PAD);
    row_set_undo_pos(b + BROW_PREFIX, ROW_NO_UNDO);
    lay_srow(b + BROW_PREFIX + ROW_STAMP, src, sh, takes, 0);
    return b;
}

}  // namespace

uint8_t* make_heap_row(const Field* fields, const Record* rec) {
    const HeapSource src{fields, record_cells(rec)};
    FieldTakes takes;
    const SRowShape sh = shape_srow(src, rec->count, false, takes);
    uint8_t* row = alloc_row(curr_mem(), ROW_STAMP + sh.size(), ROW_MAX, ROW_PAD);
    row_set_undo_pos(row, ROW_NO_UNDO);
    lay_srow(row_srow(row), src, sh, takes, 0);
    return row;
}

namespace {

// As alloc_row gives a short row: zeroed, at least ROW_PAD bytes. The SRow
// writes all of its own bytes: zero the stamp and what is left of ROW_PAD
// after the row.
void ready_local_row(uint8_t* row, uint64_t size) {
    std::memset(row, 0, ROW_STAMP);
    if (size < ROW_PAD) std::memset(row + size, 0, ROW_PAD - size);
    row_set_undo_pos(row, ROW_NO_UNDO);
}

// Both passes, for the rows the one-pass layout declines. Kept out of the
// holder so that the size pass's takes (8 KB) are on the stack only here.
[[gnu::noinline]] uint8_t* build_held_row(const HeapSource& src, int n, uint8_t* local, MemCtx** owner) {
    FieldTakes takes;
    const SRowShape sh = shape_srow(src, n, false, takes);
    const uint64_t size = ROW_STAMP + sh.size();
    uint8_t* row = local;
    if (size <= HeapRowBuf::LOCAL) {
        ready_local_row(row, size);
    } else {
        *owner = curr_mem();
        row = alloc_row(*owner, size, ROW_MAX, ROW_PAD);
        row_set_undo_pos(row, ROW_NO_UNDO);
    }
    lay_srow(row_srow(row), src, sh, takes, 0);
    return row;
}

}  // namespace

HeapRowBuf::HeapRowBuf(const Field* fields, const Record* rec) {
    static_assert(ROW_STAMP + SHORT_SROW_MAX <= LOCAL);
    const HeapSource src{fields, record_cells(rec)};
    uint32_t srow_len;
    if (rec->count >= 0 && rec->count <= SHORT_SROW_FIELDS &&
        lay_short_srow(row_srow(local), src, rec->count, 0, &srow_len)) {
        row = local;
        ready_local_row(row, ROW_STAMP + srow_len);
        return;
    }
    row = build_held_row(src, rec->count, local, &owner);
}

HeapRowBuf::~HeapRowBuf() {
    if (owner) mc_free(owner, row);
}

uint8_t* make_iot_row(const Record* rec) { return build_iot_row(IotSource{record_cells(rec)}, rec->count); }

uint8_t* make_iot_row(const uint8_t* old, const Record* rec) {
    return build_iot_row(IotUpdateSource{old + BROW_PREFIX + ROW_STAMP, record_cells(rec)}, rec->count);
}

}  // namespace zv::access
