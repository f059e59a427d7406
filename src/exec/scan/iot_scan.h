// The scan of an index-organized table. Its rows are in the lets of its
// organizing index (access/iot), so the scan collects no row positions: it
// streams the rows of each let through the let cursor (iot_scan.h of the
// access layer), in key order, either every row (no ranges) or the rows of
// each key range in turn. The planner's bounds are evaluated into keys and
// merged into sorted disjoint ranges, so no row comes twice; within a range
// the lets are read in key order.
//
// The let cursor gives the version the snapshot sees, applies the pushed
// filter and, for an UPDATE or DELETE, locks the rows; a post filter runs
// here with the state buffer. A let split under a locking cursor makes the
// scan read on from the row it was about to lock, in the lets its key routes
// to now, so that every lock is taken where the row lives. Through a further
// index, the entries of the ranges are read first and their rows found
// one by one (access/iot/iot_index.h). Bounds are inclusive and every condition
// they came from stays in a filter. Lets whose copy lives on another node
// raise ERR_NO_SUPPORT until the cluster exists.
#pragma once

#include <cstdint>

#include "exec/exec_scan.h"
#include "exec/scan/bt_idx_scan.h"

namespace zv::access { struct Index; }
namespace zv::access { struct Table; }

namespace zv::exec {

class IotScan : public TabScan {
public:
    const Table* table;  // as the catalog caches it
    const Index* index;  // its organizing index
    // A further index whose entries the ranges bound (null: the ranges
    // bound the rows' own key): each entry's row is found by its key and
    // record id, taken once, and for an UPDATE or DELETE locked.
    const Index* through;
    Eval* post_filter;
    int32_t range_count;  // 0: every row
    const IKey* lows;     // range_count of each, the plan's
    const IKey* highs;

    IotScan(const Table* t, Eval** targets, int32_t target_count, const IKey* lows, const IKey* highs,
            int32_t range_count, Eval* filter, Eval* post_filter, bool update, const Index* through = nullptr);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct Slice;
    Slice* slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }
    // Opens the cursor on the next let of the current range (the next range
    // when the lets of this one are done); false when none is left.
    bool next_let(char* state);
    // After the cursor's let split under it: the lets from the row it was
    // about to lock on, that row included.
    void read_on(char* state);
    // The next row an entry of through names into the cursor's row; false
    // when no entry is left.
    bool next_entry_row(char* state);
};

}  // namespace zv::exec
