// Sequential scan of one heap store: block by block and slot by slot, from
// block 0 to the store's append block as it was when the scan began,
// yielding each row the current transaction sees (its visible version,
// an overflow tail joined) that passes the scan's filter. A plan operator
// wraps it with targets and its filter expression.
//
// A locking scan (UPDATE, DELETE, SELECT ... FOR UPDATE) holds the store
// lock IX for the rest of the transaction, filters the current version of
// each row and locks the rows it yields: it waits for a row locked by
// another active transaction, then reads the row again and filters it
// again before it writes its own row-lock stamp (in place, not logged).
//
// Blocks are read under shared locks held only while a row is examined;
// a block is never held while waiting for another transaction. Rows placed
// in blocks after the scan began are not seen. A scan that reads the
// snapshot's versions without locking rows examines a whole block under
// one lock: the rows it yields are copied into its batch back to back and
// handed out from there, so a block is locked once, not once per row (the
// versions a snapshot sees do not change while the batch waits).
#pragma once

#include <cstdint>
#include <vector>

#include "access/heap/heap_read.h"

namespace zv::access {

struct Store;

// Whether a row image (stamp and stored row) qualifies.
using HeapScanFilter = bool (*)(const uint8_t* row, uint32_t len, void* arg);

// The answer of heap_scan_begin when a locking scan meets a copy that is
// not the primary one: fetch the usable copy again and retry.
constexpr int HEAP_SCAN_MOVED = 1148;

struct HeapScan {
    Store* store;
    int32_t last_blk;  // the append block when the scan began
    int32_t blk;       // current block and slot, -1 before the first row
    int32_t slot;
    bool all_versions;  // yield the current version of every live row, no snapshot test
    bool lock_rows;
    HeapScanFilter filter;  // null: every row qualifies
    void* filter_arg;
    uint32_t cmd;  // the transaction's command when the scan began
    uint64_t pos;  // the current row's position (global store << 32 | block << 16 | slot)
    RowImage row;  // the current row's image
    // The batched scan: the images of the current block's rows yet to come
    // and, per row, the offset past its image and its slot.
    RowImage batch;
    std::vector<uint32_t> batch_rows;
    uint32_t batch_at;  // the next entry of batch_rows
    int32_t next_blk;   // the block the next batch is read from
};

// Starts a scan of s. ERR_STORE_CREATE when s is null.
void heap_scan_begin(HeapScan& sc, Store* s, bool all_versions = false);
// Starts a scan that filters, and with lock_rows locks, the rows it yields:
// 0, or HEAP_SCAN_MOVED (nothing held) when a locking scan's store is not
// the primary copy. ERR_STORE_CREATE when s is null.
int heap_scan_begin(HeapScan& sc, Store* s, bool lock_rows, HeapScanFilter filter, void* arg);
// The next row into sc.row and sc.pos; false at the end. Raises
// ERR_BI_LOST when a version it must rebuild is no longer in the log, and
// ERR_LOCK_WAIT when the wait for a row's locker fails.
bool heap_scan_next(HeapScan& sc);
// The row at (blk, slot) of the scan's store under the same rules (the
// version the snapshot sees, the filter, the row lock), as an index scan
// fetches the positions its index gave: true with the row in sc.row and
// sc.pos; false when no such row qualifies (a free or vanished slot, a
// block the store does not use). Raises as heap_scan_next.
bool heap_scan_fetch(HeapScan& sc, uint32_t blk, uint32_t slot);
// Reads the blocks blks (n of them, ascending) of the scan's store into the
// buffer pool ahead of the heap_scan_fetch calls that will read them:
// missing blocks at most FETCH_LOAD_GAP apart in one read (load_space_blks),
// so a fetch of many rows of one store needs far fewer reads than blocks. Blocks
// past the store's append block are left out. Raises ERR_READ_BLK when the
// file cannot be read.
constexpr uint32_t FETCH_LOAD_GAP = 1;
void heap_scan_load(const HeapScan& sc, const uint16_t* blks, size_t n);
// Appends the position of every slot of s that holds a row, whatever its
// versions, in position order. ERR_STORE_CREATE when s is null.
void heap_row_positions(Store* s, std::vector<uint64_t>& out);

}  // namespace zv::access
