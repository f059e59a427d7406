// The sort form of duplicate removal.
#include "exec/ex_distinct.h"

#include "exec/ex_sort.h"
#include "runtime/error.h"
#include "types/type_table.h"

// Extends a copy of the given sort keys until every column is covered, then hands them to an
// OrderBy that drops repeats. The array holds given + n items, enough even if no column is named:
// one key on column 2 with n = 3 yields 2, 0, 1.
CmpItem* make_distinct_keys(MemCtx* ctx, const CmpItem* keys, Eval* const* exprs, int32_t n) {
    int32_t given = 0;
    for (const CmpItem* k = keys; k; k = k->next) ++given;
    auto* out = static_cast<CmpItem*>(mc_alloc0(ctx, static_cast<uint32_t>(given + n) * sizeof(CmpItem)));
    int32_t m = 0;
    for (const CmpItem* k = keys; k; k = k->next) out[m++] = *k;
    for (int32_t col = 0; col < n; ++col) {
        bool named = false;
        for (int32_t i = 0; i < given; ++i) named = named || out[i].col == col;
        if (named) continue;
        const auto type = static_cast<TypeID>(exprs[col]->result_type);
        const TType* t = type_by_id(type);
        if (!t || !t->cmp) rk_raise(LV_ERROR, ERR_NO_COMP_FUNC, t ? t->name : "?");
        out[m++] = CmpItem{nullptr, col, 1, static_cast<int32_t>(type), t->cmp};
    }
    // The copied items still point into the caller's chain, so every link is set anew.
    for (int32_t i = 0; i + 1 < m; ++i) out[i].next = &out[i + 1];
    if (m) out[m - 1].next = nullptr;
    return m ? out : nullptr;
}

Scan* new_distinct(MemCtx* ctx, Scan* child, Eval** exprs, int32_t n) {
    return new_scan<OrderBy>(ctx, ctx, child, n, exprs, make_distinct_keys(ctx, nullptr, exprs, n), 0, true, false);
}
