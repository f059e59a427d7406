// The aggregate-state protocol every grouping operator drives: one slot per
// aggregate holding the aggregate's state (AGG_STATE_SIZE bytes, zeroed
// and then brought into form by the aggregate's init, which is also how a
// state releases what it owns) and, for a DISTINCT aggregate, a sort of
// its values. NULL arguments never reach step: they are skipped with the
// notice ERR_NULL_IGNORED. A DISTINCT aggregate sees each value once, in
// ascending order of its type's comparison, equal values (by that
// comparison, so NUMERIC 1.0 and 1.00) counted once.
#pragma once

#include "access/sort/sort.h"
#include "exec/eval/node.h"
#include "types/type_var.h"

namespace zv::exec {

struct AggSlot {
    Sort* dsort;  // DISTINCT values, or null
    CmpItem key;  // the DISTINCT sort's key: the whole value
    alignas(16) unsigned char area[AGG_STATE_SIZE];
    // A SUM into NUMERIC of an integer expression converted without a
    // modifier adds the integers here itself (exact: 128 bits take more
    // rows than a store holds) and steps the state once with the total
    // when it finishes: the per-row conversion and decimal addition cost
    // more than the scan. int_arg is the integer expression, or null.
    const Eval* int_arg;
    uint32_t int_type;
    bool int_seen;
    __int128 int_sum;
};

// n slots from the current context; a DISTINCT aggregate gets its sort,
// keyed by the comparison of its argument's result type (raises
// ERR_NO_COMP_FUNC when that type has none).
AggSlot* new_agg_slots(int32_t n, const Aggre* const* aggs, const bool* distinct, Eval* const* args);
// Clears and initialises every state, empties the DISTINCT sorts.
void reset_agg_slots(AggSlot* slots, int32_t n, const Aggre* const* aggs);
// Folds one argument value into slot i.
void fold_agg_value(AggSlot* slot, const Aggre* agg, ZVVar* value);
// Lets the slots whose aggregate and argument allow it sum integers
// themselves (AggSlot::int_arg); their values then go through
// fold_agg_arg, never fold_agg_value.
void use_int_sums(AggSlot* slots, int32_t n, const Aggre* const* aggs, const bool* distinct, Eval* const* args);
// Evaluates arg into the cell v with the plan's state and folds it.
void fold_agg_arg(AggSlot* slot, const Aggre* agg, Eval* arg, ZVVar* v, char* state);
// Finishes every aggregate: DISTINCT values are sorted and stepped once
// each, an integer total is stepped, then final.
void finish_agg_slots(AggSlot* slots, int32_t n, const Aggre* const* aggs);
// Deletes the DISTINCT sorts, lets every state release what it owns (init)
// and frees the slots.
void free_agg_slots(AggSlot*& slots, int32_t n, const Aggre* const* aggs);

}  // namespace zv::exec
