/*
 * Hands out catalog facts about a table's indexes as plain values, and builds a B-tree scan
 * operator from flat arrays of bound words.
 */
#include "sql/plan/index/index_ev.h"

#include "catalog/index/cata_index.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/exec_scan.h"

namespace zv::sql {

namespace ev {

// index_info passes the kind on unconverted, so both constants must be equal.
static_assert(INDEX_BTREE == IDX_BTREE);

int32_t index_count(const Table* t) { return cata_table(t)->index_count; }

IdxInfo index_info(const Table* t, int32_t i) {
    const CataIndex* ci = cata_table(t)->indexes[i];
    return IdxInfo{&ci->idx, ci->idx.kind, ci->usable, ci->is_primary || ci->is_unique};
}

int32_t index_key_type(const Index* idx, int32_t k) {
    // The cast is unchecked: idx must be a B-tree index.
    return static_cast<const BtIndex*>(idx->obj)->key_types[k];
}

Scan* bt_idx_scan(MemCtx* ctx, const Index* idx, Eval** targets, int32_t n, const intptr_t* lows,
                  const intptr_t* highs, int32_t ranges, Eval* filter, bool update, Eval* const* func) {
    IKey* lo = static_cast<IKey*>(mc_alloc0(ctx, static_cast<uint32_t>(ranges) * sizeof(IKey)));
    IKey* hi = static_cast<IKey*>(mc_alloc0(ctx, static_cast<uint32_t>(ranges) * sizeof(IKey)));
    const int32_t count = idx->key_num;
    for (int32_t r = 0; r < ranges; ++r) {
        // Ranges lie end to end: with two key columns, range 1 starts at word 2. The keys point
        // into the caller's arrays, which must stay valid while the keys are used.
        lo[r] = IKey{count, lows + r * count};
        hi[r] = IKey{count, highs + r * count};
    }
    auto* op = new_scan<BtIdxScan>(ctx, ctx, idx, targets, n, lo, hi, ranges, filter, nullptr, update, false);
    // The bounds come from the conditions of the path's filter, which the
    // scan's filter and post filter hold between them.
    op->filters_hold_ranges = true;
    if (func) op->set_func_key_cols(ctx, func);
    return op;
}

}  // namespace ev

}  // namespace zv::sql
