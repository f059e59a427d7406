// The redo records of bitmap let pages: their builders and the replay
// functions recovery dispatches on. Bodies (host byte order, offsets from
// the record's start, after the 8-byte header whose sequence is the change
// number the page carries afterwards):
//
//   71 first leaf  8 u32 store, 12 u32 block                              16
//   72 new root    8 u32 store, 12 u32 page kind, 16 u16 new root,
//                  18 u16 old root, 20 u16 S, 22 the separator (S bytes)  22 + S
//   73 set bit     8 u32 store, 12 u16 block, 14 u16 slot, 16 u16 bit,
//                  18 two zero bytes                                      20
//   74 clear bit   as 73                                                  20
//
// A new row is the B-tree's record 49, the pages of a split its record 51;
// a split's records stand in one log group. No record has an undo: a bit
// set by a rolled-back change stays and names a row no snapshot sees.
// Records 71 and 72 rebuild their page and always apply; 73 and 74 apply
// when newer than the page.
#include "access/bitmap/bmp_int.h"
#include "access/store/store_lsn.h"
#include "runtime/byte_at.h"
#include "txn/log/xlog_type.h"

namespace zv::access {

namespace {

using byte_at::get;
using byte_at::put;

int redo_init(const uint8_t* rec, uint32_t len) { return redo_first_leaf(rec, len, bmp_format_page, BMP_LEAF); }

int redo_root(const uint8_t* rec, uint32_t len) {
    if (len < 22) return 0;
    const uint32_t kind = get<uint32_t>(rec, 12);
    const uint32_t sl = get<uint16_t>(rec, 20);
    if (len != 22 + sl || (kind != BMP_NL_LEAF && kind != BMP_NL) || sl < BMP_NLROW_HDR) return 0;
    const uint16_t blk = get<uint16_t>(rec, 16);
    ReplayBlock r(get<uint32_t>(rec, 8), blk, true);
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    follow_store_lsn(r.s, seq);
    bt_format_page(r.page(), static_cast<uint16_t>(kind), BLK_NO_LINK);
    uint8_t t0[16];
    bmp_nl_sentinel(t0, get<uint16_t>(rec, 18));
    if (!bt_insert_at(r.page(), 0, t0, sizeof t0) || !bt_insert_at(r.page(), 1, rec + 22, sl)) return 0;
    r.done(seq);
    set_replayed_root(r.s, blk);
    return 1;
}

int redo_bit(const uint8_t* rec, uint32_t len, bool set) {
    if (len != 20) return 0;
    const uint32_t bit = get<uint16_t>(rec, 16);
    if (bit > 63) return 0;
    ReplayBlock r(get<uint32_t>(rec, 8), get<uint16_t>(rec, 12));
    if (!r.live) return r.ok;
    const uint32_t seq = xlog_rec_seq(rec);
    if (blk_get16(r.page(), BLK_KIND) != BMP_LEAF || !r.newer(seq)) return 1;
    const uint32_t slot = get<uint16_t>(rec, 14);
    if (slot < blk_slot_count(r.page())) {
        uint8_t* t = r.page() + (blk_slot(r.page(), slot) & SLOT_OFF_MASK);
        const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        uint8_t& b = t[8 + bit / 8];
        b = static_cast<uint8_t>(set ? b | mask : b & ~mask);
    }
    r.done(seq);
    return 1;
}

int redo_set_bit(const uint8_t* rec, uint32_t len) { return redo_bit(rec, len, true); }
int redo_clear_bit(const uint8_t* rec, uint32_t len) { return redo_bit(rec, len, false); }

}  // namespace

std::vector<uint8_t> make_bmp_init_x(uint32_t c, uint32_t store, uint32_t blk) {
    std::vector<uint8_t> r = new_store_rec(X_BMP_INIT, c, 16, store);
    put(r.data(), 12, blk);
    return r;
}

std::vector<uint8_t> make_bmp_root_x(uint32_t c, uint32_t store, uint16_t kind, uint16_t root, uint16_t old_root,
                                     const std::vector<uint8_t>& sep) {
    std::vector<uint8_t> r = new_store_rec(X_BMP_ROOT, c, static_cast<uint32_t>(22 + sep.size()), store);
    put(r.data(), 12, uint32_t{kind});
    put(r.data(), 16, root);
    put(r.data(), 18, old_root);
    put(r.data(), 20, static_cast<uint16_t>(sep.size()));
    std::memcpy(r.data() + 22, sep.data(), sep.size());
    return r;
}

std::vector<uint8_t> make_bmp_bit_x(bool set, uint32_t c, uint32_t store, uint16_t blk, uint16_t slot, uint16_t bit) {
    std::vector<uint8_t> r = new_store_rec(set ? X_BMP_SET_BIT : X_BMP_CLEAR_BIT, c, 20, store);
    put(r.data(), 12, blk);
    put(r.data(), 14, slot);
    put(r.data(), 16, bit);
    return r;
}

void init_bitmap_xlog() {
    register_xlog_type(X_BMP_INIT, "bitmap let init", redo_init);
    register_xlog_type(X_BMP_ROOT, "bitmap new root", redo_root);
    register_xlog_type(X_BMP_SET_BIT, "bitmap bit set", redo_set_bit);
    register_xlog_type(X_BMP_CLEAR_BIT, "bitmap bit clear", redo_clear_bit);
}

}  // namespace zv::access
