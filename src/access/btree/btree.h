// B-tree lets: one piece of one partition of a B-tree index, a B-tree held
// in the pages of one store (bt_page.cpp, bt_search.cpp), its redo records
// (bt_xlog.cpp), and the let's own consistency check (bt_check.cpp).
//
// A let's pages are blocks of its store: leaf pages (kind 2) of index rows
// (BtLRow) and non-leaf pages (kinds 3 above leaves, 4 above non-leaf
// pages) of child pointers (BtNLRow). Block 0 is always the leftmost leaf;
// the store's root_blk_no names the root (-1 while the let is empty) and
// hot_blk_no the highest block in use. Pages of a level are chained left
// to right through the block header's link. Slots are dense and in key
// order; rows with equal keys stand in insertion order. The tuple in slot 0
// of a leaf is never removed: deleting its entry sets its row position to
// all ones, so a page's first key never changes.
//
// Key fields are in their type's raw form and compared with the raw compare
// of their type (types/type_var.h); a NULL field takes no bytes, has the
// negative of the position where it would start as its offset, and sorts
// above every value; two NULLs are equal. A tuple whose first offset is 0
// has no key (the sentinel of the first let of a partition, and the first
// child pointer of the leftmost page of every non-leaf level) and is lower
// than every key.
//
// Locks: the store lock (class 6) is taken X by an insert and by a delete
// (each released before returning), S by the searches (released once the
// root page is pinned). Descents release a page
// before taking its child, and searches hold one page at a time, so a
// search never waits for a split that waits for it; rows a split moves
// right are found by following the leaf chain. Every caller runs in a
// transaction (the store lock is a transaction lock).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "access/row/row_fmt.h"
#include "types/type_var.h"

namespace zv::access {

struct Store;

// Leaf tuple: u64 row position (all ones: a sentinel, or a kept first tuple
// whose entry was deleted), u16 total length (at most 1024), i16 offset of
// each of the n key fields from the tuple's start, then the key bytes.
struct BtLRow {
    uint64_t rowpos;
    uint16_t len;
    int16_t offs[1];  // n of them
};
constexpr uint32_t BT_LROW_HDR = 10;
constexpr uint32_t BT_IROW_MAX = 1024;
constexpr uint64_t BT_NO_ROWPOS = ~uint64_t{0};
// Non-leaf tuple: i16 child block, u16 total length, i16 offsets, the key
// of the child's first tuple when the tuple was made.
constexpr uint32_t BT_NLROW_HDR = 4;

// Page kinds.
constexpr uint16_t BT_LEAF = 2;
constexpr uint16_t BT_NL_LEAF = 3;  // non-leaf whose children are leaves
constexpr uint16_t BT_NL = 4;       // non-leaf whose children are non-leaf pages

// Answers of the let-level changes.
constexpr int BT_OK = 0;
constexpr int BT_FULL = 47;          // the let is full: split it and retry
constexpr int BT_NOT_PRIMARY = 1132;  // the store is not the usable copy

// A search key: count fields (a leading prefix of the index's key fields;
// 0: no bound). A field's bound is 0 to use the value, -1 when the field
// lies below every value, +1 above every value (open ends). A NULL value
// is a NULL key field (above every value).
struct KeyField {
    uint32_t type;  // TypeID of the value
    int32_t bound;
    ZVVar value;
};
struct Key {
    int32_t count;
    const KeyField* fields;
};

// Descent path of an insert: (page, slot) pairs from the place above the
// root (-1, -1) down to the leaf; count is the number of ints used.
struct VStack {
    int32_t v[80];
    int32_t count;
};

// --- Rows --------------------------------------------------------------

// The index row of key_count cells (a NULL cell gives a NULL field) at row
// position pos, into out; ERR_IDX_DATA when it would exceed 1024 bytes.
void make_bt_lrow(const ZVVar* const* cells, int key_count, uint64_t pos, std::vector<uint8_t>& out);
// Field i of a leaf tuple: its bytes (null for NULL, or for a keyless
// tuple) and length.
const uint8_t* bt_lrow_field(const uint8_t* tup, int key_count, int i, uint32_t* len);
inline bool bt_keyless(const uint8_t* tup, uint32_t hdr) {
    int16_t o;
    std::memcpy(&o, tup + hdr, 2);
    return o == 0;
}

// --- Let-level operations ----------------------------------------------

// Key types: one TypeID byte per key field; key_count the index's number
// of key fields. A type without a compare function raises ERR_NO_SUPPORT.

// Inserts the row after every row with an equal key: BT_OK, BT_FULL when a
// leaf must split and fewer than ten blocks of the store are left (nothing
// changed), BT_NOT_PRIMARY when the store is not the usable copy.
int btlet_insert(Store* s, const BtLRow* row, const uint8_t* key_types, uint8_t key_count);
// Removes the entry with the row's key and row position: BT_OK (also when
// there is none; found, when given, tells which), BT_NOT_PRIMARY.
int btlet_delete(Store* s, const BtLRow* row, const uint8_t* key_types, uint8_t key_count, bool* found = nullptr);
// Appends the row positions of the entries equal to key (a Key of no
// fields: every entry), or between low and high (ends included; a high Key
// of no fields: no upper end). A null store raises ERR_STORE_CREATE.
void btlet_get_rowposs(Store* s, const Key* key, int key_count, std::vector<uint64_t>& out);
void btlet_get_rowposs(Store* s, const Key* low, const Key* high, int key_count, std::vector<uint64_t>& out);
// Calls each(tuple, arg) for every entry that btlet_get_rowposs(s, low,
// high) would give, in key order; the leaf tuple (its row position in its
// first 8 bytes) is valid during the call only.
using BtEntryFn = void (*)(const uint8_t* tup, void* arg);
void btlet_walk(Store* s, const Key* low, const Key* high, int key_count, BtEntryFn each, void* arg);
// The sign of a Key against the key of a leaf tuple, its bounds deciding
// at once, as the searches compare them.
int btlet_cmp_key(const Key* k, int key_count, const uint8_t* tup);
// Leaf tuples in key order, equal keys keeping their order.
void btlet_sort_lrows(std::vector<const uint8_t*>& rows, const uint8_t* key_types, int key_count);
// The lowest and highest key of the let into key_count cells (emptied
// first; NULL when the store is not in use or the let holds no keyed tuple).
// Values above 8 bytes go to the cell's buffer in the current context.
void btlet_get_min_val(uint32_t store_no, ZVVar* out, int key_count);
void btlet_get_max_val(uint32_t store_no, ZVVar* out, int key_count);
// Leaf tuples (sentinels and kept first tuples included), and live entries.
uint32_t btlet_get_irow_num(Store* s);
int btlet_count_irow_num(Store* s);
// 1 when a tuple with the row's key and row position exists, else 0.
int check_irow_exist(Store* s, const BtLRow* row, const uint8_t* key_types, uint8_t key_count);
// Formats the first page of an empty let (the caller holds the store lock
// X): a leaf holding the sentinel.
void btlet_init_root_page(Store* s);
// The let's lowest key as its first leaf holds it: the bytes of the first
// tuple of block 0 into out (the sentinel for the first let of a
// partition). Formats an empty let first.
void btlet_first_row(Store* s, std::vector<uint8_t>& out);

// Builds the non-leaf levels over leaves chained from block 0 (filled by a
// bulk load or a let build, each page logged whole), logging each parent
// page as a whole image, and makes the top page the root. Parents keep a
// tenth of a block free.
void btlet_rebuild_nlblks(Store* s, int key_count);

// The let's own check: every level chained left to right from its first
// page, keys in order within and across pages, every child's keys at least
// its parent tuple's, slot arrays and free bytes consistent, leaves ending
// at the same depth. Returns "" or the first fault found. Takes the store
// lock S.
std::string btlet_check(Store* s, const uint8_t* key_types, uint8_t key_count);

// Registers the replay of records 47-52 (start-up, before recovery).
void init_btree_xlog();

}  // namespace zv::access
