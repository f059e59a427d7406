#include "access/btree/bt_row_split.h"

#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "access/store/store_split.h"
#include "runtime/error.h"

namespace zv::access {

namespace {

// The cut point of a page that takes a row at slot: rows before it stay,
// the rest move. A row that goes past the middle is cut at: the page keeps
// what lies before it, full, and the next rows go to the new page.
uint32_t cut_point(const RowSplitKind& kind, const uint8_t* page, uint32_t slot) {
    const uint32_t half = (blk_size() - BLK_HDR_SIZE) / 2;
    const uint32_t n = blk_slot_count(page);
    uint32_t sum = 0;
    uint32_t k = 0;
    for (; k < n; ++k) {
        sum += kind.row_len(page, bt_tup(page, k)) + 4u;
        if (sum >= half) break;
    }
    if (k == 0) k = 1;
    if (slot > k) return slot;
    // The new page takes at least the last row.
    return k < n ? k : n > 1 ? n - 1 : n;
}

// Keeps rows 0 to kept - 1 of page, its right sibling becoming next.
void keep_first(const RowSplitKind& kind, uint8_t* page, uint32_t kept, uint16_t next) {
    std::vector<uint8_t> old(page, page + blk_size());
    bt_format_page(page, blk_get16(old.data(), BLK_KIND), next);
    for (uint32_t i = 0; i < kept && i < blk_slot_count(old.data()); ++i) {
        const uint8_t* t = bt_tup(old.data(), i);
        bt_insert_at(page, i, t, kind.row_len(old.data(), t));
    }
}

}  // namespace

int split_row_page(Store* s, SplitWork& w, VStack& path, BuffGuard& leaf_g, uint16_t p, uint32_t slot,
                   std::vector<uint8_t> row, const RowSplitKind& kind) {
    const uint32_t sno = s->store_no;
    uint8_t* P = w.adopt(leaf_g);
    for (;;) {
        const uint32_t c = bump_store_lsn(s);
        const uint16_t page_kind = blk_get16(P, BLK_KIND);
        const bool leaf = page_kind == kind.leaf_kind;
        const uint16_t n_blk = bt_take_block(s);
        uint8_t* N = w.hold_new(s, n_blk);
        bt_format_page(N, page_kind, blk_get16(P, BLK_LINK));
        const uint32_t k = cut_point(kind, P, slot);
        const uint32_t count = blk_slot_count(P);
        for (uint32_t i = k; i < count; ++i) {
            const uint8_t* t = bt_tup(P, i);
            if (!bt_insert_at(N, i - k, t, kind.row_len(P, t))) bt_damaged(s, p);
        }
        keep_first(kind, P, k, n_blk);
        uint8_t* into = slot < k ? P : N;
        const uint32_t into_slot = slot < k ? slot : slot - k;
        if (!bt_insert_at(into, into_slot, row.data(), static_cast<uint32_t>(row.size())))
            rk_throw(LV_ERROR, ERR_ROW_SIZE, static_cast<int>(row.size()), static_cast<int>(blk_free_bytes(into)));
        blk_put32(P, BLK_STAMP, c);
        blk_put32(N, BLK_STAMP, c);
        w.recs.push_back(make_btlet_split1_x(c, sno, p, P));
        w.recs.push_back(make_btlet_split1_x(c, sno, n_blk, N));
        if (blk_slot_count(N) == 0) bt_damaged(s, n_blk);
        std::vector<uint8_t> sep = kind.parent_row(bt_tup(N, 0), leaf, n_blk);
        const int r = bt_push_sep(s, w, path, *kind.climb, leaf, c, sep, P, p, slot);
        if (r != BT_SEP_CLIMBS) return r;
        row = std::move(sep);
    }
}

}  // namespace zv::access
