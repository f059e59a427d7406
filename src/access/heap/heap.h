// Heap stores: the rows of heap tables, kept in stores (store.h) whose
// blocks are slotted pages (blk.h) of kind 1 holding stored rows
// (heap_tup.h). This is the row interface of the primary copy: placing a
// row, rewriting it whole or field by field, marking it deleted. Every
// change stamps the row with the writing transaction, logs an undo record
// in the transaction's chain and a redo record of the page, and bumps the
// store's change counter, whose low 24 bits the page and the record carry
// (replay applies a record only to a page that lacks it).
//
// Results are returned, not raised, where a caller on another node must act
// on them: HEAP_OK, HEAP_FULL (the store or the overflow area has no room),
// HEAP_NO_ROW (no live row at the position), HEAP_NOT_PRIMARY (this copy is
// not the primary: look the copy up again and repeat).
//
// Locks (transaction locks, lock.h): every change takes the store lock IX
// for the rest of the transaction; an insert holds the store's insertion
// lock X around the page choice. Row-level exclusion is the caller's: it
// tests the row-lock stamp and waits for the holder before it changes a row
// (heap_read.h). The calling thread must be attached to a transaction that
// began a writing command (begin_command(false)). Thread-safe otherwise:
// changes of one page are serialised by its buffer lock.
#pragma once

#include <cstdint>

#include "access/row/row_fmt.h"

namespace zv::access {

struct Store;

constexpr int HEAP_OK = 0;
constexpr int HEAP_FULL = 47;
constexpr int HEAP_NO_ROW = 802;
constexpr int HEAP_NOT_PRIMARY = 1132;

// Page links of heap pages: end of the free list, and on no list.
constexpr uint16_t HEAP_LINK_END = 65535;
constexpr uint16_t HEAP_LINK_NONE = 65534;
constexpr uint16_t HEAP_PAGE_KIND = 1;

// Row positions (RowPos, RowId: row_fmt.h): the global store (node-local
// store for a store of its own) << 32 | block << 16 | slot.
inline uint64_t make_row_pos(uint32_t store, uint32_t blk, uint32_t slot) {
    return uint64_t{store} << 32 | (blk & 0xFFFF) << 16 | (slot & 0xFFFF);
}
inline uint32_t row_pos_blk(uint64_t pos) { return static_cast<uint32_t>(pos >> 16 & 0xFFFF); }
inline uint32_t row_pos_slot(uint64_t pos) { return static_cast<uint32_t>(pos & 0xFFFF); }

// Places row (a stored row with its 18-byte stamp, length from its header)
// in store, keeping pctfree percent of a used page free for growth. Stamps
// the row's bytes 0-17 in place. Fills id (pos -1 on HEAP_FULL). Raises
// ERR_REC_LEN for a row above 64 KB, ERR_STORE_CREATE when the store's
// tablespace is gone, and what the overflow area raises.
int insert_heap_row(Store* s, uint8_t* row, int pctfree, RowId* id);

// Rewrites the row at (blk, slot) with row, a whole new image built by the
// caller; its stamp is set here. The row keeps its position for life.
// ERR_STORE_CREATE for a null store.
int update_heap_row(Store* s, int blk, int slot, uint8_t* row);

// One field of an in-place update: its number, its new bytes (len of them),
// or NULL when len is HEAP_NULL_LEN. Fields are given in ascending order.
constexpr uint16_t HEAP_NULL_LEN = 65535;
struct HeapField {
    uint16_t no;
    uint16_t len;
    const uint8_t* bytes;
};
// Rewrites fields of fixed length in place: each field keeps its size (the
// new bytes are cut or zero-filled to it). A row with an overflow tail is
// rewritten whole instead. ERR_STORE_CREATE for a null store.
int update_heap_part(Store* s, int blk, int slot, const HeapField* f, int k);
// Where a field lies in a row: its offset from the row's start and its
// stored width.
struct HeapSpan {
    uint32_t off;
    uint32_t width;
};
// The same with the fields chosen from the row as stored, under the page's
// X lock (an image with its tail joined): pick fills f and k, or answers
// false when the row must be rewritten whole, and then nothing changed and
// the answer is HEAP_WHOLE. A pick that found each field in the image may
// give their places there in spans (one a field), else leaves it null and
// the rewrite finds them. A row marked deleted is HEAP_NO_ROW.
using HeapPartPick = bool (*)(const uint8_t* image, void* arg, const HeapField** f, int* k, const HeapSpan** spans);
constexpr int HEAP_WHOLE = 1;
int update_heap_picked(Store* s, int blk, int slot, HeapPartPick pick, void* arg);

// Marks the row deleted; its bytes stay until a vacuum removes them.
int delete_heap_row(Store* s, int blk, int slot);

// Puts a whole row image (stamp included) at the slot, as an undo or a
// mirror does; v is the length of the part to keep as an overflow value,
// -1 to decide here. HEAP_OK, or HEAP_FULL when the overflow area fails.
int replace_heap_row_at(Store* s, int blk, int slot, uint8_t* image, int v);

// Registers the replay and undo functions of the heap records (start-up).
void init_heap_xlog();

}  // namespace zv::access
