// The row source of index builds: every version of every row of one heap
// store that some transaction may still reach through an index. A plain
// scan yields the one version its snapshot sees; an index built while
// other transactions are open must also hold entries for the versions
// their snapshots see (a row deleted, or changed to another key, by a
// transaction that is still open or that an open snapshot does not see
// yet). So this cursor yields, slot by slot, the current image of each row
// (marked deleted or not), then the older versions along its undo chain
// for as long as the version after them was written by a transaction at
// or above the snapshot horizon taken at begin. A row deleted by a
// transaction below the horizon is passed: every snapshot sees the delete.
//
// Blocks are read under shared locks held only while a row is copied;
// rows placed after the scan began are not seen (their writer keeps the
// new index itself once it is open).
#pragma once

#include <cstdint>
#include <functional>

#include "access/heap/heap_read.h"

namespace zv::access {

struct Store;

struct HeapSrcScan {
    Store* store;
    int32_t last_blk;  // the append block when the scan began
    int32_t blk;       // current block and slot
    int32_t slot;
    uint64_t horizon;  // the lowest id an open snapshot may not see
    uint64_t undo;     // the undo position of the version in row (older walk)
    bool walking;      // row's older versions are still to be yielded
    // The version yielded: its row position, its image, its writer, and
    // whether it is the current image (deleted: marked deleted).
    uint64_t pos;
    RowImage row;
    uint64_t writer;
    bool current;
    bool deleted;
};

// Starts a scan of s. ERR_STORE_CREATE when s is null.
void heap_src_begin(HeapSrcScan& sc, Store* s);
// The next version into sc; false at the end. ERR_BI_LOST when an older
// version the walk needs is no longer in the log.
bool heap_src_next(HeapSrcScan& sc);
// Every version heap_src_next yields of every store of the chain from
// first_gstore, to take; false as soon as take answers false. The chain is
// bounded by the directory (ERR_STORE_CREATE when a damaged one loops);
// a store held on another node raises ERR_NO_SUPPORT, as its rows come
// through the cluster's key streams, which do not exist yet.
bool scan_chain_versions(uint32_t first_gstore, const std::function<bool(HeapSrcScan&)>& take);

// The current image of the row at (blk, slot) of s, with its writer and
// delete mark; false when no row stands there.
bool heap_src_fetch(Store* s, uint32_t blk, uint32_t slot, RowImage& out, uint64_t* writer, bool* deleted);

// What a deferred index removal finds at row position pos, against
// horizon (the lowest snapshot bound still active): keep when the row is
// not judged here (another node's, or its store is not open) or its newest
// version was written by a transaction some snapshot does not see yet;
// gone when no row stands there or its newest version is a delete; read
// with that version's image in out, for the index to judge by its key.
enum class RowVerdict { keep, gone, read };
RowVerdict fetch_settled_row(uint64_t pos, uint64_t horizon, RowImage& out);

}  // namespace zv::access
