// Internal to the full-text let code: rows and pages as bytes, the (word,
// position) order, page locks and the record builders.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "access/btree/bt_int.h"
#include "access/fulltext/ftlet.h"

namespace zv::access {

constexpr uint32_t FT_ITEM = 16;
constexpr uint32_t FT_NLROW_HDR = 12;
constexpr uint32_t FT_LEAF_SENTINEL = 4;

inline bool ft_kind_ok(uint16_t kind) { return kind >= FT_LEAF && kind <= FT_NL_UP; }
inline uint16_t ft_head(const uint8_t* t) {
    uint16_t v;
    std::memcpy(&v, t, 2);
    return v;
}
inline uint32_t ft_items(const uint8_t* t) { return ft_head(t) & 0x3F; }
inline uint32_t ft_word_len(const uint8_t* t) { return ft_head(t) >> 6; }
inline std::string_view ft_word(const uint8_t* t) {
    return {reinterpret_cast<const char*>(t + 2), ft_word_len(t)};
}
inline uint32_t ft_lrow_len(const uint8_t* t) { return 2 + ft_word_len(t) + FT_ITEM * ft_items(t); }
inline uint64_t ft_item_pos(const uint8_t* t, uint32_t i) {
    uint64_t v;
    std::memcpy(&v, t + 2 + ft_word_len(t) + FT_ITEM * i, 8);
    return v;
}
inline uint64_t ft_item_print(const uint8_t* t, uint32_t i) {
    uint64_t v;
    std::memcpy(&v, t + 2 + ft_word_len(t) + FT_ITEM * i + 8, 8);
    return v;
}
inline uint64_t ft_nl_pos(const uint8_t* t) {
    uint64_t v;
    std::memcpy(&v, t, 8);
    return v;
}
inline int16_t ft_nl_child(const uint8_t* t) {
    int16_t v;
    std::memcpy(&v, t + 8, 2);
    return v;
}
inline std::string_view ft_nl_word(const uint8_t* t) {
    uint16_t l;
    std::memcpy(&l, t + 10, 2);
    return {reinterpret_cast<const char*>(t + FT_NLROW_HDR), l};
}
inline uint32_t ft_nlrow_len(const uint8_t* t) { return FT_NLROW_HDR + static_cast<uint32_t>(ft_nl_word(t).size()); }
inline uint32_t ft_row_len(const uint8_t* t, bool leaf) { return leaf ? ft_lrow_len(t) : ft_nlrow_len(t); }

// The (word, position) a row of either layout starts with: a leaf row's
// first item (0 for a row without items).
inline std::string_view ft_row_word(const uint8_t* t, bool leaf) { return leaf ? ft_word(t) : ft_nl_word(t); }
inline uint64_t ft_row_pos(const uint8_t* t, bool leaf) {
    if (!leaf) return ft_nl_pos(t);
    return ft_items(t) ? ft_item_pos(t, 0) : 0;
}
// (word, pos) against a row: negative, 0 or positive.
inline int ft_cmp(std::string_view word, uint64_t pos, const uint8_t* t, bool leaf) {
    const int c = word.compare(ft_row_word(t, leaf));
    if (c) return c;
    const uint64_t p = ft_row_pos(t, leaf);
    return (pos > p) - (pos < p);
}

// A leaf row of the word with the items given.
std::vector<uint8_t> ft_make_lrow(std::string_view word, const std::vector<FtPosting>& items);
// The items of a leaf row.
std::vector<FtPosting> ft_row_items(const uint8_t* t);
// The first item of items at or above pos.
inline std::vector<FtPosting>::iterator ft_item_at(std::vector<FtPosting>& items, uint64_t pos) {
    return std::lower_bound(items.begin(), items.end(), pos,
                            [](const FtPosting& a, uint64_t p) { return a.pos < p; });
}
// The separator pointing to child made from the child's first row.
std::vector<uint8_t> ft_parent_row(const uint8_t* first, bool leaf, uint16_t child);
// The 16-byte empty non-leaf row pointing to child.
void ft_nl_sentinel(uint8_t* out16, uint16_t child);
// Formats a page of kind (no right sibling) and, for a leaf, puts the
// sentinel in slot 0.
void ft_format_page(uint8_t* page, uint16_t kind);
// Replaces the row at slot by row (another length), keeping the slot.
bool ft_replace_at(uint8_t* page, uint32_t slot, const std::vector<uint8_t>& row);

// The page kinds and row functions by which a let is built from leaf
// rows in order (bt_let_split.h): by a split and by a bulk build.
struct LetPageKinds;
extern const LetPageKinds ft_let_kinds;

// Locks block blk of the let in mode into g, checking it is a full-text page.
void ft_lock_page(BuffGuard& g, const Store* s, uint32_t blk, int mode);
[[noreturn]] inline void ft_damaged(const Store* s, uint32_t blk) { bt_damaged(s, blk); }

// Record builders (ft_xlog.cpp).
std::vector<uint8_t> make_ft_init_x(uint32_t c, uint32_t store, uint32_t blk);
std::vector<uint8_t> make_ft_root_x(uint32_t c, uint32_t store, uint16_t kind, uint16_t root, uint16_t old_root,
                                    const std::vector<uint8_t>& sep);
std::vector<uint8_t> make_ft_row_x(uint32_t c, uint32_t store, uint16_t blk, uint16_t slot,
                                   const std::vector<uint8_t>& row);
// 69 (an item added at index i), 70 (the same pushing the row's last item
// out) or 79 (an item removed), with the item.
std::vector<uint8_t> make_ft_item_x(uint8_t type, uint32_t c, uint32_t store, uint16_t blk, uint16_t slot,
                                    uint16_t i, const FtPosting& item);

}  // namespace zv::access
