// Internal to the bitmap let code: rows and pages as bytes, the (key,
// base) order, page locks and the record builders.
#pragma once

#include <cstring>
#include <vector>

#include "access/bitmap/bitmap.h"
#include "access/btree/bt_int.h"
#include "access/table/table.h"

namespace zv::access {

inline bool bmp_kind_ok(uint16_t kind) { return kind >= BMP_LEAF && kind <= BMP_NL; }
// Header size of a page's rows: the leaf's or the non-leaf's.
inline uint32_t bmp_hdr(const uint8_t* page) {
    return blk_get16(page, BLK_KIND) == BMP_LEAF ? BMP_LROW_HDR : BMP_NLROW_HDR;
}
inline uint64_t bmp_base(const uint8_t* t) {
    uint64_t v;
    std::memcpy(&v, t, 8);
    return v;
}
inline int16_t bmp_nl_child(const uint8_t* t) {
    int16_t v;
    std::memcpy(&v, t + 8, 2);
    return v;
}

// A leaf row (row) against a row of either layout (t, header hdr): by key,
// a keyless row lower than every keyed one, then by base.
int bmp_cmp_row(const KeyCmp& kc, const uint8_t* row, const uint8_t* t, uint32_t hdr);
// Only the keys (both keyed).
int bmp_cmp_keys(const KeyCmp& kc, const uint8_t* row, const uint8_t* t, uint32_t hdr);

// The separator pointing to child made from the child's first row (leaf
// layout when leaf, else a non-leaf row whose child is replaced).
std::vector<uint8_t> bmp_parent_row(const uint8_t* first, bool leaf, uint16_t child);
// The 16-byte keyless non-leaf row pointing to child.
void bmp_nl_sentinel(uint8_t* out16, uint16_t child);
// Formats a page of kind (no right sibling) and, for a leaf, puts the
// sentinel in slot 0.
void bmp_format_page(uint8_t* page, uint16_t kind);
void bmp_put_leaf_sentinel(uint8_t* page);

// The descriptor of a let from its first leaf row: u32 gstore, u16
// length, the offsets and the key; 8 bytes for the keyless sentinel.
std::vector<uint8_t> make_bmplet(const uint8_t* first, uint32_t gstore, int key_count);

// Locks block blk of the let in mode into g, checking it is a bitmap page.
void bmp_lock_page(BuffGuard& g, const Store* s, uint32_t blk, int mode);
[[noreturn]] inline void bmp_damaged(const Store* s, uint32_t blk) { bt_damaged(s, blk); }

// A clear queued by a delete, in the transaction's memory until its
// commit: the row (B-tree leaf form, position and key) follows. The Index
// head is a copy: the table's array of heads is renewed as indexes come
// and go, while what it points at lives as long as the index.
struct BmpDelayClr {
    Index idx;
    int32_t parti;
    uint32_t len;
};
// The commit callback of a delete (bmp_clear.cpp).
void delay_clear_bmpidx(void* rec);

// Record builders (bmp_xlog.cpp).
std::vector<uint8_t> make_bmp_init_x(uint32_t c, uint32_t store, uint32_t blk);
std::vector<uint8_t> make_bmp_root_x(uint32_t c, uint32_t store, uint16_t kind, uint16_t root, uint16_t old_root,
                                     const std::vector<uint8_t>& sep);
std::vector<uint8_t> make_bmp_bit_x(bool set, uint32_t c, uint32_t store, uint16_t blk, uint16_t slot, uint16_t bit);

}  // namespace zv::access
