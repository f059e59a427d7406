// The forwarding functions of pl_link_ev.h, which see the executor's
// headers and not the SQL records.
#include "sql/plan/pl_link_ev.h"

#include "exec/ex_link.h"
#include "exec/exec_scan.h"

namespace lkev {

Scan* link_params(MemCtx* ctx, Eval** outer_values, int32_t n) { return new_scan<LinkParams>(ctx, outer_values, n); }

Eval* make_link(MemCtx* ctx, const LinkSpec& spec) {
    const auto kind = static_cast<SubLkT>(spec.kind);
    const auto op = static_cast<ROp>(spec.op);
    PrepMode prep = spec.correlated ? PREP_PLAIN : sublk_prep_mode(kind, op, spec.cmp_count);
    // "=" ALL and "<>" ANY over several columns keep no early verdict.
    const bool quantified = kind == ALL_SUBLINK || kind == ANY_SUBLINK;
    const bool reeval = spec.correlated || (quantified && prep == PREP_PLAIN) || kind == MATCH_SUBLINK;
    if (reeval) prep = PREP_PLAIN;
    SubLk* lk = make_sublink(ctx, kind, op, spec.lefts, spec.targets, spec.cmps, spec.cmp_count, spec.target_count,
                             spec.plan, reeval, static_cast<int32_t>(spec.match_word), prep);
    lk->sub_lo = spec.sub_lo;
    lk->params = spec.params;
    return lk;
}

}  // namespace lkev
