// Vacuum of heap stores: removing the rows whose delete every transaction
// sees, and giving their pages back to the store's free list.
#pragma once

#include <cstdint>

#include "access/ns.h"

namespace zv::access {

struct Store;

// Removes from a heap page (held X) every row that carries the deleted mark
// and a writer below limit, in ascending slot order, and rebuilds the
// free-slot chain from the free entries. Returns how many rows went. The
// caller logs the change (replay runs the same function).
int vacuum_page_rows(uint8_t* page, uint64_t limit);
// Chains every free entry of a page in ascending order, as inserts keep
// the chain: replay of an insert at a named slot restores it this way.
void rebuild_free_chain(uint8_t* page);

// Removes the rows deleted by transactions below limit (an id no snapshot
// can still need: the oldest active transaction's) from the pages below the
// store's append page, from page *cursor down (-1: from the top), visiting
// at most max_pages pages; *cursor is left at the next page to visit, -1
// when the pass reached page 0. Pages left more than half free go back on
// the store's free list; the overflow values of the removed rows are freed.
// Takes the store lock X, waiting at most wait_ms (-1: no limit) for the
// transactions that write the store: when it is not granted the store is
// passed over (-1, *cursor unchanged). Returns the rows removed.
//
// Who runs it: the store-maintenance thread (store_maint.h), one bounded
// run per heap store and round, with the oldest active transaction id as
// limit.
int reclaim_heap_space(Store* s, uint64_t limit, int32_t* cursor, int max_pages, int32_t wait_ms = -1);

// Checks the pages below the store's append page, one at a time, locked X:
// a page of another kind is traced ("BLK_ERR") and made a heap page; a row
// whose tuple length does not fit it, whose overflow tail cannot be read,
// or whose fields run past its bytes is traced ("ROW_ERR") and removed
// (logged). Returns the live rows found; the append page is not visited,
// so this is not the store's row count. Takes no store lock.
int check_heap(Store* s);
// Frees the overflow values of the store's rows, then drops the store
// (drop_store). The caller owns the store: nobody else uses it.
void drop_heap(Store* s);

}  // namespace zv::access
