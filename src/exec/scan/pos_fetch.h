// Fetching a table's rows from a sorted, duplicate-free table of gathered
// row positions, as the bitmap, full-text and R-tree index scans do: one
// run of positions of one global store at a time through the fetch cursor
// (UIdxScan), a post filter applied here. The table lives in a PosRun held
// on the thread's resource list, so an execution ended by an error leaves
// nothing behind; the scan's slice points at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exec/scan/held.h"
#include "exec/scan/uidx_scan.h"

namespace zv::exec {

// An execution's position table and the last position of the run being
// fetched.
struct PosRun {
    std::vector<uint64_t> pos;
    size_t group_last = 0;
};

// Stops cur and puts a fresh, empty run in place of run; returns it.
PosRun& restart_pos_run(UIdxScan& cur, char* state, Held<PosRun>*& run);
// Opens the first run of positions; none: h->eod set, false.
bool open_pos_fetch(UIdxScan& cur, char* state, PosRun& run, SliceHead* h);
// The next fetched row that passes post_filter (null: every row), its
// cells in h; at the end h->eod set, false.
bool next_pos_row(UIdxScan& cur, char* state, Held<PosRun>* run, SliceHead* h, const Eval* post_filter);
// Stops cur and drops run.
void stop_pos_fetch(UIdxScan& cur, char* state, Held<PosRun>*& run);

}  // namespace zv::exec
