// Packed-row helpers shared by the sorting, grouping and materialising
// operators.
#include "exec/sort/rows.h"

#include <cstring>

#include "exec/eval/expr.h"

namespace zv::exec {

namespace {

// A key with a negative col is passed over before the cast, since -1 would otherwise turn into
// 4294967295.
bool key_names(const CmpItem* keys, uint32_t col) {
    for (const CmpItem* k = keys; k; k = k->next)
        if (k->col >= 0 && static_cast<uint32_t>(k->col) == col) return true;
    return false;
}

int key_cmp(const CmpItem* k, const uint8_t* a, const uint8_t* b) {
    const auto col = static_cast<uint32_t>(k->col);
    const bool na = srow_is_null(a, col), nb = srow_is_null(b, col);
    // NULLs are settled here, so a type's comparison is never handed a NULL field.
    if (na || nb) return na == nb ? 0 : na ? 1 : -1;
    uint32_t la, lb;
    const uint8_t* pa = srow_field(a, col, &la);
    const uint8_t* pb = srow_field(b, col, &lb);
    const int c = k->cmp(pa, static_cast<int>(la), pb, static_cast<int>(lb));
    return k->order > 0 ? c : -c;
}

}  // namespace

// The first key that differs decides and later keys are not looked at; an empty chain makes any
// two rows equal.
int srow_keys_cmp(const CmpItem* keys, const uint8_t* a, const uint8_t* b) {
    for (const CmpItem* k = keys; k; k = k->next)
        if (int c = key_cmp(k, a, b)) return c < 0 ? -1 : 1;
    return 0;
}

// The keys go first, and the byte comparison then covers only fields that no key names. With n = 0
// the keys alone decide.
bool srow_keys_match(const CmpItem* keys, const uint8_t* a, const uint8_t* b, uint32_t n) {
    if (srow_keys_cmp(keys, a, b) != 0) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (key_names(keys, i)) continue;
        const bool na = srow_is_null(a, i);
        if (na != srow_is_null(b, i)) return false;
        if (na) continue;
        uint32_t la, lb;
        const uint8_t* pa = srow_field(a, i, &la);
        const uint8_t* pb = srow_field(b, i, &lb);
        // The lengths must agree before memcmp, which reads la bytes from both fields.
        if (la != lb || std::memcmp(pa, pb, la) != 0) return false;
    }
    return true;
}

void unpack_srow(const uint8_t* row, ZVVar* cells, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        ZVVar* c = &cells[i];
        // A cell that owns memory must let go of it before its value is overwritten, or the
        // pointer to that memory would be lost.
        if (c->buf || (c->cap & CAP_OWNS_OBJ)) var_release(c);
        const auto col = static_cast<uint32_t>(i);
        if (srow_is_null(row, col)) {
            c->len = 0;
            c->v.u64 = 0;
            continue;
        }
        uint32_t len;
        const uint8_t* p = srow_field(row, col, &len);
        if (len > 8) {
            c->v.ptr = const_cast<uint8_t*>(p);
            c->len = VAR_NOTNULL | VAR_PTR | len;
        } else {
            // Clearing all eight bytes first leaves no remains of the previous row: a 3-byte value
            // is followed by five zero bytes.
            c->v.u64 = 0;
            std::memcpy(c->v.bytes, p, len);
            c->len = VAR_NOTNULL | len;
        }
    }
}

void set_cells_null(ZVVar* cells, int32_t n) {
    if (!cells) return;
    for (int32_t i = 0; i < n; ++i) {
        if (cells[i].buf || (cells[i].cap & CAP_OWNS_OBJ)) var_release(&cells[i]);
        cells[i].len = 0;
        cells[i].v.u64 = 0;
    }
}

uint8_t* copy_srow(MemCtx* ctx, const uint8_t* row) {
    const uint32_t size = srow_size(row);
    auto* copy = static_cast<uint8_t*>(mc_alloc(ctx, size));
    std::memcpy(copy, row, size);
    return copy;
}

// Takes the pointer by reference and nulls it, so callers may free repeatedly or before any copy
// was made.
void free_srow_copy(uint8_t*& copy) {
    if (copy) mc_free_owned(copy);
    copy = nullptr;
}

// The cells are allocated on the first call for that call's n, so later calls and release must
// pass the same n. The returned row is the packer's own buffer and holds only until the next pack
// or release.
const uint8_t* RowPacker::pack(Eval* const* exprs, int32_t n, char* state) {
    if (!cells) cells = static_cast<ZVVar*>(mc_alloc0(curr_mem(), static_cast<uint32_t>(n) * sizeof(ZVVar)));
    for (int32_t i = 0; i < n; ++i) compute_expr(exprs[i], &cells[i], state);
    uint32_t len = cap;
    // make_srow gets the buffer with its capacity in len; a result other than buf is a new block,
    // which the packer takes over.
    uint8_t* row = make_srow(cells, n, buf, &len);
    if (row != buf) {
        // A longer row than any before: its block becomes the buffer.
        if (buf) mc_free_owned(buf);
        buf = row;
        cap = len;
    }
    return row;
}

// Ends with an empty packer, so a second release does nothing and pack may start afresh.
void RowPacker::release(int32_t n) {
    if (cells) {
        for (int32_t i = 0; i < n; ++i) var_release(&cells[i]);
        mc_free_owned(cells);
    }
    if (buf) mc_free_owned(buf);
    *this = RowPacker{};
}

}  // namespace zv::exec
