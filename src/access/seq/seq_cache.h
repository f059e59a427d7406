// The sequence value cache: a sequence hands out values from a block it
// reserved; the next block is reserved by advancing the current value kept
// in the sequence's catalog row. The advance is made in the stored row, in
// place, on the primary copy of its store and outside any transaction: it
// is logged for recovery and shipped to the mirror copies, but never
// undone, so a block stays reserved when the transaction that asked for it
// rolls back.
//
// The catalog row is a stored Row (row_fmt.h) read by column number; the
// numbers are little-endian, as value cells hold them.
#pragma once

#include <cstdint>

#include "access/ns.h"

namespace zv::access {

struct Store;

constexpr uint32_t IS_CYCLE_FNO = 5;   // first byte 1: the sequence cycles
constexpr uint32_t CACHE_VAL_FNO = 7;  // i32: values per block
constexpr uint32_t CURR_VAL_FNO = 8;   // i64: first value of the next block
constexpr uint32_t MAX_VAL_FNO = 9;    // i64
constexpr uint32_t MIN_VAL_FNO = 10;   // i64
constexpr uint32_t STEP_VAL_FNO = 11;  // i64: increment

// The answer of a store operation made on a copy that is not the primary.
constexpr int SEQ_NOT_PRIMARY = 1132;

// Computes the change of a stored row (which it may write in place) and
// returns the value to log with it.
using SeqRowChange = int64_t (*)(uint8_t* row, void* arg);

// The cache changes the stored row through g_access_up.update_seq_row,
// which the heap layer provides (access/heap/heap_seq.h): on the primary
// copy of store it takes the store lock (IX) and the page of the row at
// (blk, slot) X, counts a change of the store, calls change on the row,
// then stamps the page, logs the new current value (redo record 37: store,
// block, slot, value), ships it to the copies, releases the page and the
// store lock and waits for the copies' answers. It returns 0, or
// SEQ_NOT_PRIMARY with nothing changed when the store is not the primary
// copy. change may raise: the locks are held so that an error releases
// them, and nothing is logged.

// Reserves the next block of the sequence whose row is at (blk, slot) of
// store: 0 with the block's first value in *out, or SEQ_NOT_PRIMARY. No
// store raises ERR_STORE_CREATE; a row whose CACHE is below 1 or whose
// cycle has MAX below MIN raises ERR_SEQ_VALUE and reserves nothing; a row
// too short for its columns raises ERR_TUP_DATA. A block that ends beyond
// the 64-bit range without cycling leaves CURR_VAL at the range's end in
// the step's direction: the caller hands out no block that begins there,
// as the value may have been handed out already.
int alloc_seq_cache(Store* store, uint32_t blk, uint16_t slot, int64_t* out);

// v brought into [min, max] (min <= max) by whole periods of
// MAX - MIN + 1: how a cycling sequence wraps past MAX to MIN (and past MIN
// to MAX), within a block and from one block to the next alike, so that
// the values do not depend on the block size.
int64_t seq_cycle_into(__int128 v, int64_t min, int64_t max);
// The reservation on a stored row: *first gets the block's first value,
// the next current value is written over CURR_VAL and returned. A cycling
// sequence wraps as seq_cycle_into does. Raises as alloc_seq_cache.
int64_t seq_advance_row(uint8_t* row, int64_t* first);
// Writes value over CURR_VAL (the mirror copies and replay).
void seq_set_curr_val(uint8_t* row, int64_t value);

}  // namespace zv::access
