// The bitmap index scan. BmpIdxScan reads the rows of one table that a
// boolean combination of key ranges on its bitmap indexes selects: the
// planner's key tree, whose leaves are one key range on one bitmap index
// and whose inner nodes unite or intersect their children's row
// positions. The scan evaluates the tree into one sorted, duplicate-free
// position table (so AND and AND NOT cost no row fetch for rows that fail
// them), then fetches the rows, one run of positions of one global store
// at a time, through the embedded fetch cursor (UIdxScan), which keeps the
// version the snapshot sees, applies the pushed filter and locks rows for
// an UPDATE or DELETE. A post filter runs here with the state buffer.
//
// Bits name a superset of the rows holding their key (bmpidx.h), and
// bounds may be wider than the conditions they come from: the filters hold
// every condition, and every fetched row is tested against them.
#pragma once

#include <cstdint>

#include "exec/scan/bt_idx_scan.h"

namespace zv::access { struct Index; }
namespace zv::access { struct Table; }

namespace zv::exec {

// A node of the key tree, built by the planner in the plan's memory.
constexpr uint32_t BMP_KEY_LEAF = 814;
constexpr uint32_t BMP_KEY_SET = 813;
struct BmpKeyNode {
    uint32_t tag;
    // A leaf: the index and its inclusive bounds (columns past a side's
    // count open).
    const Index* index;
    IKey low;
    IKey high;
    // A set: with kids, the union of them all; else left op right, op '|'
    // union or '&' intersection. No difference: bits may name rows that no
    // longer hold their key, and taking those away could drop a row.
    uint8_t op;
    int32_t kid_count;
    const BmpKeyNode* const* kids;
    const BmpKeyNode* left;
    const BmpKeyNode* right;
};

class BmpIdxScan : public TabScan {
public:
    uint32_t table_id;
    const Table* table;  // as the catalog caches it
    const BmpKeyNode* keys;
    Eval* post_filter;
    UIdxScan cur;

    // keys stay the caller's (the plan's). filter is pushed to the fetch
    // cursor; post_filter runs here.
    BmpIdxScan(const Table* t, Eval** targets, int32_t target_count, const BmpKeyNode* keys, Eval* filter,
               Eval* post_filter, bool update, uint16_t step = 0, uint8_t side = 0);
    // Raises ERR_IDX_DROPPED when a leaf's index is no bitmap index any
    // more.
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct Slice;
    Slice* slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }
};

}  // namespace zv::exec
