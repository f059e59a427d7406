// The planner's door to the window and level-tree operators: plain
// descriptions that win_ev.cpp turns into the executor's records (the
// SQL records share names with the executor's, so the planner's window
// and hierarchy files cannot include its headers). Everything is made in
// the given context.
#pragma once

#include <cstdint>

#include "sql/plan/pl_ev.h"

namespace zv::sql {

namespace ev {

// One window function over its group's expressions.
struct WinFn {
    int32_t kind;           // 1 ROW_NUMBER .. 8 LAST_VALUE, 9 aggregate
    int32_t arg;            // 1-based among the group's expressions; 0 none
    const Aggre* aggre;     // kind 9
    bool distinct;
    int32_t frame_start;
    int32_t frame_end;
    int32_t offset;
    int32_t buckets;
    const ZVVar* dflt;      // LEAD, LAG; null: NULL
    // RANGE: the current key (+) each bound with bound_op; keys compared
    // by key_cmp in the key's direction.
    bool has_range;
    const ZVVar* range_start;
    const ZVVar* range_end;
    OpFn bound_op;
    RawCmpFn key_cmp;
};

// Functions sharing one partitioning and ordering: exprs holds the
// partition keys, the order keys, then the functions' arguments; keys
// name the first part_count + order_count of them (columns from 1).
struct WinGroup {
    Eval** exprs;
    int32_t expr_count;
    const SortKey* keys;
    int32_t part_count;
    int32_t order_count;
    const WinFn* fns;
    int32_t fn_count;
};

// The window operator: the groups' values first, then the inputs.
Scan* window(MemCtx* ctx, Scan* child, Eval** inputs, int32_t ninputs, const WinGroup* groups, int32_t ngroups);
// The level-tree operator: column 0 LEVEL, then the n columns.
Scan* level_tree(MemCtx* ctx, Scan* child, Eval** cols, int32_t n, int32_t prior, int32_t link, bool connect);
void set_level_start(Scan* op, Eval* start);

}  // namespace ev

}  // namespace zv::sql
