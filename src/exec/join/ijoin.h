// The index join: joins an outer input with a table through a B-tree index
// of the table. The outer input is read whole into a hash table on its join
// keys; every stored row gives one search key (the index-key expressions
// evaluated on it), and all of them start the index scan in one key-list
// begin, so the table is read only where some outer row can match and each
// of its rows once, however many outer rows share a key. Every row the
// index scan returns then looks its matches up in the hash table.
//
// With range bounds (ikey_highs set) each stored row gives a key range
// instead: ikeys[i] and ikey_highs[i] are the inclusive low and high ends
// of key column i (a null expression leaves that end open), and the index
// scan starts with all the ranges in one key-range begin.
//
// Kinds: JOIN_INNER, and JOIN_RIGHT, which keeps the outer input (the
// index side is the left operand): outer rows that joined nothing, also
// those whose key is NULL, come at the end with the table's columns NULL.
// Join condition and filter as in the hash join; an inner join passes no
// filter. The outer side never spills: past max_hash_mem, or with no work
// block left, the join raises ERR_MEM_ALLOC.
#pragma once

#include "exec/join/bin.h"

namespace zv::exec {

class BtIdxScan;

// inner is the index scan.
class IndexJoin : public JoinScan {
public:
    int32_t ikey_count;
    Eval** ikeys;       // over an outer row: the value of index key column i (its low end)
    Eval** ikey_highs;  // null: equal keys; else the high ends
    Eval** inner_keys;  // over the index scan's row
    Eval** outer_keys;  // over the outer row, paired with inner_keys

    IndexJoin(MemCtx* ctx, int32_t target_count, Eval** targets, BtIdxScan* index_scan, Scan* outer,
              int32_t ikey_count, Eval** ikeys, int32_t key_count, Eval** inner_keys, Eval** outer_keys,
              Eval* join_cond, Eval* filter, JType kind, uint16_t step, uint8_t side);
    bool begin(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;

protected:
    bool step_rows(char* state) override;

private:
    struct State;
    State* st(char* state) const;
    void prepare(char* state);
    bool start_index(char* state);
};

}  // namespace zv::exec
