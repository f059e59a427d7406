// GROUP BY by sorting: SortGroup packs each input row's group keys and
// aggregate arguments, sorts the rows on the keys with the external sort
// (so memory stays bounded whatever the number of groups), then folds
// each run of rows with equal keys into one group and delivers one row per
// group: the key values, then the aggregate results, skipping groups whose
// HAVING condition is not true. Groups come in key order.
//
// Rows belong to one group when every key compares equal by its type's
// comparison (NUMERIC 1.0 and 1.00 form one group; the key shown is the
// group's first row's); NULL keys group together and apart from every
// value, the empty string included. Aggregates follow agg_slot.h;
// DISTINCT ones count the distinct values of their own group.
#pragma once

#include "access/sort/sort.h"
#include "exec/group/agg_slot.h"
#include "exec/exec_scan.h"

namespace zv::exec {

constexpr uint32_t SCAN_SORT_GROUP = 825;

class SortGroup : public Scan {
public:
    Scan* child;
    int32_t key_count;
    int32_t agg_count;
    Eval** exprs;          // the keys, then one argument per aggregate
    const CmpItem* keys;   // over the key fields, every key named
    const Aggre** aggs;
    bool* distinct;
    Eval* having;          // over this operator's output, or null

    SortGroup(MemCtx* ctx, Scan* child, int32_t nkeys, int32_t naggs, Eval** exprs, const CmpItem* keys,
              const Aggre** aggs, bool* distinct, double rows, Eval* having = nullptr);

    void init(char* state) override;
    // Reads and sorts the input; false when it was empty.
    bool begin(char* state) override;
    bool next(char* state) override;
    void pause(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

    // Reads and sorts the input; the number of rows read.
    int64_t prepare(char* state);

private:
    struct Slice;
    Slice* slice(char* state) const;
    void do_aggrs(char* state, const uint8_t* row);
};

}  // namespace zv::exec
