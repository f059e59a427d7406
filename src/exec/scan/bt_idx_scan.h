// The B-tree index scan. BtIdxScan reads the rows of one table that may
// satisfy key conditions on one of its B-tree indexes in two phases: it
// evaluates the key bounds the planner chose into search keys, merges them
// into sorted disjoint ranges and collects from every let the ranges touch
// the row positions of their entries; then it fetches the rows, one run of
// positions of one global store at a time, through the embedded fetch
// cursor (UIdxScan), which keeps the version the snapshot sees, applies the
// pushed filter and locks rows for an UPDATE or DELETE. A post filter runs
// here with the state buffer.
//
// Bounds only narrow the positions: they are inclusive and may be wider
// than the conditions they come from, and every condition stays in one of
// the filters. An index also keeps entries whose row has since changed its
// key or gone (until no snapshot can see the old version; for good after a
// rollback or a crash), so the version fetched is tested against the
// ranges again, unless the filters are known to hold the conditions the
// bounds came from. Positions are sorted and each row comes once, so rows come
// in position order, not key order. Rows of a table partition taken
// offline are never returned, as a full scan skips it, also through an
// index whose pieces are not the table's partitions.
//
// A range whose leading key column is open at both ends (the planner's
// range when it has no bound for the index) reads the whole index in key
// order instead: the entries are walked in key order and each row is
// passed on at the entry that holds its key as the scan sees it; rows no
// entry placed (their leading key column is NULL, which the index does not
// hold, or no entry holds the key of the version the snapshot sees) follow at
// the end, where NULL sorts in the index's order, sorted by the key of the
// version the snapshot sees.
//
// A scan that cannot start raises: a store that cannot be found
// ERR_STORE_CREATE, a lock wait that fails ERR_LOCK_WAIT, a store copy
// still migrating after 1000 retries ERR_STORE_MOVED. Lets whose copy lives
// on another node raise ERR_NO_SUPPORT until the cluster exists.
#pragma once

#include <cstdint>
#include <vector>

#include "exec/scan/uidx_scan.h"

namespace zv::access { struct Index; }
namespace zv::access { struct Key; }
namespace zv::access { struct KeyField; }
namespace zv::access { struct Table; }

namespace zv::exec {

// The planner's bound of one key range on one side: per key column of the
// index, in key order, IKEY_NO_LOW, IKEY_NO_HIGH (an open end) or the
// address of the Eval computing the bound. Bounds are inclusive; columns
// past count are open.
constexpr intptr_t IKEY_NO_LOW = -1;
constexpr intptr_t IKEY_NO_HIGH = 1;
struct IKey {
    int32_t count;
    const intptr_t* words;
};
inline intptr_t ikey_eval(const Eval* e) { return reinterpret_cast<intptr_t>(e); }

class BtIdxScan : public TabScan {
public:
    uint32_t db_id;
    uint32_t table_id;
    uint32_t index_id;
    const Table* table;  // the index's table, as the catalog caches it
    const Index* index;
    Eval* post_filter;
    int32_t full_range;  // the first range leaves the leading column open
    // The one range names one value for every key column (known from the
    // bounds when the scan is made): one evaluation serves both its ends.
    bool point_lookup = false;
    int32_t range_count;
    const IKey* lows;    // range_count of each
    const IKey* highs;
    // The index's key columns of a fetched row; null (no entry is checked
    // against its row) for an index with function keys until the planner
    // gives them (set_func_key_cols).
    Eval** key_cols;
    // The partitions of a partitioned index its ranges can reach (bit p of byte
    // p/8), set by the planner for an index of parti_map_num partitions;
    // null, or an index whose count differs: every partition. Probes
    // (the key-list form) read every partition.
    const uint8_t* parti_map = nullptr;
    int32_t parti_map_num = 0;
    // The same for the subpartitions of a local index of a table that has
    // them, or of an index with subpartitions of its own (of
    // subparti_map_num; the one set every partition read keeps to).
    const uint8_t* subparti_map = nullptr;
    int32_t subparti_map_num = 0;
    // Set by the planner when the filters (pushed and post) hold every
    // condition its bounds came from: a fetched version that passes them
    // lies in a range, which is then not tested again.
    bool filters_hold_ranges = false;
    // Set by the index join, whose join condition holds every condition
    // its probes come from: the rows the key-list and key-range forms
    // fetch are not tested against the probes again.
    bool probes_tested = false;
    UIdxScan cur;

    // lows and highs stay the caller's (the plan's). Probes give the same
    // array as lows and highs: an equality search. filter is pushed to the
    // fetch cursor; post_filter runs here.
    BtIdxScan(MemCtx* ctx, const Index* idx, Eval** targets, int32_t target_count, const IKey* lows,
              const IKey* highs, int32_t range_count, Eval* filter, Eval* post_filter, bool update,
              bool cur_version, uint16_t step = 0, uint8_t side = 0);
    // func[k]: function key k computed on the scanned row (null for a
    // column key), in ctx's lifetime.
    void set_func_key_cols(MemCtx* ctx, Eval* const* func);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

    // The key-list form (index joins): the rows whose key equals one of
    // keys (each of up to the index's key count fields, bound 0). The
    // caller owns the keys; the list is sorted in place, one of each run
    // of equal keys kept (bt_probe_order.h). May be called again with
    // each batch of probes.
    bool begin(char* state, std::vector<const Key*>& keys);
    // The key-range form (index joins over range bounds): the rows whose
    // key lies in one of the inclusive ranges [lows[i], highs[i]], each a
    // Key of up to the index's key count fields (bound -1 or 1: that end
    // open; fields past the count open). The caller owns the keys.
    bool begin(char* state, const std::vector<const Key*>& lows, const std::vector<const Key*>& highs);

private:
    struct Slice;
    Slice* slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }
    void collect_ranges(char* state);
    void collect_keys(char* state, std::vector<const Key*>& keys);
    void collect_key_ranges(char* state, const std::vector<const Key*>& lows, const std::vector<const Key*>& highs);
    void collect_all(char* state);
    // Opens the run of positions from index first; false past the end.
    bool open_group(char* state, size_t first);
    // Starts the rows no entry placed (key-order reads); false when none.
    bool start_rest(char* state);
    void order_rest(char* state);
    bool start_fetch(char* state);
    // The key of the fetched row into f (one field per key column).
    void fetched_key(char* state, KeyField* f, int n) const;
    // Whether the fetched row's key is the one of the entry it came from.
    bool entry_holds_row(char* state);
    // Whether it lies in one of the merged ranges (or probes).
    bool row_in_ranges(char* state);
};

}  // namespace zv::exec
