// Rows and pages of full-text lets as bytes: making and reading leaf rows,
// separators, formatting, rewriting and locking pages.
#include "access/fulltext/ft_int.h"
#include "access/store/store_blk.h"
#include "runtime/error.h"
#include "runtime/zv_assert.h"

namespace zv::access {

// Turns full-text rows and pages into bytes and back. A leaf row is a two-byte head, the word,
// then items of position and print; the head holds the item count in its low six bits, so a 3-byte
// word with 2 items gives 3 << 6 | 2 = 194. ft_parent_row derives the row a parent keeps for a
// child from the child's first row. ft_replace_at rebuilds a page from copies of its rows, and
// ft_lock_page tests the block number before locking and the page kind after.
std::vector<uint8_t> ft_make_lrow(std::string_view word, const std::vector<FtPosting>& items) {
    ZV_ASSERT(word.size() <= static_cast<size_t>(FT_WORD_MAX) && items.size() <= static_cast<size_t>(FT_ITEMS_MAX));
    std::vector<uint8_t> r(2 + word.size() + FT_ITEM * items.size(), 0);
    const uint16_t head = static_cast<uint16_t>(word.size() << 6 | items.size());
    std::memcpy(r.data(), &head, 2);
    std::memcpy(r.data() + 2, word.data(), word.size());
    for (size_t i = 0; i < items.size(); ++i) {
        uint8_t* it = r.data() + 2 + word.size() + FT_ITEM * i;
        std::memcpy(it, &items[i].pos, 8);
        std::memcpy(it + 8, &items[i].print, 8);
    }
    return r;
}

std::vector<FtPosting> ft_row_items(const uint8_t* t) {
    std::vector<FtPosting> v(ft_items(t));
    for (uint32_t i = 0; i < v.size(); ++i) v[i] = {ft_item_pos(t, i), ft_item_print(t, i)};
    return v;
}

std::vector<uint64_t> ft_positions(const std::vector<FtPosting>& ps) {
    std::vector<uint64_t> out(ps.size());
    for (size_t i = 0; i < ps.size(); ++i) out[i] = ps[i].pos;
    return out;
}

// A leaf row is converted to the inner layout (position at 0, child at 8, word length at 10); an
// inner row is copied whole and only its child number changes.
std::vector<uint8_t> ft_parent_row(const uint8_t* first, bool leaf, uint16_t child) {
    std::vector<uint8_t> out;
    if (leaf) {
        const std::string_view w = ft_word(first);
        out.assign(FT_NLROW_HDR + w.size(), 0);
        const uint64_t pos = ft_row_pos(first, true);
        std::memcpy(out.data(), &pos, 8);
        const uint16_t l = static_cast<uint16_t>(w.size());
        std::memcpy(out.data() + 10, &l, 2);
        std::memcpy(out.data() + FT_NLROW_HDR, w.data(), w.size());
    } else {
        out.assign(first, first + ft_nlrow_len(first));
    }
    const int16_t c = static_cast<int16_t>(child);
    std::memcpy(out.data() + 8, &c, 2);
    return out;
}

void ft_nl_sentinel(uint8_t* out16, uint16_t child) {
    std::memset(out16, 0, 16);
    const int16_t c = static_cast<int16_t>(child);
    std::memcpy(out16 + 8, &c, 2);
}

void ft_format_page(uint8_t* page, uint16_t kind) {
    bt_format_page(page, kind, BLK_NO_LINK);
    if (kind == FT_LEAF) {
        // Zero bytes read as an empty word without items, a row ftlet_check accepts only in slot 0
        // of block 0.
        const uint8_t t[FT_LEAF_SENTINEL] = {};
        bt_insert_at(page, 0, t, sizeof t);
    }
}

bool ft_replace_at(uint8_t* page, uint32_t slot, const std::vector<uint8_t>& row) {
    const bool leaf = blk_get16(page, BLK_KIND) == FT_LEAF;
    const uint32_t n = blk_slot_count(page);
    std::vector<std::vector<uint8_t>> rows;
    rows.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* t = bt_tup(page, i);
        rows.emplace_back(t, t + ft_row_len(t, leaf));
    }
    // An empty row deletes the slot; a slot past the last row leaves the rows as they are.
    if (slot < n) {
        if (row.empty()) rows.erase(rows.begin() + slot);
        else rows[slot] = row;
    }
    uint32_t need = 0;
    for (const auto& r : rows) need += static_cast<uint32_t>(r.size()) + 4;
    // Tested before the page is reformatted, so on false the old rows are still in place.
    if (need > blk_size() - BLK_HDR_SIZE) return false;
    const uint32_t stamp = blk_get32(page, BLK_STAMP);
    bt_format_page(page, blk_get16(page, BLK_KIND), blk_get16(page, BLK_LINK));
    for (uint32_t i = 0; i < rows.size(); ++i) bt_insert_at(page, i, rows[i].data(), static_cast<uint32_t>(rows[i].size()));
    blk_put32(page, BLK_STAMP, stamp);
    return true;
}

void ft_lock_page(BuffGuard& g, const Store* s, uint32_t blk, int mode) {
    // The number may come straight from a link or child field in another page.
    if (blk >= s->blk_num) ft_damaged(s, blk);
    lock_store_page(g, s, blk, mode);
    if (!g.b) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    if (!ft_kind_ok(blk_get16(g.page(), BLK_KIND))) ft_damaged(s, blk);
}

}  // namespace zv::access
