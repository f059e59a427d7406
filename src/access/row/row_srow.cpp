// New records and the row builders of the plain rule: build_srow,
// both make_srow, make_tmp_row, make_hash_row and make_row. Each sizes the
// row with shape_srow before it allocates, then lays it out once.
#include <cstring>

#include "access/row/row_pack.h"

namespace zv::access {

// The cells sit right behind the header in the same block. It comes zeroed, so their not-null
// flags are clear and each cell starts out NULL.
Record* new_record(MemCtx* ctx, int16_t n) {
    ZV_ASSERT(n >= 0);
    auto* r = static_cast<Record*>(mc_alloc0(ctx, static_cast<uint32_t>(sizeof(Record) + sizeof(ZVVar) * n)));
    r->count = n;
    return r;
}

// Reads the head word of buf for its flags before overwriting it, so buf must already hold a valid
// head. No length is checked: the caller provides the room.
void build_srow(const ZVVar* cells, int n, uint8_t* buf) {
    const CellSource src{cells};
    FieldTakes takes;
    const SRowShape sh = shape_srow(src, n, false, takes);
    lay_srow(buf, src, sh, takes, srow_head(buf));
}

// On entry *len is the room in buf, on return the row's size; it is not read when buf is null.
// Offsets are forced to two bytes, so three fields with 10 data bytes take 2 + 1 + 6 + 10 = 19. A
// result other than buf is a new block from the current context.
uint8_t* make_srow(const ZVVar* cells, int n, uint8_t* buf, uint32_t* len) {
    const CellSource src{cells};
    FieldTakes takes;
    const SRowShape sh = shape_srow(src, n, true, takes);
    const auto size = static_cast<uint32_t>(sh.size());
    uint8_t* s = buf && size <= *len ? buf : static_cast<uint8_t*>(mc_alloc(curr_mem(), size));
    lay_srow(s, src, sh, takes, 0);
    *len = size;
    return s;
}

uint8_t* make_srow(const ZVVar* cells, int n, uint32_t* len) {
    const CellSource src{cells};
    FieldTakes takes;
    const SRowShape sh = shape_srow(src, n, false, takes);
    uint8_t* s = alloc_row(curr_mem(), sh.size(), ROW_MAX, 0);
    lay_srow(s, src, sh, takes, 0);
    *len = static_cast<uint32_t>(sh.size());
    return s;
}

TmpRow* make_tmp_row(MemCtx* ctx, const Record* rec) {
    const CellSource src{record_cells(rec)};
    FieldTakes takes;
    const SRowShape sh = shape_srow(src, rec->count, false, takes);
    // ROW_MAX limits the SRow alone. It is tested here because the size given to alloc_row
    // includes the TmpRow header, which would make a row of exactly ROW_MAX fail.
    if (sh.size() > ROW_MAX) rk_raise(LV_ERROR, ERR_REC_LEN);
    auto* r = reinterpret_cast<TmpRow*>(alloc_row(ctx, sizeof(TmpRow) + sh.size(), UINT32_MAX, 0));
    lay_srow(tmp_row_srow(r), src, sh, takes, 0);
    return r;
}

HashRow* make_hash_row(const Record* rec) {
    const CellSource src{record_cells(rec)};
    FieldTakes takes;
    const SRowShape sh = shape_srow(src, rec->count, false, takes);
    // As in make_tmp_row, the HashRow header does not count towards ROW_MAX.
    if (sh.size() > ROW_MAX) rk_raise(LV_ERROR, ERR_REC_LEN);
    auto* r = reinterpret_cast<HashRow*>(alloc_row(curr_mem(), sizeof(HashRow) + sh.size(), UINT32_MAX, 0));
    lay_srow(hash_row_srow(r), src, sh, takes, 0);
    return r;
}

uint8_t* make_row(const Record* rec) {
    const CellSource src{record_cells(rec)};
    FieldTakes takes;
    const SRowShape sh = shape_srow(src, rec->count, false, takes);
    // Here the limit does include the stamp, and a short row is filled up with zeros to ROW_PAD
    // bytes.
    uint8_t* row = alloc_row(curr_mem(), ROW_STAMP + sh.size(), ROW_MAX, ROW_PAD);
    row_set_undo_pos(row, ROW_NO_UNDO);
    lay_srow(row_srow(row), src, sh, takes, 0);
    return row;
}

}  // namespace zv::access
