// Reading full-text lets: the postings of a word (and of the words that
// begin with it), row counts, the first word of a let and the let's own
// check. Searches hold the store lock S only until the root is pinned and
// one page at a time below it; a walk along the leaf chain reads the next
// page's number before it lets the page go, so rows a concurrent split
// moves right are met further along.
#include <string>

#include "access/fulltext/ft_int.h"
#include "access/store/store_lsn.h"
#include "runtime/error.h"

namespace zv::access {

namespace {

bool pin_root(Store* s, BuffGuard& g) {
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true, true);
    if (s->root_blk_no < 0) return false;
    ft_lock_page(g, s, static_cast<uint32_t>(s->root_blk_no), BUF_LOCK_S);
    return true;
}

bool next_leaf(const Store* s, BuffGuard& g) {
    const uint16_t next = blk_get16(g.page(), BLK_LINK);
    if (static_cast<int16_t>(next) < 1) return false;
    ft_lock_page(g, s, next, BUF_LOCK_S);
    return true;
}

}  // namespace

void ftlet_get_rowposs(Store* s, const char* word_in, int32_t len, std::vector<FtPosting>& out) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    if (len < 1) return;
    const std::string_view word(word_in, static_cast<size_t>(len));
    BuffGuard g;
    if (!pin_root(s, g)) return;
    // Down to the leaf where the word's rows can start: in each page the
    // last row whose word lies strictly below it.
    uint32_t blk = static_cast<uint32_t>(s->root_blk_no);
    uint32_t slot;
    for (;;) {
        const uint8_t* page = g.page();
        const bool leaf = blk_get16(page, BLK_KIND) == FT_LEAF;
        slot = bt_last_where(page, [&](const uint8_t* t) { return ft_row_word(t, leaf) < word; });
        if (leaf) break;
        if (blk_slot_count(page) == 0) ft_damaged(s, blk);
        blk = static_cast<uint32_t>(ft_nl_child(bt_tup(page, slot)));
        ft_lock_page(g, s, blk, BUF_LOCK_S);
    }
    do {
        const uint8_t* page = g.page();
        for (; slot < blk_slot_count(page); ++slot) {
            const uint8_t* t = bt_tup(page, slot);
            const std::string_view w = ft_word(t);
            if (w < word) continue;
            if (w.substr(0, word.size()) != word) return;
            for (uint32_t i = 0; i < ft_items(t); ++i) out.push_back({ft_item_pos(t, i), ft_item_print(t, i)});
        }
        slot = 0;
    } while (next_leaf(s, g));
}

uint32_t ftlet_get_irow_num(Store* s) {
    uint32_t n = 0;
    BuffGuard g;
    {
        TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true);
        if (s->root_blk_no < 0) return 0;
        ft_lock_page(g, s, 0, BUF_LOCK_S);
    }
    do n += blk_slot_count(g.page());
    while (next_leaf(s, g));
    return n;
}

std::string ftlet_first_word(Store* s) {
    if (!s) rk_throw(LV_ERROR, ERR_STORE_CREATE);
    const auto read = [&] {
        BuffGuard g;
        ft_lock_page(g, s, 0, BUF_LOCK_S);
        if (blk_slot_count(g.page()) == 0) return std::string();
        return std::string(ft_word(bt_tup(g.page(), 0)));
    };
    {
        TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true);
        if (s->root_blk_no >= 0) return read();
    }
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_X, -1, true);
    if (s->root_blk_no < 0) ftlet_init_root_page(s);
    return read();
}

namespace {

struct Checker {
    Store* s;
    std::string fault;
    int leaf_depth = -1;

    bool fail(uint32_t blk, const char* what) {
        if (fault.empty()) fault = "block " + std::to_string(blk) + ": " + what;
        return false;
    }
    // Checks the subtree of blk, whose rows are at least (low_word, low_pos).
    bool page(uint32_t blk, int depth, const std::string& low_word, uint64_t low_pos) {
        BuffGuard g;
        ft_lock_page(g, s, blk, BUF_LOCK_S);
        const uint8_t* p = g.page();
        const bool leaf = blk_get16(p, BLK_KIND) == FT_LEAF;
        const uint32_t n = blk_slot_count(p);
        uint32_t used = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t off = blk_slot(p, i) & SLOT_OFF_MASK;
            if (off < BLK_HDR_SIZE || off + FT_NLROW_HDR > blk_size()) return fail(blk, "slot out of the page");
            const uint8_t* t = p + off;
            if (off + ft_row_len(t, leaf) > blk_size()) return fail(blk, "row out of the page");
            used += ft_row_len(t, leaf) + 4u;
            if (leaf) {
                const std::vector<FtPosting> items = ft_row_items(t);
                for (size_t k = 1; k < items.size(); ++k)
                    if (items[k - 1].pos >= items[k].pos) return fail(blk, "items out of order");
                if (items.empty() && !(blk == 0 && i == 0)) return fail(blk, "a row without items");
            }
            if (i > 0) {
                const uint8_t* q = bt_tup(p, i - 1);
                if (ft_cmp(ft_row_word(q, leaf), ft_row_pos(q, leaf), t, leaf) >= 0)
                    return fail(blk, "rows out of order");
            }
            if (i == 0 && ft_row_word(t, leaf).size() && ft_cmp(low_word, low_pos, t, leaf) > 0)
                return fail(blk, "row below its parent's");
        }
        if (used + blk_free_bytes(p) + BLK_HDR_SIZE > blk_size()) return fail(blk, "free bytes inconsistent");
        if (leaf) {
            if (leaf_depth < 0) leaf_depth = depth;
            return leaf_depth == depth || fail(blk, "leaves at different depths");
        }
        std::vector<std::vector<uint8_t>> rows;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* t = bt_tup(p, i);
            rows.emplace_back(t, t + ft_nlrow_len(t));
        }
        g.release();
        for (const std::vector<uint8_t>& r : rows)
            if (!page(static_cast<uint32_t>(ft_nl_child(r.data())), depth + 1, std::string(ft_nl_word(r.data())),
                      ft_nl_pos(r.data())))
                return false;
        return true;
    }
};

}  // namespace

std::string ftlet_check(Store* s) {
    TransLockGuard sl(store_lock_id(s->store_no), LOCK_S, -1, true);
    if (s->root_blk_no < 0) return "";
    Checker c{s, {}};
    if (!c.page(static_cast<uint32_t>(s->root_blk_no), 0, "", 0)) return c.fault;
    // The leaf chain from block 0: rows rise across pages, and a word's
    // items rise across its rows.
    BuffGuard g;
    ft_lock_page(g, s, 0, BUF_LOCK_S);
    std::string last_word;
    uint64_t last_pos = 0;
    bool any = false;
    do {
        const uint8_t* p = g.page();
        if (blk_get16(p, BLK_KIND) != FT_LEAF) return "the leaf chain reaches a non-leaf page";
        for (uint32_t i = 0; i < blk_slot_count(p); ++i) {
            const uint8_t* t = bt_tup(p, i);
            const std::string_view w = ft_word(t);
            if (ft_items(t) == 0) continue;
            if (any && (w < last_word || (w == last_word && ft_item_pos(t, 0) <= last_pos)))
                return "leaf rows out of order across pages";
            last_word = std::string(w);
            last_pos = ft_item_pos(t, ft_items(t) - 1);
            any = true;
        }
    } while (next_leaf(s, g));
    return "";
}

}  // namespace zv::access
