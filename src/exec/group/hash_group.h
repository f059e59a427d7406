// Hash grouping: GROUP BY with aggregates. The whole input is read once at
// the first begin; each row finds or creates its group in a table keyed by
// the group keys (matched by the keys' compare functions, hashed by type:
// hash_tab.h), and its non-NULL aggregate arguments are folded into the
// group's states. next then delivers one row per group, the keys followed
// by the aggregate results, skipping groups whose HAVING is not TRUE; the
// order is not a sort order. NULL keys form one group per key position and
// stay apart from empty values. Groups live in work blocks of the pool and
// never spill: an empty pool raises ERR_SGA_ALLOC, a group over 65535
// bytes ERR_REC_LEN.
#pragma once

#include "exec/exec_scan.h"

namespace zv::exec {

class HashGroup : public Scan {
public:
    Scan* child;
    int32_t key_count;
    int32_t agg_count;
    uint32_t state_bytes;   // the aggregate states of a group, each 8-aligned
    Eval** exprs;           // the keys, then one argument per aggregate
    RawCmpFn* cmps;         // per key; null compares bytes
    const Aggre* const* aggs;
    Eval* having;           // over this operator's own row; null: none
    uint32_t bucket_count;

    HashGroup(Scan* child, int32_t key_count, int32_t agg_count, Eval** exprs, RawCmpFn* cmps,
              const Aggre* const* aggs, double groups);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct State;
    struct Entry;
    State* st(char* state) const;
    void prepare(char* state);
    Entry* find(State* s, uint32_t hash) const;
    Entry* add(State* s, uint32_t hash);
    void* agg_state(Entry* e, int32_t j) const;
    void fill_row(char* state, Entry* e);
};

}  // namespace zv::exec
