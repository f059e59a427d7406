// The operators with two inputs share their frame here: BinScan holds the
// children and the per-execution record every one of them starts its slice
// with (the key cells, which children were begun, whether the current
// outer row met anything); JoinScan adds what the four joins (hash,
// nested-loop, merge, index) do alike: the start of begin, next around the
// join's own step_rows, and the rows an outer join adds with one side NULL;
// LinkScan adds what the hash link and the index link decide alike: how an
// outer row meets the stored sub-query rows and the verdict of its kind.
#pragma once

#include "exec/link/link.h"
#include "exec/exec_scan.h"

namespace zv::access { struct HashRow; }

namespace zv::exec {

struct HashTab;

// The head of a two-input operator's slice: the operator's own State
// derives from it, so the record comes first in the slice.
struct BinSlice {
    SliceHead head;
    ZVVar* key_cells;     // key_count cells: the current outer row's keys
    uint8_t outer_begun;  // the child's begin answered true: it is stopped at the end
    uint8_t inner_begun;
    uint8_t outer_open;   // ... and it has rows left
    uint8_t matched;      // the current outer row met a row (joins: one that passed the join condition)
};

class BinScan : public Scan {
public:
    Scan* outer;
    Scan* inner;  // the links: the sub-query input; the index join: its index scan
    int32_t key_count;

    // init_bin and clean_bin unless an operator has more to do.
    void init(char* state) override { init_bin(state); }
    void clean(char* state) override { clean_bin(state); }

protected:
    BinScan(uint32_t tag, Eval** targets, int32_t target_count, Scan* outer, Scan* inner, int32_t key_count,
            Eval* filter, uint16_t step, uint8_t side);
    BinSlice* bin(char* state) const { return reinterpret_cast<BinSlice*>(state + state_off); }
    // Zeroes the slice, makes the output and key cells, inits both children.
    void init_bin(char* state);
    // Cleans both children, then frees the key cells and the output cells.
    void clean_bin(char* state);
    // Ends the build of a table that may spill (t holds the other input):
    // in memory it links the buckets; spilled, it writes every outer row,
    // hashed on outer_keys, to the probe file of its partition.
    void finish_build(char* state, HashTab* t, Eval** outer_keys);
    void pause_children(char* state);
    // Stops the children that were begun; none is begun afterwards.
    void stop_children(char* state);
};

// Bits of JoinScan::kinds.
constexpr uint8_t KINDS_INNER_LEFT_FULL = (1 << JOIN_INNER) | (1 << JOIN_LEFT) | (1 << JOIN_FULL);
constexpr uint8_t KINDS_ALL_OUTER = KINDS_INNER_LEFT_FULL | (1 << JOIN_RIGHT);
constexpr uint8_t KINDS_INNER_RIGHT = (1 << JOIN_INNER) | (1 << JOIN_RIGHT);

class JoinScan : public BinScan {
public:
    JType kind;

    bool next(char* state) override;

protected:
    JoinScan(uint32_t tag, Eval** targets, int32_t target_count, Scan* outer, Scan* inner, int32_t key_count,
             Eval* join_cond, Eval* filter, JType kind, uint8_t kinds, uint16_t step, uint8_t side);
    // Leaves the children's current rows joined (or one side NULL) in
    // their cells; false at the end.
    virtual bool step_rows(char* state) = 0;
    // The start every join's begin shares; false when the join gives no
    // row: a constant filter that is not TRUE, or an inner join whose
    // constant join condition is not TRUE.
    bool begin_join(char* state);
    // The current row of kept with the other side NULL (an outer row that
    // met nothing, or an unmatched inner row of a full or right join);
    // whether the filter passes it.
    bool null_extended(char* state, Scan* kept, Scan* other);
    // The next row of the inner child's pass that nothing marked, with the
    // outer columns NULL and passing the filter; false at the pass's end
    // (open: the pass was begun).
    bool next_unmarked_inner(char* state, bool open);
    // Moves *pos along the chain to the next stored row with hash that
    // passes the join condition, its columns unpacked into stored's cells;
    // null at the chain's end.
    HashRow* next_chain_match(char* state, HashRow** pos, uint32_t hash, Scan* stored);
    // Walks the table from *pos (null: before its first row) to the next
    // row no probe marked, unpacked into stored's cells with other NULL and
    // passing the filter; false past the last bucket.
    bool next_unmarked_stored(char* state, HashTab* t, uint32_t* bucket, HashRow** pos, Scan* stored,
                              Scan* other);

private:
    uint8_t kinds;  // the kinds the join runs; next gives no row for another
};

// The head of a link's slice. A link hands on the outer input's cells as
// its own output; its own cells are put back at the end.
struct LinkScanSlice : BinSlice {
    ZVVar* own_cells;
};

class LinkScan : public BinScan {
public:
    SubLkT kind;
    ROp op;
    int32_t cmp_count;
    Eval** lefts;        // over the outer row
    int32_t* col_map;    // for each compared pair, the sub-query column
    RawCmpFn* cmps;
    Eval** keys;         // over the outer row, paired with the sub-query's leading columns
    RawCmpFn* key_cmps;  // one per key
    uint8_t match_unique;
    uint8_t match_type;

    void init(char* state) override { init_link(state); }
    void clean(char* state) override { clean_link(state); }

protected:
    LinkScan(uint32_t tag, SubLkT kind, ROp op, Scan* outer, Scan* sub, int32_t cmp_count, Eval** lefts,
             int32_t* col_map, RawCmpFn* cmps, int32_t key_count, Eval** keys, RawCmpFn* key_cmps,
             Eval* key_filter, int32_t match_word);
    LinkScanSlice* link(char* state) const { return static_cast<LinkScanSlice*>(bin(state)); }
    // init_bin, keeping the own output cells.
    void init_link(char* state);
    // Puts the own cells back, then clean_bin.
    void clean_link(char* state);
    // The outer row is returned: true, with the outer input's cells as the
    // output.
    bool give_outer(char* state);
    // No more rows: false, with the own cells back.
    bool end_outer(char* state);
    // Whether the kind returns an outer row that meets no sub-query row.
    bool returned_by_default() const;
    // The outer row's keys into the key cells, and their hash; *null when
    // one of them is NULL.
    uint32_t outer_key_hash(char* state, bool* null) const;
    // The hash of the sub-query row's leading key columns; *null when one
    // of them is NULL.
    uint32_t sub_key_hash(char* state, bool* null) const;
    // The outer keys (in the key cells) against the sub-query row's keys,
    // then the key filter.
    bool keys_match(char* state) const;
    // The left expressions against the mapped sub-query columns; a NULL
    // makes it false (two-valued, as a WHERE condition needs).
    bool link_test(char* state) const;
    // The kind's verdict on the outer row whose keys (hash h, in the key
    // cells) meet the sub-query rows stored in t.
    bool judge(char* state, HashTab* t, uint32_t h);
};

}  // namespace zv::exec
