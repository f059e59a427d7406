// Rows and pages of bitmap lets as bytes: making a leaf row, the (key,
// base) order, separators, formatting and locking pages.
#include "access/bitmap/bmp_int.h"
#include "access/store/store_blk.h"
#include "runtime/error.h"

namespace zv::access {

namespace {

// Moves every key offset of a row (header hdr, n fields) by d.
void shift_offsets(uint8_t* t, uint32_t hdr, uint32_t n, int d) {
    // Offsets carry a sign that must survive the move, so the distance is added to the magnitude:
    // with d = 8, 14 becomes 22 and -14 becomes -22. A zero offset points at no bytes and stays
    // zero.
    for (uint32_t i = 0; i < n; ++i) {
        int16_t o;
        std::memcpy(&o, t + hdr + 2 * i, 2);
        if (o == 0) continue;
        o = static_cast<int16_t>(o < 0 ? o - d : o + d);
        std::memcpy(t + hdr + 2 * i, &o, 2);
    }
}

// The key count of a keyed row: its key starts after the offsets.
uint32_t field_count(const uint8_t* t, uint32_t hdr) {
    // Needs a non-zero first offset, since zero would wrap the unsigned subtraction. With a header
    // of 10 and a first offset of 14, the count is (14 - 10) / 2 = 2.
    int16_t o0;
    std::memcpy(&o0, t + hdr, 2);
    return (static_cast<uint32_t>(o0 < 0 ? -o0 : o0) - hdr) / 2;
}

}  // namespace

void bmp_lrow_of_bt(const uint8_t* bt_row, std::vector<uint8_t>& out) {
    const uint32_t len = bt_tup_len(bt_row, BT_LROW_HDR);
    const uint32_t size = len + (BMP_LROW_HDR - BT_LROW_HDR);
    // The limit applies to the widened row, and is tested before out is touched.
    if (size > BMP_IROW_MAX) rk_throw(LV_ERROR, ERR_IDX_DATA);
    // The zero fill leaves the bitmap (bytes 8 to 15) empty. The first word keeps the full
    // position until stored_row splits it: position 200 gives base 192 and bit 8.
    out.assign(size, 0);
    std::memcpy(out.data(), bt_row, 8);
    const uint16_t l16 = static_cast<uint16_t>(size);
    std::memcpy(out.data() + 16, &l16, 2);
    std::memcpy(out.data() + BMP_LROW_HDR, bt_row + BT_LROW_HDR, len - BT_LROW_HDR);
    // The count is taken from bt_row because the offsets copied into out still refer to the
    // shorter header.
    if (!bt_keyless(out.data(), BMP_LROW_HDR))
        shift_offsets(out.data(), BMP_LROW_HDR, field_count(bt_row, BT_LROW_HDR), 8);
}

void make_bmp_lrow(const ZVVar* const* cells, int key_count, uint64_t pos, std::vector<uint8_t>& out) {
    std::vector<uint8_t> bt;
    make_bt_lrow(cells, key_count, pos, bt);
    bmp_lrow_of_bt(bt.data(), out);
}

// row is always in leaf layout while t follows hdr, so one leaf row can be compared with leaf rows
// and separators alike.
int bmp_cmp_keys(const KeyCmp& kc, const uint8_t* row, const uint8_t* t, uint32_t hdr) {
    for (int i = 0; i < kc.n; ++i) {
        uint32_t al = 0, bl = 0;
        const uint8_t* a = bt_field(row, BMP_LROW_HDR, kc.n, i, &al);
        const uint8_t* b = bt_field(t, hdr, kc.n, i, &bl);
        if (const int r = bt_cmp_vals(kc.fn[i], a, al, b, bl)) return r;
    }
    return 0;
}

// Having a key is compared before the base, so the leaf sentinel sorts below every keyed row
// although its base is all ones.
int bmp_cmp_row(const KeyCmp& kc, const uint8_t* row, const uint8_t* t, uint32_t hdr) {
    const bool rk = !bt_keyless(row, BMP_LROW_HDR), tk = !bt_keyless(t, hdr);
    if (rk != tk) return rk ? 1 : -1;
    if (rk)
        if (const int r = bmp_cmp_keys(kc, row, t, hdr)) return r;
    const uint64_t a = bmp_base(row), b = bmp_base(t);
    // Comparing instead of subtracting keeps the sign right for 64-bit bases.
    return (a > b) - (a < b);
}

std::vector<uint8_t> bmp_parent_row(const uint8_t* first, bool leaf, uint16_t child) {
    std::vector<uint8_t> out;
    if (!leaf) {
        out.assign(first, first + bt_tup_len(first, BMP_NLROW_HDR));
    } else {
        // The leaf row without its bitmap: base, child, then the bytes from
        // the length on, every offset six bytes back.
        const uint32_t len = bt_tup_len(first, BMP_LROW_HDR) - 6u;
        out.assign(len, 0);
        std::memcpy(out.data(), first, 8);
        const uint16_t l16 = static_cast<uint16_t>(len);
        std::memcpy(out.data() + 10, &l16, 2);
        std::memcpy(out.data() + BMP_NLROW_HDR, first + BMP_LROW_HDR, len - BMP_NLROW_HDR);
        if (!bt_keyless(out.data(), BMP_NLROW_HDR))
            shift_offsets(out.data(), BMP_NLROW_HDR, field_count(first, BMP_LROW_HDR), -6);
    }
    // Both branches need this: a copied non-leaf row still names its own child.
    const int16_t c = static_cast<int16_t>(child);
    std::memcpy(out.data() + 8, &c, 2);
    return out;
}

void bmp_nl_sentinel(uint8_t* out16, uint16_t child) {
    std::memset(out16, 0, 16);
    const int16_t c = static_cast<int16_t>(child);
    std::memcpy(out16 + 8, &c, 2);
    out16[10] = 16;
}

// Keeps slot 0 occupied by a keyless row, so an insert's search finds a row at or below any key
// and the new row goes in at slot 1 or later.
void bmp_put_leaf_sentinel(uint8_t* page) {
    uint8_t t[24] = {};
    std::memset(t, 0xFF, 8);
    t[16] = 24;
    bt_insert_at(page, 0, t, sizeof t);
}

void bmp_format_page(uint8_t* page, uint16_t kind) {
    bt_format_page(page, kind, BLK_NO_LINK);
    // Non-leaf pages stay empty here, as their sentinel needs a child number.
    if (kind == BMP_LEAF) bmp_put_leaf_sentinel(page);
}

void bmp_lock_page(BuffGuard& g, const Store* s, uint32_t blk, int mode) {
    // Block numbers may come from child or link fields on a page, so the range is tested before
    // the lock and the page kind after it.
    if (blk >= s->blk_num) bmp_damaged(s, blk);
    lock_store_page(g, s, blk, mode);
    if (!g.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    if (!bmp_kind_ok(blk_get16(g.page(), BLK_KIND))) bmp_damaged(s, blk);
}

}  // namespace zv::access
