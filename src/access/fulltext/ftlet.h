// Full-text lets: one piece of one partition of a full-text index, a B+-tree
// held in the pages of one store, ordered by word and then by row position
// (ft_page.cpp changes it, ft_search.cpp reads it, ft_xlog.cpp replays its
// records).
//
// A leaf row (kind 14 pages) is u16 head (bits 0-5 the item count c, bits
// 6-15 the word length L), the word, and c posting items of 16 bytes (u64
// row position, u64 print of the text the word was cut from) in ascending
// row position. One word may have several rows; their items ascend across them,
// and a row is ordered by its first item. Non-leaf rows (kind 15; 16 above
// bulk-built levels) are u64 row position, i16 child, i16 L and the word:
// the first (word, position) of the child when the row was made. The first
// row of a let (slot 0 of block 0) is the 4-byte empty sentinel, the first
// row of a non-leaf root the 16-byte empty row pointing to the old root;
// the empty word is below every word. Leaves are chained left to right.
//
// Words compare as unsigned bytes, a proper prefix first. A search for a
// word also gives the postings of the words that begin with it.
//
// The B-tree let's records 49 (a new row) and 51 (a page image) serve a
// full-text let's new rows at a split and its split pages; its own
// records: 66 the first leaf, 67 a new root, 68 a new row, 69 an item
// added, 70 an item inserted pushing the row's last one out, 79 an item
// removed.
//
// Locks: a change takes the store lock (class 6) X for its call; a search
// takes it S until the root is pinned, then holds one page at a time.
// Every caller runs in a transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/ns.h"

namespace zv::access {

struct Store;

constexpr uint16_t FT_LEAF = 14;
constexpr uint16_t FT_NL = 15;
constexpr uint16_t FT_NL_UP = 16;
constexpr int32_t FT_WORD_MAX = 511;  // longest word a row holds
constexpr int32_t FT_ITEMS_MAX = 31;  // most items of one row

// One posting: a row position and the print (ft_text_print) of the text
// of the row version whose words made it. A print below FT_PRINT_MIN names
// no text (items written before prints were kept hold 1 there).
struct FtPosting {
    uint64_t pos;
    uint64_t print;
};
constexpr uint64_t FT_PRINT_NONE = 0;
constexpr uint64_t FT_PRINT_MIN = 2;
// The positions of postings, in their order.
std::vector<uint64_t> ft_positions(const std::vector<FtPosting>& ps);

// Adds the posting (word, pos) with the print of its row's text: BT_OK
// (also when a posting of pos is there already, whose print stays),
// BT_FULL when a page must split and fewer than ten blocks of the store are
// left (nothing changed), BT_NOT_PRIMARY when the store is not the usable
// copy. The word is 1 to FT_WORD_MAX bytes (the caller cuts longer ones).
int ftlet_insert_item(Store* s, const char* word, int32_t len, uint64_t pos, uint64_t print = FT_PRINT_NONE);
// Removes the posting (word, pos): BT_OK, also when there is none;
// BT_NOT_PRIMARY.
int ftlet_delete_item(Store* s, const char* word, int32_t len, uint64_t pos);
// Appends the postings of the word and of every word beginning with it, in
// the let's order. A null store raises ERR_STORE_CREATE.
void ftlet_get_rowposs(Store* s, const char* word, int32_t len, std::vector<FtPosting>& out);
// Leaf rows, sentinel included.
uint32_t ftlet_get_irow_num(Store* s);
// Formats the first page of an empty let (the caller holds the store lock
// X): a leaf holding the sentinel.
void ftlet_init_root_page(Store* s);
// The word of the first row of block 0 (empty for the sentinel); formats an
// empty let first.
std::string ftlet_first_word(Store* s);
// The let's own check: rows in order within and across pages, items
// ascending within and across a word's rows, every child's rows at least
// its parent row, slot arrays and free bytes consistent, leaves at one
// depth. "" or the first fault. Takes the store lock S.
std::string ftlet_check(Store* s);

// Registers the replay of records 66-70 and 79 (start-up, before
// recovery); the B-tree's records 49 and 51 replay on full-text pages too.
void init_fulltext_xlog();

}  // namespace zv::access
