// The store-level fetch cursor of the index scans. An index scan collects
// the row positions its index gives, sorted, and hands them to UIdxScan in
// groups of one global store; the cursor fetches each row from the store's
// primary copy, keeps the version the transaction's snapshot sees (or, with
// the current-version flag, the current version of every live row), tests
// the pushed filter on it, and with the update flag locks the rows it
// yields: it filters the current version, waits for a row another active
// transaction holds, then reads the row again and tests the filter again
// before it writes its own lock stamp. A position whose slot was freed or
// whose row the snapshot does not see yields nothing.
//
// Rows are always copied out of their page before next returns, so no page
// is held between calls and pause has nothing to do.
#pragma once

#include <cstdint>
#include <vector>

#include "exec/scan/held.h"
#include "exec/exec_scan.h"

namespace zv::access { struct HeapScan; }

namespace zv::exec {

class UIdxScan : public Scan {
public:
    UIdxScan(Eval** targets, int32_t target_count, Eval* filter, bool update, bool keep_page);
    void init(char* state) override;
    // Clears the pending error; an empty group sets the end flag and
    // answers false. A store on another node raises ERR_NO_SUPPORT (the
    // cluster), one that cannot be found ERR_STORE_CREATE. A locking
    // cursor takes the store lock IX for the rest of the transaction and
    // answers false with the pending error ERR_STORE_MOVED when the store
    // is no longer the primary copy.
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

    // The store to read (node and node-local store number) and the group:
    // positions[first..last], all of one global store, ascending. The
    // positions stay the caller's and must outlive the group.
    void set_group(char* state, uint16_t node, uint32_t store, const uint64_t* positions, int32_t first,
                   int32_t last) const;
    // The index in the group of the position last fetched.
    int32_t current(char* state) const;
    // Opens the group of positions (sorted) that begins at first: the run
    // of one global store, whose last index goes to *last. False when first
    // is past the end. A store moving away is waited for and found again;
    // a group that cannot be read raises: its rows are not "none".
    bool begin_run(char* state, const std::vector<uint64_t>& positions, size_t first, size_t* last);

private:
    struct Slice;
    Slice* slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }
    void empty_cells(char* state);
    static void load_ahead(Slice* s, const access::HeapScan& hs);
    // stop's work when a heap scan is held; stop itself, called at every
    // begin, end and clean, is a test when none is.
    void give_scan(char* state);
};

}  // namespace zv::exec
