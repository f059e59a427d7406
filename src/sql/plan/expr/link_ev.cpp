// The forwarding functions of link_ev.h, which see the executor's
// headers and not the SQL records.
#include "sql/plan/expr/link_ev.h"

#include "exec/link/link.h"
#include "exec/exec_scan.h"

namespace zv::sql {

namespace lkev {

Scan* link_params(MemCtx* ctx, Eval** outer_values, int32_t n) { return new_scan<LinkParams>(ctx, outer_values, n); }

Eval* make_link(MemCtx* ctx, const LinkSpec& spec) {
    const auto kind = static_cast<SubLkT>(spec.kind);
    const auto op = static_cast<ROp>(spec.op);
    // A correlated sub-query can give other rows for each outer row, so it gets no preparation at
    // all; only an uncorrelated one is asked which mode suits its kind and comparison.
    PrepMode prep = spec.correlated ? PREP_PLAIN : sublk_prep_mode(kind, op, spec.cmp_count);
    // "=" ALL and "<>" ANY over several columns keep no early verdict.
    const bool quantified = kind == ALL_SUBLINK || kind == ANY_SUBLINK;
    // An uncorrelated ALL or ANY left with PREP_PLAIN has no prepared form to compare against and
    // is run again, as MATCH is whatever mode came back. Other uncorrelated kinds stay prepared
    // even with PREP_PLAIN.
    const bool reeval = spec.correlated || (quantified && prep == PREP_PLAIN) || kind == MATCH_SUBLINK;
    if (reeval) prep = PREP_PLAIN;
    SubLk* lk = make_sublink(ctx, kind, op, spec.lefts, spec.targets, spec.cmps, spec.cmp_count, spec.target_count,
                             spec.plan, reeval, static_cast<int32_t>(spec.match_word), prep);
    lk->sub_lo = spec.sub_lo;
    lk->params = spec.params;
    lk->offset = spec.offset;
    lk->limit = spec.limit;
    return lk;
}

Eval* make_hashed_link(MemCtx* ctx, const LinkSpec& spec, int32_t key_count, Eval** keys, RawCmpFn* key_cmps) {
    SubLk* lk = make_sublink(ctx, static_cast<SubLkT>(spec.kind), static_cast<ROp>(spec.op), spec.lefts, spec.targets,
                             spec.cmps, spec.cmp_count, spec.target_count, spec.plan, true,
                             static_cast<int32_t>(spec.match_word), PREP_HASH_KEYS);
    lk->key_count = key_count;
    lk->keys = keys;
    lk->key_cmps = key_cmps;
    // The keys come first in a stored row, so compared column i is found key_count places later:
    // with 2 keys and 5 targets, col_map[0..2] becomes 2, 3, 4.
    for (int32_t i = 0; i + key_count < spec.target_count; ++i) lk->col_map[i] = key_count + i;
    // targets[0] is a key here, so a scalar link takes its type from the first column behind the
    // keys.
    if (spec.kind == EXPR_SUBLINK) lk->result_type = spec.targets[key_count]->result_type;
    return lk;
}

void set_key_filter(Eval* link, Eval* filter) { static_cast<SubLk*>(link)->key_filter = filter; }

Eval* link_column(MemCtx* ctx, Eval* link, int32_t col, TypeID type) {
    Eval* e = make_sublk_ref(ctx, link, col);
    e->result_type = static_cast<uint32_t>(type_num(type));
    return e;
}

// The reeval flag goes first because a hashed link carries it too; the preparation mode then
// separates hashed from run again.
LinkMode link_mode(const Eval* link) {
    const auto* lk = static_cast<const SubLk*>(link);
    if (!lk->reeval) return LinkMode::Prepared;
    return lk->prep == PREP_HASH_KEYS ? LinkMode::Hashed : LinkMode::Again;
}

}  // namespace lkev

}  // namespace zv::sql
