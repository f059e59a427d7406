// The planner's door to the join, grouping and duplicate-removal operators
// of the executor (see pl_ev.h for why the planner reaches the executor
// through forwarding functions). Operators are made in ctx; key lists are
// read, not kept.
#pragma once

#include <cstdint>

#include "sql/ns.h"
#include "types/type_var.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

namespace ev {

// jt: 0 inner, 1 left, 2 full (3 right only for the hash join).
Scan* nest_join(MemCtx* ctx, Eval** targets, int32_t n, Scan* outer, Scan* inner, Eval* join_cond, Eval* filter,
                uint32_t jt);
Scan* hash_join(MemCtx* ctx, Eval** targets, int32_t n, Scan* outer, Scan* inner, int32_t nkeys, Eval** outer_keys,
                Eval** inner_keys, Eval* join_cond, Eval* filter, uint32_t jt);
// The child's rows kept for re-reading, with a mark per row when marks.
Scan* mid_result(MemCtx* ctx, Scan* child, bool marks);
void clear_keep_block(Scan* op);

// One grouping or sort key: field col, order 1 ascending, -1 descending.
struct GroupKey {
    int32_t col;
    int32_t order;
    TypeID type;
    RawCmpFn cmp;
};
// exprs: the keys, then one argument per aggregate; having over the
// operator's own row (null: none); groups: the estimated group count.
Scan* sort_group(MemCtx* ctx, Scan* child, int32_t nkeys, int32_t naggs, Eval** exprs, const GroupKey* keys,
                 const Aggre** aggs, bool* distinct, double groups, Eval* having);
Scan* hash_group(MemCtx* ctx, Scan* child, int32_t nkeys, int32_t naggs, Eval** exprs, RawCmpFn* cmps,
                 const Aggre** aggs, double groups);
void set_having(Scan* group, Eval* having);
// A row source over sub's rows that passes those where filter holds.
Scan* sub_qry(MemCtx* ctx, Scan* sub, Eval** targets, int32_t n, Eval* filter);
// Duplicate removal by hashing over n row expressions with buckets buckets.
Scan* hash_distinct(MemCtx* ctx, Scan* child, Eval** exprs, int32_t n, uint32_t buckets);

}  // namespace ev

}  // namespace zv::sql
