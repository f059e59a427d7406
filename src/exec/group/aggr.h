// Aggregation without GROUP BY: Aggr folds every input row into one state
// per aggregate and then delivers exactly one row of the aggregate
// results, also when the input is empty (COUNT 0, the others NULL).
// The aggregates run by the protocol of agg_slot.h. Output cells of
// string aggregates refer to the states: the row is valid until stop.
#pragma once

#include "exec/group/agg_slot.h"
#include "exec/exec_scan.h"

namespace zv::access { struct Table; }

namespace zv::exec {

constexpr uint32_t SCAN_AGGR = 827;

class Aggr : public Scan {
public:
    Scan* child;
    int32_t agg_count;
    Eval** args;          // one argument per aggregate, over the child's row
    const Aggre** aggs;
    bool* distinct;
    // COUNT(*) over the whole of this table (the planner's word): the
    // table's stored count is taken instead of reading the child when it
    // is exact for the statement (access/table/table_count.h).
    const Table* count_table = nullptr;

    Aggr(MemCtx* ctx, Scan* child, Eval** args, int32_t n, const Aggre** aggs, bool* distinct);

    void init(char* state) override;
    // Aggregates the whole input; always true.
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

    // The aggregation pass of begin.
    void prepare(char* state);

private:
    struct Slice;
    Slice* slice(char* state) const;
};

}  // namespace zv::exec
