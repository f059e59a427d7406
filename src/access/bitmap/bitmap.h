// Bitmap lets: one piece of one partition of a bitmap index, a B+-tree held
// in the pages of one store, ordered by key and then by base row position
// (bmp_page.cpp changes it, bmp_search.cpp reads it, bmp_xlog.cpp replays
// its records).
//
// A leaf row (kind 11 pages) stands for up to 64 rows of one key: u64 base
// row position (a multiple of 64), an 8-byte bitmap (row base + b is bit
// b % 8 of byte b / 8), u16 total length, i16 offset of each key field from
// the row's start (NULL: the negative of where it would start), the key
// bytes. A leaf holds at most one row per (key, base). Non-leaf rows (kind
// 12 above leaves, 13 higher up): u64 base, i16 child, u16 length, offsets,
// key: the first (key, base) of the child when the row was made. A row
// whose first offset is 0 has no key and is lower than every keyed row: the
// sentinel in slot 0 of the first leaf (base all ones) and the first child
// pointer of every non-leaf level. Block 0 is the first leaf; pages of a
// level are chained left to right.
//
// Key fields are compared with their type's raw compare (NULL above every
// value, equal to NULL), as in the B-tree lets (btree.h), whose Key,
// VStack and answer codes these lets share, and whose insert, split and
// new-page records (49, 51) a bitmap let writes for a new row and for a
// page split. Its own records: 71 the first leaf, 72 a new root, 73 a bit
// set, 74 a bit cleared.
//
// Locks: a change takes the store lock (class 6) X for its call; a search
// takes it S until the root is pinned, then holds one page at a time.
// Every caller runs in a transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/btree/btree.h"

namespace zv::access {

struct Store;

constexpr uint32_t BMP_LROW_HDR = 18;
constexpr uint32_t BMP_NLROW_HDR = 12;
constexpr uint32_t BMP_IROW_MAX = 1024;
constexpr uint16_t BMP_LEAF = 11;
constexpr uint16_t BMP_NL_LEAF = 12;  // non-leaf whose children are leaves
constexpr uint16_t BMP_NL = 13;       // non-leaf above non-leaf pages
constexpr uint64_t BMP_NO_BASE = ~uint64_t{0};

// The leaf row of key_count cells (a NULL cell gives a NULL field) whose
// first word holds the full row position pos and whose bitmap is zero,
// into out: what the let insert and the bit clear take. ERR_IDX_DATA
// above 1024 bytes.
void make_bmp_lrow(const ZVVar* const* cells, int key_count, uint64_t pos, std::vector<uint8_t>& out);
// The same from a B-tree leaf tuple (btree.h) of the same key.
void bmp_lrow_of_bt(const uint8_t* bt_row, std::vector<uint8_t>& out);

// Sets the bit of the row position held in row's first word in the leaf
// row of row's key and that position's base, adding the row when there is
// none: BT_OK, BT_FULL when a page must split and fewer than ten blocks of
// the store are left (nothing changed), BT_NOT_PRIMARY when the store is
// not the usable copy.
int bmplet_insert(Store* s, const uint8_t* row, const uint8_t* key_types, uint8_t key_count);
// Clears that bit (the row stays, its bitmap perhaps empty): BT_OK, also
// when there is none; BT_NOT_PRIMARY.
int bmplet_clear_bit(Store* s, const uint8_t* row, const uint8_t* key_types, uint8_t key_count);
// Appends the row positions of the set bits of every row whose key lies
// between low and high (ends included; a Key of no fields: no bound on
// that side), in the let's order. A null store raises ERR_STORE_CREATE.
void bmplet_get_rowposs(Store* s, const Key* low, const Key* high, int key_count, std::vector<uint64_t>& out);
// Leaf rows, sentinel included.
uint32_t bmplet_get_irow_num(Store* s);
// Formats the first page of an empty let (the caller holds the store lock
// X): a leaf holding the sentinel.
void bmplet_init_root_page(Store* s);
// The first row of block 0 into out (the sentinel for the first let of a
// partition); formats an empty let first.
void bmplet_first_row(Store* s, std::vector<uint8_t>& out);
// The let's own check: levels chained, rows in (key, base) order within
// and across pages, one row per (key, base), every child's rows at least
// its parent row, slot arrays and free bytes consistent, leaves at one
// depth. "" or the first fault. Takes the store lock S.
std::string bmplet_check(Store* s, const uint8_t* key_types, uint8_t key_count);

// Registers the replay of records 71-74 (start-up, before recovery); the
// B-tree's records 49 and 51 replay on bitmap pages too.
void init_bitmap_xlog();

}  // namespace zv::access
