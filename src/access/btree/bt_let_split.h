// What a split of a full let shares across the index kinds whose lets are
// built from B-tree pages but hold rows of their own (bitmap, full-text):
// the master step, which makes fresh copies for the lower half under the
// let's own gstore number and a new gstore for the upper half, runs the
// kind's worker, then switches the gstore records and the let list
// together and turns the old copy into a mirror queued for its delayed
// drop; and the builder that fills an empty let from leaf rows in order.
// Each kind keeps where it cuts and what its fence row is.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "access/btree/bt_int.h"
#include "access/gstore/gstore.h"

namespace zv::access {

// The page kinds and row functions of one index kind's lets.
struct LetPageKinds {
    uint16_t leaf;
    uint16_t nl_over_leaf;
    uint16_t nl_over_nl;
    // A leaf is closed once less than blk_size() / leaf_free_div is free.
    uint32_t leaf_free_div;
    uint32_t (*lrow_len)(const uint8_t* row);
    void (*lock_page)(BuffGuard& g, const Store* s, uint32_t blk, int mode);
    std::vector<uint8_t> (*parent_row)(const uint8_t* first, bool leaf, uint16_t child);
    void (*nl_sentinel)(uint8_t* out16, uint16_t child);
};

// Fills an empty let from leaf rows in order: leaves packed left to right
// from block 0, each written whole, then the levels above.
struct LetBuild {
    const LetPageKinds* k = nullptr;
    Store* s = nullptr;
    std::vector<uint8_t> page;
    uint16_t blk = 0;

    LetBuild(const LetPageKinds& kinds, uint32_t store);
    void add(const uint8_t* row);
    void close();

  private:
    void next(uint16_t blk_next);
    void rebuild_levels();
};

// The usable local copy of g (one node: one copy).
uint32_t let_copy_store(const GStore& g);

// The worker: the old let's rows (its store lock X held by the caller)
// into lower and upper; returns the upper let's descriptor.
using LetSplitWorker = std::function<std::vector<uint8_t>(Store* old, const GStore& lower, const GStore& upper)>;

// Splits the let of gstore in partition parti of idx by work, unless it
// was split already (split_num moved on) or is no longer primary.
void run_let_split(BtIndex* idx, int parti, uint32_t gstore, uint32_t split_num, const LetSplitWorker& work);

}  // namespace zv::access
