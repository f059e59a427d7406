/*
 * Builds an index join operator from expressions and scans that are already compiled, attaching
 * the high range ends once the operator exists.
 */
#include "sql/plan/join/ijoin_ev.h"

#include "exec/scan/bt_idx_scan.h"
#include "exec/join/ijoin.h"

namespace zv::sql {

namespace ev {

Scan* index_join(MemCtx* ctx, Eval** targets, int32_t n, Scan* index_scan, Scan* outer, int32_t nikeys, Eval** ikeys,
                 Eval** highs, int32_t nkeys, Eval** inner_keys, Eval** outer_keys, Eval* join_cond, Eval* filter,
                 uint32_t jt) {
    // The tag check is what makes the cast to BtIdxScan below valid, and it comes before the
    // operator is created.
    if (index_scan->tag != SCAN_BTIDX) return nullptr;
    auto* j = new_scan<IndexJoin>(ctx, ctx, n, targets, static_cast<BtIdxScan*>(index_scan), outer, nikeys, ikeys,
                                  nkeys, inner_keys, outer_keys, join_cond, filter, static_cast<JType>(jt), uint16_t{0},
                                  uint8_t{0});
    j->ikey_highs = highs;
    return j;
}

}  // namespace ev

}  // namespace zv::sql
