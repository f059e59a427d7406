// Changes of bitmap let pages: formatting an empty let, setting a bit (in
// place, or in a new row, with page splits) and clearing one. As in the
// B-tree let (bt_page.cpp), an insert descends holding one page at a time
// and a split holds every page it changes X, logs its records as one group
// ahead of the images of those pages, and only then releases them, so that
// a crash leaves it whole or not at all; should anything raise before the
// group is placed, the pages get their images back. A split writes the
// page it cuts as a whole new page (record 51) rather than as a cut
// (record 50), whose replay reads tuple lengths with the B-tree's layout.
#include <deque>
#include <memory>

#include "access/bitmap/bmp_int.h"
#include "access/btree/bt_row_split.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "access/store/store_split.h"
#include "runtime/error.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"

namespace zv::access {

namespace {

// Block 0, the root of an empty let (see btlet_init_root_page).
uint16_t take_first_block(Store* s) {
    if (s->blk_num < 1) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    set_store_hot(s, 0);
    save_store_ctl(s, true);
    return 0;
}

// A row's length on its page.
uint32_t bmp_row_len_on(const uint8_t* page, const uint8_t* t) { return bt_tup_len(t, bmp_hdr(page)); }

// A bitmap root's first row: the sentinel leading to the old root.
std::vector<uint8_t> fill_bmp_root(uint8_t* R, uint32_t store, uint16_t r, uint16_t child, bool leaf,
                                   const std::vector<uint8_t>& sep, uint32_t c) {
    const uint16_t r_kind = leaf ? BMP_NL_LEAF : BMP_NL;
    bt_format_page(R, r_kind, BLK_NO_LINK);
    uint8_t t0[16];
    bmp_nl_sentinel(t0, child);
    bt_insert_at(R, 0, t0, sizeof t0);
    bt_insert_at(R, 1, sep.data(), static_cast<uint32_t>(sep.size()));
    return make_bmp_root_x(c, store, r_kind, r, child, sep);
}

const SepClimb BMP_CLIMB{bmp_lock_page, fill_bmp_root, true};
const RowSplitKind BMP_SPLIT{bmp_row_len_on, bmp_parent_row, BMP_LEAF, &BMP_CLIMB};

void push_path(VStack& path, int page, int slot) {
    if (path.count + 2 > 80) rk_throw(LV_ERROR, ERR_IDX_DAMAGE, "descent deeper than 39 levels");
    path.v[path.count++] = page;
    path.v[path.count++] = slot;
}

// The descent of an insert: the leaf the row belongs to, held X in g, and
// the path; in each page the last row not above the row.
void find_insert_page(Store* s, const uint8_t* row, const KeyCmp& kc, VStack& path, BuffGuard& g) {
    path.count = 0;
    push_path(path, -1, -1);
    uint32_t blk = static_cast<uint32_t>(s->root_blk_no);
    // Writers are kept out by the store lock: pages do not change between
    // the S and X holds.
    bmp_lock_page(g, s, blk, BUF_LOCK_S);
    if (blk_get16(g.page(), BLK_KIND) == BMP_LEAF) bmp_lock_page(g, s, blk, BUF_LOCK_X);
    for (;;) {
        const uint8_t* page = g.page();
        const uint16_t kind = blk_get16(page, BLK_KIND);
        const uint32_t hdr = bmp_hdr(page);
        const uint32_t lo =
            bt_last_where(page, [&](const uint8_t* t) { return bmp_cmp_row(kc, row, t, hdr) >= 0; });
        push_path(path, static_cast<int>(blk), static_cast<int>(lo));
        if (kind == BMP_LEAF) return;
        if (blk_slot_count(page) == 0) bmp_damaged(s, blk);
        blk = static_cast<uint32_t>(bmp_nl_child(bt_tup(page, lo)));
        bmp_lock_page(g, s, blk, kind == BMP_NL ? BUF_LOCK_S : BUF_LOCK_X);
        if ((kind == BMP_NL) == (blk_get16(g.page(), BLK_KIND) == BMP_LEAF)) bmp_damaged(s, blk);
    }
}

uint64_t insert_room(uint32_t levels) {
    const uint64_t level = 2 * blk_size() + 3 * (BMP_IROW_MAX + 64) + 1024;
    return blk_change_room(4 + 2 * levels, (levels + 1) * level + 2048, 6 + 5 * levels);
}

void log_insert(BuffGuard& g, Store* s, uint16_t blk, uint32_t slot, const std::vector<uint8_t>& row) {
    const uint32_t c = bump_store_lsn(s);
    if (!bt_insert_at(g.page(), slot, row.data(), static_cast<uint32_t>(row.size()))) bmp_damaged(s, blk);
    blk_put32(g.page(), BLK_STAMP, c);
    const std::vector<uint8_t> rec = make_btlet_insert_x(c, s->store_no, blk, static_cast<uint16_t>(slot),
                                                         row.data(), static_cast<uint32_t>(row.size()));
    reg_buff_redo(g.b, rec.data(), static_cast<uint16_t>(rec.size()));
}

// Sets (or clears) bit of the row at slot of the leaf held X in g, logged;
// nothing when the bit already is so.
void change_bit(BuffGuard& g, Store* s, uint16_t blk, uint32_t slot, uint32_t bit, bool set) {
    uint8_t* t = g.page() + (blk_slot(g.page(), slot) & SLOT_OFF_MASK);
    uint8_t& byte = t[8 + bit / 8];
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (((byte & mask) != 0) == set) return;
    const uint32_t c = bump_store_lsn(s);
    byte = static_cast<uint8_t>(set ? byte | mask : byte & ~mask);
    blk_put32(g.page(), BLK_STAMP, c);
    const std::vector<uint8_t> rec =
        make_bmp_bit_x(set, c, s->store_no, blk, static_cast<uint16_t>(slot), static_cast<uint16_t>(bit));
    reg_buff_redo(g.b, rec.data(), static_cast<uint16_t>(rec.size()));
}

// The row turned to its stored form: base and bit from the position in
// its first word.
std::vector<uint8_t> stored_row(const uint8_t* row, uint32_t* bit) {
    std::vector<uint8_t> r(row, row + bt_tup_len(row, BMP_LROW_HDR));
    const uint64_t pos = bmp_base(row);
    const uint64_t base = pos & ~uint64_t{63};
    *bit = static_cast<uint32_t>(pos & 63);
    std::memcpy(r.data(), &base, 8);
    std::memset(r.data() + 8, 0, 8);
    r[8 + *bit / 8] = static_cast<uint8_t>(1u << (*bit % 8));
    return r;
}

bool same_row(const KeyCmp& kc, const uint8_t* row, const uint8_t* t) {
    return !bt_keyless(t, BMP_LROW_HDR) && bmp_base(t) == bmp_base(row) &&
           bmp_cmp_keys(kc, row, t, BMP_LROW_HDR) == 0;
}

}  // namespace

void bmplet_init_root_page(Store* s) {
    const uint16_t blk = take_first_block(s);
    BuffGuard g;
    bt_lock_fresh(g, s, blk);
    const uint32_t c = bump_store_lsn(s);
    bmp_format_page(g.page(), BMP_LEAF);
    blk_put32(g.page(), BLK_STAMP, c);
    const std::vector<uint8_t> rec = make_bmp_init_x(c, s->store_no, blk);
    reg_buff_rebuild(g.b, rec.data(), static_cast<uint16_t>(rec.size()));
    g.release();
    set_store_root(s, blk);
    save_store_ctl(s, true);
}

int bmplet_insert(Store* s, const uint8_t* row_in, const uint8_t* key_types, uint8_t key_count) {
    uint32_t bit = 0;
    const std::vector<uint8_t> row = stored_row(row_in, &bit);
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (store_state(s) != STA_PRIMARY) return BT_NOT_PRIMARY;
    const KeyCmp kc(key_types, key_count);
    for (uint32_t levels = 0;;) {
        XlogRoom room(insert_room(levels), true);
        BuffGuard g;
        if (s->root_blk_no < 0) {
            bmplet_init_root_page(s);
            const uint16_t root = static_cast<uint16_t>(s->root_blk_no);
            bmp_lock_page(g, s, root, BUF_LOCK_X);
            log_insert(g, s, root, 1, row);
            return BT_OK;
        }
        VStack path;
        find_insert_page(s, row.data(), kc, path, g);
        path.count -= 2;
        const uint16_t leaf = static_cast<uint16_t>(path.v[path.count]);
        const uint32_t at = static_cast<uint32_t>(path.v[path.count + 1]);
        if (same_row(kc, row.data(), bt_tup(g.page(), at))) {
            change_bit(g, s, leaf, at, bit, true);
            return BT_OK;
        }
        if (blk_free_bytes(g.page()) > row.size() + 4u) {
            log_insert(g, s, leaf, at + 1, row);
            return BT_OK;
        }
        if (s->hot_blk_no >= s->blk_num - 10) return BT_FULL;
        const uint32_t height = static_cast<uint32_t>(path.count / 2);
        if (levels < height) {
            levels = height;
            continue;
        }
        run_split(s, [&](SplitWork& w) { return split_row_page(s, w, path, g, leaf, at + 1, row, BMP_SPLIT); });
        return BT_OK;
    }
}

int bmplet_clear_bit(Store* s, const uint8_t* row_in, const uint8_t* key_types, uint8_t key_count) {
    uint32_t bit = 0;
    const std::vector<uint8_t> row = stored_row(row_in, &bit);
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (store_state(s) != STA_PRIMARY) return BT_NOT_PRIMARY;
    if (s->root_blk_no < 0) return BT_OK;
    const KeyCmp kc(key_types, key_count);
    XlogRoom room(blk_change_room(1, 256, 1), true);
    BuffGuard g;
    VStack path;
    find_insert_page(s, row.data(), kc, path, g);
    path.count -= 2;
    const uint32_t at = static_cast<uint32_t>(path.v[path.count + 1]);
    if (same_row(kc, row.data(), bt_tup(g.page(), at)))
        change_bit(g, s, static_cast<uint16_t>(path.v[path.count]), at, bit, false);
    return BT_OK;
}

}  // namespace zv::access
