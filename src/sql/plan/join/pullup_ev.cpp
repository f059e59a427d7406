// The forwarding function of pullup_ev.h, which sees the executor's
// headers and not the SQL records.
#include "sql/plan/join/pullup_ev.h"

#include "exec/link/hlink.h"

namespace zv::sql {

namespace ev {

Scan* hash_link(MemCtx* ctx, const HashLinkSpec& s) {
    HashLink* op = new_scan<HashLink>(ctx, static_cast<SubLkT>(s.kind), static_cast<ROp>(s.op), s.outer, s.sub,
                                      s.cmp_count, s.lefts, s.col_map, s.cmps, s.key_count, s.keys, s.key_cmps,
                                      s.key_filter, static_cast<int32_t>(s.match_word));
    op->null_aware = s.null_aware ? 1 : 0;
    return op;
}

}  // namespace ev

}  // namespace zv::sql
