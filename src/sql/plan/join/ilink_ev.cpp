// The forwarding function of ilink_ev.h, which sees the executor's
// headers and not the SQL records.
#include "sql/plan/join/ilink_ev.h"

#include "exec/link/ilink.h"
#include "sql/plan/join/pullup_ev.h"

namespace zv::sql {

namespace ev {

Scan* index_link(MemCtx* ctx, const HashLinkSpec& s, int32_t ikey_count, Eval** ikeys, Eval** highs,
                 int32_t direction) {
    const bool fits = direction == 0 ? s.outer->tag == SCAN_BTIDX
                                     : s.sub->tag == SCAN_SUBQRY && static_cast<SubQry*>(s.sub)->sub->tag == SCAN_BTIDX;
    if (!fits) return nullptr;
    auto* op = new_scan<IndexLink>(ctx, static_cast<SubLkT>(s.kind), static_cast<ROp>(s.op), s.outer, s.sub,
                                   ikey_count, ikeys, s.cmp_count, s.lefts, s.col_map, s.cmps, s.key_count, s.keys,
                                   s.key_cmps, s.key_filter, static_cast<int32_t>(s.match_word), direction);
    op->ikey_highs = highs;
    return op;
}

}  // namespace ev

}  // namespace zv::sql
