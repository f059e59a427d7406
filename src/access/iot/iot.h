// Index-organized lets: the rows of an index-organized table kept in the
// leaves of a B-tree ordered by the table's primary key, one B-tree per
// store (iot_page.cpp, iot_row.cpp), with its log records (iot_xlog.cpp),
// its split into two lets (iot_split.cpp) and its cursors (iot_scan.h).
// The table level that routes a row to its let is iot_table.h.
//
// Pages are blocks of the store: leaves (kind 5) of BRows (row_fmt.h: 6
// bytes of record id, then a stored row with its version stamp), and
// non-leaf pages (6 above leaves, 7 above non-leaf pages) of the B-tree
// let's child pointers (btree.h), whose keys are the key fields of their
// child's first row. Block 0 is always the leftmost leaf; slot 0 of the
// first let of a partition holds a sentinel row, lower than every key.
// Rows are never removed: a delete marks its row, so a row found once
// keeps its place or moves right (page splits), and a row is found again
// by its record id from the block it was last seen in.
//
// Versions: a row carries the stamp of its last writer and the log
// position of the undo record that holds its previous version, as heap
// rows do; readers rebuild the version their snapshot sees from the undo
// chain. Every change writes its undo record (rolled back by
// iot_xlog.cpp) and its redo record.
//
// Locks: a change holds the store lock X for its own length (the let is
// changed by one thread at a time; a split waits for changes under way);
// readers hold one page at a time, shared, and follow the leaf chain.
// Row-level exclusion is the row-lock stamp a locking cursor writes.
#pragma once

#include <cstdint>
#include <vector>

#include "access/btree/btree.h"
#include "access/heap/heap_read.h"
#include "access/row/row_fmt.h"

namespace zv::access {

struct Store;

// Page kinds.
constexpr uint16_t IOT_LEAF = 5;
constexpr uint16_t IOT_NL_LEAF = 6;
constexpr uint16_t IOT_NL = 7;

// Answers of the let-level changes.
constexpr int IOT_OK = 0;
constexpr int IOT_FULL = 47;          // the let is full: split it and retry
constexpr int IOT_NO_ROW = 802;       // the row was not found
constexpr int IOT_NOT_PRIMARY = 1132;  // the store is not the usable copy
constexpr int IOT_NO_ROOM = 1;        // the new image does not fit the row's page

// Flag of the count word of the first let's first row.
constexpr uint16_t BROW_SENTINEL = 0x4000;
// The record id of no row.
constexpr uint64_t IOT_NO_REC = 0xFFFFFFFFFFull;

// The key of an index-organized table: its count of key fields, per key
// field the column (its field in the row) and the TypeID.
struct IotKeyDef {
    int32_t count;
    const int32_t* cols;
    const uint8_t* types;
};

// Where a row was last seen in a let, and who it is.
struct IotRowRef {
    uint16_t blk;
    uint16_t slot;
    uint64_t rec_id;
};

// --- BRows -----------------------------------------------------------

inline uint64_t brow_rec_id(const uint8_t* t) { return row_be_fixed<5>(t + 1); }
inline void brow_set_rec_id(uint8_t* t, uint64_t id) { row_put_be_fixed<5>(t + 1, id); }
inline const uint8_t* brow_row(const uint8_t* t) { return t + BROW_PREFIX; }
inline uint8_t* brow_row(uint8_t* t) { return t + BROW_PREFIX; }
inline const uint8_t* brow_srow(const uint8_t* t) { return t + BROW_PREFIX + ROW_STAMP; }
inline bool brow_sentinel(const uint8_t* t) { return srow_head(brow_srow(t)) & BROW_SENTINEL; }
inline uint32_t brow_len(const uint8_t* t) { return BROW_PREFIX + ROW_STAMP + srow_size(brow_srow(t)); }

// The search key of a row's key columns in the B-tree leaf layout
// (btree.h), which the non-leaf entries and let descriptors compare with.
void iot_key_of(const IotKeyDef& kd, const uint8_t* brow, std::vector<uint8_t>& out);
void iot_key_of(const IotKeyDef& kd, const Record* rec, std::vector<uint8_t>& out);
// The sign of a key (leaf layout) against a BRow; the sentinel is lower
// than every key.
int iot_cmp_row(const IotKeyDef& kd, const uint8_t* key, const uint8_t* brow);
// The sign of a Key against a BRow, its bounds deciding at once.
int iot_cmp_key(const IotKeyDef& kd, const Key* k, const uint8_t* brow);

// --- Let-level operations (the node of the let's usable copy) ---------

// Formats the first page of an empty let (store lock X held): a leaf
// holding the sentinel.
void iotlet_init_root_page(Store* s);
// Inserts row (a BRow built by make_iot_row, at most 1024 bytes, else
// CLU_REC_OVERSIZE) after every row with an equal key, stamping it with a
// new record id and the current transaction: IOT_OK with *out set,
// IOT_FULL (nothing changed) when a leaf must split and fewer than ten
// blocks are left, IOT_NOT_PRIMARY. rec_id is the row's record id.
int insert_iot_row(Store* s, uint8_t* row, uint64_t rec_id, const IotKeyDef& kd, IotRowRef* out);
// Rewrites the row found from ref with new_row (the new image built by the
// caller): IOT_OK (ref updated), IOT_NO_ROW, IOT_NOT_PRIMARY, or
// IOT_NO_ROOM when the new image outgrows the free bytes of its page
// (nothing changed: the caller moves the row).
int update_iot_row(Store* s, IotRowRef* ref, uint8_t* new_row);
// Marks the row deleted: IOT_OK, IOT_NO_ROW, IOT_NOT_PRIMARY. A row
// already marked stays as it is.
int delete_iot_row(Store* s, IotRowRef* ref);
// The version of the row the current transaction sees (empty: none), or
// its current image; whole BRows. ref is updated when the row moved.
void copy_vi_brow(Store* s, IotRowRef* ref, RowImage& out);
void copy_ai_brow(Store* s, IotRowRef* ref, RowImage& out);
// Whether the row is in the let (ref updated).
bool iot_find_row(Store* s, IotRowRef* ref);
// Live rows whose key fields equal key (a leading prefix of the key
// fields), counted up to 2: a deleted row whose deleter has ended does not
// count. A row written by another active transaction stops the count and
// names that transaction in *busy (the caller waits for it and counts
// again).
int iot_check_ukey(Store* s, const IotKeyDef& kd, const Key* key, uint64_t* busy);
// Tuples on the leaf level, sentinel and deleted rows included.
uint32_t iotlet_get_irow_num(Store* s);
// The let descriptor (btidx.h) of the let held in a store of this node:
// formats an empty let first. ERR_STORE_CREATE when the store is not in use.
void get_iotlet_info(uint32_t store, const IotKeyDef& kd, std::vector<uint8_t>& out);

// The let's own check: the leftmost path ends at block 0, the leaf chain
// holds only leaves, each row fits its tuple, the sentinel
// stands only first, rows are in key order within and across leaves. ""
// or the first fault found.
std::string iotlet_check(Store* s, const IotKeyDef& kd);

// Registers the replay and undo functions of the let records (start-up).
void init_iot_xlog();

}  // namespace zv::access
