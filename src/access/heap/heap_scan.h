// Sequential scan of one heap store: block by block and slot by slot, from
// block 0 to the store's append block as it was when the scan began,
// yielding each row the current transaction sees (its visible version,
// an overflow tail joined). A plan operator wraps it with targets and a
// filter.
//
// Blocks are read under shared locks held only while a row is copied.
// Rows placed in blocks after the scan began are not seen.
#pragma once

#include <cstdint>

#include "access/heap/heap_read.h"

struct Store;

struct HeapScan {
    Store* store;
    int32_t last_blk;  // the append block when the scan began
    int32_t blk;       // current block and slot, -1 before the first row
    int32_t slot;
    bool all_versions;  // yield the current version of every live row, no snapshot test
    uint64_t pos;       // the current row's position (global store << 32 | block << 16 | slot)
    RowImage row;       // the current row's image
};

// Starts a scan of s. ERR_STORE_CREATE when s is null.
void heap_scan_begin(HeapScan& sc, Store* s, bool all_versions = false);
// The next row into sc.row and sc.pos; false at the end. Raises
// ERR_BI_LOST when a version it must rebuild is no longer in the log.
bool heap_scan_next(HeapScan& sc);
