// What the cursors over heap rows share: the row registers a fetched row
// sets and clears, the filter test the heap scan calls on each row, the
// start of the heap scan, and the heads of a table's store chains that the
// table scans walk partition by partition.
#pragma once

#include <cstdint>
#include <vector>

#include "access/heap/heap_scan.h"
#include "exec/scan/held.h"
#include "exec/exec_scan.h"

namespace zv::access { struct Store; }
namespace zv::access { struct Table; }

namespace zv::exec {

struct Eval;
struct OperNode;

// What the heap scan's filter callback needs: the cursor's filter, the
// plan state and the scan whose position it is asked about; and the
// cursor's copy of the current row's ROWID, which the registers point at.
struct RowTest {
    const Eval* filter;
    const OperNode* fast;  // the filter, when it has a fast form (eval/expr_fast.h)
    char* state;
    const HeapScan* scan;
    RowId rowid;
};

// Points the evaluation registers at a fetched row and its position, kept
// in slot (the caller's, living as long as the row).
void set_row_regs(const uint8_t* row, uint64_t pos, RowId& slot);
// Points the evaluation registers away from row and slot when they still
// point at them: the cursor that holds them is letting them go.
void forget_row_regs(const std::vector<uint8_t>& row, const RowId& slot);
// Forgets an error a previous run left pending on the thread.
void clear_pending_error();
// Starts the heap scan held in *scan (made on first use) over the store
// copy (node, store), testing filter (when set) on each row through test.
// Raises when the store is gone. False, with ERR_STORE_MOVED pending and
// the slice at its end, when the store copy is migrating.
bool begin_heap_cursor(Held<HeapScan>*& scan, RowTest& test, uint16_t node, uint32_t store, const Eval* filter,
                       char* state, bool update, bool cur_version, SliceHead* h);

// How many partitions, and sub-partitions in each, a table's store chains
// are laid out by (1 for a table without them).
int32_t parti_count(const Table* t);
int32_t subparti_count(const Table* t);
// The first global store of the chain of (partition, sub-partition); 0 when
// it has none.
uint32_t chain_head(const Table* t, int32_t parti, int32_t subparti);

}  // namespace zv::exec
