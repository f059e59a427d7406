// The link planner's door to the executor's sub-query links (exec/ex_link.h),
// kept apart from the SQL records as pl_ev.h is. Everything is allocated
// in the given context; operators and links reserve their state slices
// from the thread's counter as they are made.
#pragma once

#include <cstdint>

#include "types/type_var.h"

class Scan;
struct Eval;
struct MemCtx;

namespace lkev {

// The operator holding a re-evaluated link's outer values, n of them.
Scan* link_params(MemCtx* ctx, Eval** outer_values, int32_t n);

struct LinkSpec {
    uint32_t kind;  // the analysed kind, numbered as the link kinds
    uint32_t op;    // the analysed comparison, numbered as the link comparisons
    Eval** lefts;
    int32_t cmp_count;
    Eval** targets;
    int32_t target_count;
    RawCmpFn* cmps;
    Scan* plan;
    bool correlated;
    uint32_t match_word;
    uint32_t sub_lo;  // the state counter before the sub-plan was built
    Scan* params;
};
// The link: prepared when uncorrelated (keeping what its kind needs),
// else run again for every evaluation.
Eval* make_link(MemCtx* ctx, const LinkSpec& spec);

}  // namespace lkev
