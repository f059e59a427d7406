// Changes of full-text let pages: formatting an empty let, adding a
// posting (to a row of its word, pushing that row's last item into a new
// row when the row is full, or as a new row, with page splits) and removing
// one. As in the bitmap let (bmp_page.cpp), an insert descends holding one
// page at a time and a split holds every page it changes X, logs its
// records as one group with the images of those pages, and only then
// releases them; should anything raise before the group is placed, the
// pages get their images back.
#include <algorithm>

#include "access/btree/bt_row_split.h"
#include "access/fulltext/ft_int.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "access/store/store_split.h"
#include "runtime/error.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_image.h"
#include "txn/log/xlog_type.h"

namespace zv::access {

namespace {

uint16_t take_first_block(Store* s) {
    if (s->blk_num < 1) rk_throw(LV_ERROR, ERR_DISK_SPACE);
    set_store_hot(s, 0);
    save_store_ctl(s, true);
    return 0;
}

// A row's length on its page.
uint32_t ft_row_len_on(const uint8_t* page, const uint8_t* t) {
    return ft_row_len(t, blk_get16(page, BLK_KIND) == FT_LEAF);
}

// A full-text root's first row: the sentinel leading to the old root.
std::vector<uint8_t> fill_ft_root(uint8_t* R, uint32_t store, uint16_t r, uint16_t child, bool,
                                  const std::vector<uint8_t>& sep, uint32_t c) {
    bt_format_page(R, FT_NL, 0);
    uint8_t t0[16];
    ft_nl_sentinel(t0, child);
    bt_insert_at(R, 0, t0, sizeof t0);
    bt_insert_at(R, 1, sep.data(), static_cast<uint32_t>(sep.size()));
    return make_ft_root_x(c, store, FT_NL, r, child, sep);
}

const SepClimb FT_CLIMB{ft_lock_page, fill_ft_root, true};
const RowSplitKind FT_SPLIT{ft_row_len_on, ft_parent_row, FT_LEAF, &FT_CLIMB};

void push_path(VStack& path, int page, int slot) {
    if (path.count + 2 > 80) rk_throw(LV_ERROR, ERR_IDX_DAMAGE, "descent deeper than 39 levels");
    path.v[path.count++] = page;
    path.v[path.count++] = slot;
}

// The descent of a change: the leaf (word, pos) belongs to, held X in g,
// and the path; in each page the last row not above (word, pos).
void find_insert_page(Store* s, std::string_view word, uint64_t pos, VStack& path, BuffGuard& g) {
    path.count = 0;
    push_path(path, -1, -1);
    uint32_t blk = static_cast<uint32_t>(s->root_blk_no);
    // Writers are kept out by the store lock: pages do not change between
    // the S and X holds.
    ft_lock_page(g, s, blk, BUF_LOCK_S);
    if (blk_get16(g.page(), BLK_KIND) == FT_LEAF) ft_lock_page(g, s, blk, BUF_LOCK_X);
    for (;;) {
        const uint8_t* page = g.page();
        const bool leaf = blk_get16(page, BLK_KIND) == FT_LEAF;
        const uint32_t lo = bt_last_where(page, [&](const uint8_t* t) { return ft_cmp(word, pos, t, leaf) >= 0; });
        push_path(path, static_cast<int>(blk), static_cast<int>(lo));
        if (leaf) return;
        if (blk_slot_count(page) == 0) ft_damaged(s, blk);
        blk = static_cast<uint32_t>(ft_nl_child(bt_tup(page, lo)));
        ft_lock_page(g, s, blk, BUF_LOCK_S);
        if (blk_get16(g.page(), BLK_KIND) == FT_LEAF) ft_lock_page(g, s, blk, BUF_LOCK_X);
    }
}

uint64_t insert_room(uint32_t levels) {
    const uint64_t level = 2 * blk_size() + 3 * (2 + FT_WORD_MAX + FT_ITEM * FT_ITEMS_MAX + 64) + 1024;
    return blk_change_room(4 + 2 * levels, (levels + 1) * level + 2048, 6 + 5 * levels);
}

void log_rec(BuffGuard& g, uint32_t c, const std::vector<uint8_t>& rec) {
    blk_put32(g.page(), BLK_STAMP, c);
    reg_buff_redo(g.b, rec.data(), static_cast<uint16_t>(rec.size()));
}

void log_new_row(BuffGuard& g, Store* s, uint16_t blk, uint32_t slot, const std::vector<uint8_t>& row) {
    const uint32_t c = bump_store_lsn(s);
    if (!bt_insert_at(g.page(), slot, row.data(), static_cast<uint32_t>(row.size()))) ft_damaged(s, blk);
    log_rec(g, c, make_ft_row_x(c, s->store_no, blk, static_cast<uint16_t>(slot), row));
}

// Rewrites the row at slot with items, logging record type with the item
// index i and the item.
void log_items(BuffGuard& g, Store* s, uint16_t blk, uint32_t slot, std::string_view word,
               const std::vector<FtPosting>& items, uint8_t type, size_t i, const FtPosting& item) {
    const uint32_t c = bump_store_lsn(s);
    const std::vector<uint8_t> row = items.empty() ? std::vector<uint8_t>{} : ft_make_lrow(word, items);
    if (!ft_replace_at(g.page(), slot, row)) ft_damaged(s, blk);
    log_rec(g, c, make_ft_item_x(type, c, s->store_no, blk, static_cast<uint16_t>(slot), static_cast<uint16_t>(i), item));
}

}  // namespace

void ftlet_init_root_page(Store* s) {
    const uint16_t blk = take_first_block(s);
    BuffGuard g;
    bt_lock_fresh(g, s, blk);
    const uint32_t c = bump_store_lsn(s);
    ft_format_page(g.page(), FT_LEAF);
    blk_put32(g.page(), BLK_STAMP, c);
    const std::vector<uint8_t> rec = make_ft_init_x(c, s->store_no, blk);
    reg_buff_rebuild(g.b, rec.data(), static_cast<uint16_t>(rec.size()));
    g.release();
    set_store_root(s, blk);
    save_store_ctl(s, true);
}

int ftlet_insert_item(Store* s, const char* word_in, int32_t len, uint64_t pos, uint64_t print) {
    if (len < 1 || len > FT_WORD_MAX) rk_throw(LV_ERROR, ERR_IDX_DATA);
    const std::string_view word(word_in, static_cast<size_t>(len));
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (store_state(s) != STA_PRIMARY) return BT_NOT_PRIMARY;
    for (uint32_t levels = 0;;) {
        XlogRoom room(insert_room(levels), true);
        BuffGuard g;
        if (s->root_blk_no < 0) {
            ftlet_init_root_page(s);
            const uint16_t root = static_cast<uint16_t>(s->root_blk_no);
            ft_lock_page(g, s, root, BUF_LOCK_X);
            log_new_row(g, s, root, 1, ft_make_lrow(word, {{pos, print}}));
            return BT_OK;
        }
        VStack path;
        find_insert_page(s, word, pos, path, g);
        const uint32_t height = static_cast<uint32_t>(path.count / 2);
        if (levels < height) {
            levels = height;
            continue;
        }
        path.count -= 2;
        const uint16_t leaf = static_cast<uint16_t>(path.v[path.count]);
        const uint32_t at = static_cast<uint32_t>(path.v[path.count + 1]);
        const uint8_t* page = g.page();
        const uint32_t n = blk_slot_count(page);
        const FtPosting posting{pos, print};
        FtPosting pending = posting;
        const uint32_t free = blk_free_bytes(page);
        const uint32_t new_row = 2 + static_cast<uint32_t>(len) + FT_ITEM;
        // The word's row that takes the posting: the one found, or the
        // next when the word's rows all start above pos (that row's first
        // item then falls, still above the rows before it in this leaf).
        // A leaf whose first rows lost their lowest items (or went) may
        // start above its separator: nothing in it is then below the
        // posting, which goes first.
        const int32_t below = n == 0 || ft_cmp(word, pos, bt_tup(page, at), true) < 0 ? -1 : static_cast<int32_t>(at);
        const auto word_at = [&](int32_t i) {
            return i >= 0 && static_cast<uint32_t>(i) < n && ft_word(bt_tup(page, static_cast<uint32_t>(i))) == word;
        };
        const int32_t target = word_at(below) ? below : word_at(below + 1) ? below + 1 : -1;
        uint32_t slot = static_cast<uint32_t>(below + 1);
        if (target >= 0) {
            slot = static_cast<uint32_t>(target) + 1;
            std::vector<FtPosting> items = ft_row_items(bt_tup(page, static_cast<uint32_t>(target)));
            const auto it = ft_item_at(items, pos);
            if (it != items.end() && it->pos == pos) return BT_OK;
            const size_t i = static_cast<size_t>(it - items.begin());
            if (items.size() < static_cast<size_t>(FT_ITEMS_MAX) && free > FT_ITEM + 4) {
                items.insert(it, posting);
                log_items(g, s, leaf, static_cast<uint32_t>(target), word, items, X_FT_APPEND_ITEM, i, posting);
                return BT_OK;
            }
            // A new row follows; when it cannot, nothing changes.
            if (free <= new_row + 4 && s->hot_blk_no >= s->blk_num - 10) return BT_FULL;
            if (it != items.end()) {
                items.insert(it, posting);
                pending = items.back();
                items.pop_back();
                log_items(g, s, leaf, static_cast<uint32_t>(target), word, items, X_FT_INSERT_ITEM, i, posting);
            }
        }
        const std::vector<uint8_t> row = ft_make_lrow(word, {pending});
        if (free > row.size() + 4u) {
            log_new_row(g, s, leaf, slot, row);
            return BT_OK;
        }
        if (s->hot_blk_no >= s->blk_num - 10) return BT_FULL;
        run_split(s, [&](SplitWork& w) { return split_row_page(s, w, path, g, leaf, slot, row, FT_SPLIT); });
        return BT_OK;
    }
}

int ftlet_delete_item(Store* s, const char* word_in, int32_t len, uint64_t pos) {
    if (len < 1 || len > FT_WORD_MAX) return BT_OK;
    const std::string_view word(word_in, static_cast<size_t>(len));
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (store_state(s) != STA_PRIMARY) return BT_NOT_PRIMARY;
    if (s->root_blk_no < 0) return BT_OK;
    XlogRoom room(blk_change_room(1, 256, 1), true);
    BuffGuard g;
    VStack path;
    find_insert_page(s, word, pos, path, g);
    path.count -= 2;
    const uint16_t leaf = static_cast<uint16_t>(path.v[path.count]);
    const uint32_t at = static_cast<uint32_t>(path.v[path.count + 1]);
    if (blk_slot_count(g.page()) == 0 || ft_word(bt_tup(g.page(), at)) != word) return BT_OK;
    std::vector<FtPosting> items = ft_row_items(bt_tup(g.page(), at));
    const auto it = ft_item_at(items, pos);
    if (it == items.end() || it->pos != pos) return BT_OK;
    const size_t i = static_cast<size_t>(it - items.begin());
    const FtPosting gone = *it;
    items.erase(it);
    log_items(g, s, leaf, at, word, items, X_FT_DEL_ITEM, i, gone);
    return BT_OK;
}

}  // namespace zv::access
