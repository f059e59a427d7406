// Reading heap rows: the current image of a stored row, the version before
// its newest change, the version the current transaction's snapshot sees,
// and the key probes that unique and foreign-key checks run against rows
// at given positions.
//
// A row image is copied into a caller's byte vector (reused across calls,
// so a scan allocates rarely): the stamp and the packed row, an overflow
// tail joined. Empty means no row. Older versions are rebuilt from the undo
// records of the row's chain, read back from the log.
#pragma once

#include <cstdint>
#include <vector>

#include "access/ns.h"
#include "types/type_var.h"

namespace zv::storage { struct Buffer; }

namespace zv::access {

struct Store;

using RowImage = std::vector<uint8_t>;

// The current image of the row at slot of a page the caller holds locked.
// ERR_EMP_TUP when the slot is out of range or free, ERR_TUP_LEN when the
// tuple's length does not match its row; the caller's lock is left held.
void copy_ai_row(const Buffer* b, int slot, RowImage& out);
// The same by position, locking the page shared for the copy; empty when
// no row stands there (deleted rows included).
void copy_ai_row(Store* s, int blk, int slot, RowImage& out);

// The newest older version of the row at slot (page held by the caller)
// that the current snapshot sees: > 0 found (in out), 0 none is visible,
// < 0 the log no longer holds a record the walk needs.
int copy_bi_row(const Buffer* b, int slot, RowImage& out);
// The walk alone: from the undo position of a version written by
// transaction writer, with out holding that version.
int undo_read_bi_row(uint64_t undo_pos, RowImage& out);
// One step of that walk, from *pos with out holding the version after it:
// UNDO_OLDER with the version before it in out, its writer in *writer and
// *pos moved on; UNDO_INSERTED when the version in out was inserted by
// *writer; UNDO_END when no older version is recorded; UNDO_LOST when the
// log no longer holds a record the walk needs.
enum UndoStep { UNDO_LOST = -1, UNDO_END = 0, UNDO_OLDER = 1, UNDO_INSERTED = 2 };
int undo_step_bi_row(uint64_t* pos, RowImage& out, uint64_t* writer);

// The version the current transaction sees (empty: none), locking the page
// shared for the copy. ERR_BI_LOST when the version it needs is no longer
// in the log.
void copy_vi_row(Store* s, int blk, int slot, RowImage& out);
// The same decision on a row the caller holds in a locked page: 1 the
// current image is seen (not copied), 0 no version is, 2 an older version
// was copied into out. Raises ERR_BI_LOST.
int visible_version(const Buffer* b, int slot, const uint8_t* row, RowImage& out);

// A key to probe: per key field the row's field number and the bytes it
// must equal (null: a NULL key value, which never matches), by the type's
// compare cmp (null: byte for byte). A stored value may differ in bytes
// from an equal one made from a row's values (a NUMERIC's stored width).
struct HeapKeyPart {
    uint32_t field;
    const uint8_t* bytes;
    uint32_t len;
    RawCmpFn cmp = nullptr;
};
// Whether every key part equals the row's field (a row with the key fields
// in its overflow tail compares its whole image).
bool check_key(const uint8_t* row, uint32_t row_len, const HeapKeyPart* key, int n);
// 1 when a live row at one of the positions [from, to) matches, else 0. A
// row written by another active transaction is waited for first, as by
// heap_check_ukey: a parent key counts only once its writer committed.
int heap_check_fkey(Store* s, const uint64_t* pos, int from, int to, const HeapKeyPart* key, int n);
// The number of live matching rows at the positions; a row written by
// another active transaction is waited for first (its transaction lock),
// then examined again. ERR_LOCK_WAIT when the wait fails. With busy, such
// a row is not waited for: its writer goes to *busy and the walk stops
// there, its count of no use (a caller that must read the positions again
// after the wait, as a unique check does).
int heap_check_ukey(Store* s, const uint64_t* pos, int from, int to, const HeapKeyPart* key, int n,
                    uint64_t* busy = nullptr);
// The same walk with the test of a row's image given: the number of live
// rows at the positions that match (first: 1 at the first match).
using HeapRowMatch = bool (*)(const uint8_t* row, uint32_t len, void* ctx);
int heap_count_live(Store* s, const uint64_t* pos, int from, int to, HeapRowMatch match, void* ctx, bool first,
                    uint64_t* busy = nullptr);

}  // namespace zv::access
