// Internal to the heap store code: where a store's blocks lie, the
// transaction locks of a change, and the record writers
// shared by the changes, their undo and their replay (heap_xlog.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "access/heap/heap.h"
#include "access/heap/heap_tup.h"
#include "access/store/store.h"
#include "access/store/store_blk.h"
#include "access/store/store_lsn.h"
#include "runtime/byte_at.h"
#include "storage/buffer/buff_guard.h"
#include "storage/page/blk.h"
#include "txn/lock/lock.h"

namespace zv::access {

inline uint32_t page_stamp(const uint8_t* page) { return blk_get32(page, BLK_STAMP); }
inline void set_page_stamp(uint8_t* page, uint32_t c) { blk_put32(page, BLK_STAMP, c); }
// Formats a heap page: kind 1, no slots, the given link, stamp c.
void format_heap_page(uint8_t* page, uint16_t link, uint32_t c);
// format_heap_page of a page the buffer pool zeroed (locked fresh).
void format_fresh_heap_page(uint8_t* page, uint16_t link, uint32_t c);
// Locks block blk of a heap store for a row at a caller's position into g;
// false, holding nothing, unless it is a heap page the store has used: at
// or below the append page (a block above it still holds what an earlier
// owner of its space left there).
bool lock_heap_page(BuffGuard& g, const Store* s, int blk, int mode);
// Whether slot n holds a tuple; its bytes and length.
const uint8_t* heap_slot_tup(const uint8_t* page, int n, uint32_t* len);
// Whether a tuple holds a row: a head of an overflowed row (its header and
// the 8-byte id), or a whole row that fits its bytes. whole: the whole
// row's length, 0 for a head (or no row).
bool heap_tup_ok(const uint8_t* tup, uint32_t len);
bool heap_tup_ok(const uint8_t* tup, uint32_t len, uint32_t* whole);
// The length rule of stored tuples: a whole row is stored at its length,
// or padded to the minimum tuple, or to its bitmap plus 32 bytes.
inline bool heap_tup_len_ok(const uint8_t* t, uint32_t tup_len, uint32_t row_len) {
    return row_len == tup_len || tup_len == ROW_PAD || tup_len == row_bitmap_bytes(t) + 32;
}
// The overflow id in the last 8 bytes of a head.
inline uint64_t head_ov_id(const uint8_t* tup, uint32_t len) {
    uint64_t id;
    std::memcpy(&id, tup + len - 8, 8);
    return id;
}
// The whole current image of the row a tuple holds (an overflow tail
// joined, its mark cleared) into out; false when the row is damaged.
bool join_heap_row(const uint8_t* tup, uint32_t len, std::vector<uint8_t>& out);

// Bytes a new tuple may take in a page: its free bytes less a slot entry
// and, when the page holds tuples, the reserve kept for their growth.
inline uint32_t page_room(const uint8_t* page, uint32_t reserve) {
    const uint32_t free = blk_free_bytes(page);
    const uint32_t keep = (blk_slot_count(page) ? reserve : 0) + 4;
    return free > keep ? free - keep : 0;
}

// The row padded to the minimum tuple length.
struct Padded {
    uint8_t small[ROW_PAD] = {};
    uint8_t* p;
    uint32_t len;
    Padded(uint8_t* row, uint32_t n) : p(row), len(n) {
        if (n < ROW_PAD) {
            std::memcpy(small, row, n);
            p = small;
            len = ROW_PAD;
        }
    }
};

// Readies a row about to be placed: its length, checked (ERR_REC_LEN above
// 64 KB); no previous version; written by the command of t, the current
// transaction; neither deleted nor split.
uint32_t stamp_new_row(uint8_t* row, const TransCtl* t);

// The head length of a row of len bytes split in a page offering avail:
// what the page offers, rounded so that the tail (the rest and the head's
// last 8 bytes) fills whole overflow pieces, but never less than need.
uint32_t split_head_len(uint32_t len, uint32_t avail, uint32_t need);
constexpr uint64_t ins_lock_id(uint32_t store_no) { return make_lock_id(LCLS_HEAP_INS, store_no); }
constexpr uint64_t local_row_pos(uint32_t store_no, uint32_t blk, uint32_t slot) {
    return uint64_t{store_no} << 32 | (blk & 0xFFFF) << 16 | (slot & 0xFFFF);
}

// Record 105 ends, after the old row, with the id of the overflow value
// its head named (OV_NONE for a whole row) and the old tuple's length, so
// that its undo puts back the very head and tail the update replaced.
constexpr uint32_t UNDO_UPD_FIXED = 48;

// Whether a row's stamp names the undo record the current transaction is
// undoing as the row's previous version. Any other means the change was
// undone before (a repair walks every undo record of an unfinished
// transaction again, those a failed command or a savepoint already undid
// included) and the row may have been written since: the undo leaves it.
bool row_holds_undone(const uint8_t* row);
// The undo of a whole-row change, while the row holds it (row_holds_undone;
// else nothing): the old head of old_tup bytes naming the overflow value
// old_ov, or the whole image when old_ov is OV_NONE. HEAP_FULL when rows
// placed since leave too little room and the overflow area cannot take
// the part that no longer fits.
int undo_heap_row_at(Store* s, int blk, int slot, uint8_t* image, uint64_t old_ov, uint32_t old_tup);

// Copies n bytes of a value or a short row: mostly a number, a short text
// or a row of a few of them, which a call costs more to copy than two
// overlapping words do.
inline void copy_value(uint8_t* d, const uint8_t* s, uint32_t n) {
    struct Pair {
        uint64_t a, b;
    };
    if (n > 16 && n <= 32) {
        const Pair a = byte_at::get<Pair>(s, 0), b = byte_at::get<Pair>(s, n - 16);
        byte_at::put(d, 0, a);
        byte_at::put(d, n - 16, b);
    } else if (n >= 8 && n <= 16) {
        const uint64_t a = byte_at::get<uint64_t>(s, 0), b = byte_at::get<uint64_t>(s, n - 8);
        byte_at::put(d, 0, a);
        byte_at::put(d, n - 8, b);
    } else if (n >= 4 && n < 8) {
        const uint32_t a = byte_at::get<uint32_t>(s, 0), b = byte_at::get<uint32_t>(s, n - 4);
        byte_at::put(d, 0, a);
        byte_at::put(d, n - 4, b);
    } else {
        std::memcpy(d, s, n);
    }
}

// Redo records of a page held X in g: each is placed (after the page's
// image when it is the page's first change since the checkpoint) and
// stamps the buffer with its position. seq is the change counter value the
// page now carries.
void xlog_heap_blk(Buffer* b, uint8_t type, uint32_t seq, uint32_t store_no, uint32_t blk, uint16_t link);
void xlog_heap_tup(Buffer* b, uint8_t type, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot,
                   const uint8_t* tup, uint32_t len);
// An insert's undo record (104) and its tuple's redo record (31), placed
// together: the undo record becomes the head of the chain of t, the
// current transaction.
void xlog_heap_insert(TransCtl* t, Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot,
                      const uint8_t* tup, uint32_t len);
void xlog_heap_part(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot, const uint8_t* row,
                    const HeapField* f, int k);
// An in-place rewrite of fields f of row, the tuple at (blk, slot) of the
// page b holds X, by t, the current transaction: its undo record (106, the
// old values read from row) and its redo record (33), placed together
// before the row changes, so that an image the page needs shows it
// unchanged. The undo record becomes the head of t's chain; its position
// (0 while the log is not open) is the one the redo record names, which
// the caller stamps on the row with t's writer and command. spans, when
// not null, are the fields' places in row (one a field), as a pick found
// them.
uint64_t xlog_heap_part_change(TransCtl* t, Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot,
                               const uint8_t* row, const HeapField* f, int k, const HeapSpan* spans);
void xlog_heap_mark(Buffer* b, uint8_t type, uint32_t seq, uint64_t writer, uint32_t store_no, uint32_t blk,
                    uint32_t slot);
void xlog_heap_vacuum(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint64_t limit);
void xlog_heap_seq(Buffer* b, uint32_t seq, uint32_t store_no, uint32_t blk, uint32_t slot, int64_t value);

// Undo records of the current transaction for a row of block b: each
// becomes the head of its undo chain; the position (0 while the log is not
// open).
uint64_t undo_reg_heap_update(const Buffer* b, uint64_t lpos, const uint8_t* old_row, uint32_t len, uint64_t old_ov,
                              uint32_t old_tup);
uint64_t undo_reg_heap_del(const Buffer* b, uint64_t lpos, const uint8_t* old_row);

// Applies the entries of a partial update to a row: a NULL sets the bit,
// bytes overwrite the zeroed field (as many as both lengths allow) and
// clear it. The field keeps its length.
void apply_part_fields(uint8_t* row, const HeapField* f, int k);
// Reads the k entries of a partial-update record body at p (end at end)
// into f; false when they run past end.
bool read_part_fields(const uint8_t* p, const uint8_t* end, int k, HeapField* f);

}  // namespace zv::access
