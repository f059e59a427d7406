// The forwarding functions of join_ev.h (the executor's headers and the
// SQL records name different things alike, so no SQL record is seen here).
#include "sql/plan/join/join_ev.h"

#include "exec/set/distinct.h"
#include "exec/join/mid.h"
#include "exec/group/sgroup.h"
#include "exec/exec_scan.h"
#include "exec/group/hash_group.h"
#include "exec/join/hash_join.h"
#include "exec/join/nest_join.h"

namespace zv::sql {

namespace ev {

// The cast carries the number over unchanged, so the planner's and the executor's join kinds must
// use the same values.
Scan* nest_join(MemCtx* ctx, Eval** targets, int32_t n, Scan* outer, Scan* inner, Eval* join_cond, Eval* filter,
                uint32_t jt) {
    return new_scan<NestJoin>(ctx, targets, n, outer, inner, join_cond, filter, static_cast<JType>(jt), uint16_t{0},
                              uint8_t{0});
}

Scan* hash_join(MemCtx* ctx, Eval** targets, int32_t n, Scan* outer, Scan* inner, int32_t nkeys, Eval** outer_keys,
                Eval** inner_keys, Eval* join_cond, Eval* filter, uint32_t jt) {
    return new_scan<HashJoin>(ctx, targets, n, outer, inner, nkeys, outer_keys, inner_keys, join_cond, filter,
                              static_cast<JType>(jt), uint16_t{0}, uint8_t{0});
}

// ctx is passed twice: new_scan takes the first, and the second is an argument of MidResult
// itself.
Scan* mid_result(MemCtx* ctx, Scan* child, bool marks) { return new_scan<MidResult>(ctx, ctx, child, marks); }

// join_ev.h only declares Scan, so a caller that sees no more than that cannot set the field
// itself.
void clear_keep_block(Scan* op) { op->keep_block = 0; }

Scan* sort_group(MemCtx* ctx, Scan* child, int32_t nkeys, int32_t naggs, Eval** exprs, const GroupKey* keys,
                 const Aggre** aggs, bool* distinct, double groups, Eval* having) {
    CmpItem* chain = nullptr;
    // Runs from the last key back so that the chain starts at the first: with three keys, 2 is
    // made first, 1 points to 2, 0 points to 1, and 0 is the head. Without keys the chain stays
    // null.
    for (int32_t i = nkeys - 1; i >= 0; --i) {
        // Each key is copied into ctx memory, so the caller's array need not outlive the call.
        CmpItem* k = static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem)));
        *k = CmpItem{chain, keys[i].col, keys[i].order, type_num(keys[i].type), keys[i].cmp};
        chain = k;
    }
    return new_scan<SortGroup>(ctx, ctx, child, nkeys, naggs, exprs, chain, aggs, distinct, groups, having);
}

Scan* hash_group(MemCtx* ctx, Scan* child, int32_t nkeys, int32_t naggs, Eval** exprs, RawCmpFn* cmps,
                 const Aggre** aggs, double groups) {
    return new_scan<HashGroup>(ctx, child, nkeys, naggs, exprs, cmps, aggs, groups);
}

// The tag decides which type the cast may use; an operator with another tag is left as it is.
// hash_group takes no having argument, so a hash group gets its condition here.
void set_having(Scan* group, Eval* having) {
    if (group->tag == SCAN_HASH_GROUP) static_cast<HashGroup*>(group)->having = having;
    else if (group->tag == SCAN_SORT_GROUP) static_cast<SortGroup*>(group)->having = having;
}

Scan* sub_qry(MemCtx* ctx, Scan* sub, Eval** targets, int32_t n, Eval* filter) {
    return new_scan<SubQry>(ctx, sub, targets, n, filter);
}

Scan* hash_distinct(MemCtx* ctx, Scan* child, Eval** exprs, int32_t n, uint32_t buckets) {
    return new_distinct(ctx, child, exprs, n, buckets);
}

}  // namespace ev

}  // namespace zv::sql
