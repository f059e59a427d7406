// What the store-level cursors over heap rows share (the sequential one and
// the fetch by position): the row registers a fetched row sets, the filter
// test the heap scan calls on each row, and the start of the heap scan.
#pragma once

#include <cstdint>

#include "access/heap/heap_scan.h"
#include "exec/exec_held.h"
#include "exec/exec_scan.h"

struct Eval;
struct Store;

// What the heap scan's filter callback needs: the cursor's filter, the
// plan state and the scan whose position it is asked about.
struct RowTest {
    const Eval* filter;
    char* state;
    const HeapScan* scan;
};

// Points the evaluation registers at a fetched row and its position.
void set_row_regs(const uint8_t* row, uint64_t pos);
// Forgets an error a previous run left pending on the thread.
void clear_pending_error();
// Starts the heap scan held in *scan (made on first use) over the store
// copy (node, store), testing filter (when set) on each row through test.
// Raises when the store is gone. False, with ERR_STORE_MOVED pending and
// the slice at its end, when the store copy is migrating.
bool begin_heap_cursor(Held<HeapScan>*& scan, RowTest& test, uint16_t node, uint32_t store, const Eval* filter,
                       char* state, bool update, bool cur_version, SliceHead* h);
