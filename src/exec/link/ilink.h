// The index link: a sub-query link taken out of a WHERE condition, decided
// as the hash link decides it (hlink.h: the same kinds, comparisons,
// key pairs, key filter and verdicts, an outer row whose key is NULL
// getting its kind's verdict for no match), but with one side read through
// a B-tree index with a batch of search keys taken from the other side, so
// that only the rows that can match are read:
// - direction 0: the sub-query rows go into a hash table on their keys;
//   each gives a search key (the index-key expressions over the sub-query
//   row) and the outer input, which is the index scan, starts with the
//   batch, returning only outer rows some sub-query row can match. It
//   returns no outer row that no sub-query row matches, so the planner
//   builds it only for the kinds whose verdict without a match is FALSE.
// - direction 1: the outer rows are read and kept; each gives a search key
//   (over the outer row) and the index scan that the sub-query input wraps
//   (a SubQry directly over a BtIdxScan) starts with the batch; the rows
//   it returns go into the hash table, and the kept outer rows are then
//   decided in the order they were read.
// The index link never spills: past max_hash_mem, or with no work block
// left, it raises ERR_MEM_ALLOC.
#pragma once

#include "exec/join/bin.h"

namespace zv::exec {

class KeyBatch;

// inner is the sub-query input.
class IndexLink : public LinkScan {
public:
    int32_t ikey_count;
    Eval** ikeys;  // index key values: over the sub-query row (direction 0) or the outer row (1)
    Eval** ikey_highs = nullptr;  // null: equal keys; else ikeys and these the inclusive ends (null: open)
    int32_t direction;

    IndexLink(SubLkT kind, ROp op, Scan* outer, Scan* sub, int32_t ikey_count, Eval** ikeys, int32_t cmp_count,
              Eval** lefts, int32_t* col_map, RawCmpFn* cmps, int32_t key_count, Eval** keys, RawCmpFn* key_cmps,
              Eval* key_filter, int32_t match_word, int32_t direction);
    bool begin(char* state) override;
    bool next(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;

private:
    struct State;
    State* st(char* state) const;
    void prepare_sub_rows(char* state, bool begun);
    void prepare_main_rows(char* state);
    bool begin_index_scan(char* state);
    void add_key(KeyBatch& batch, char* state) const;
    bool decide(char* state);
};

}  // namespace zv::exec
