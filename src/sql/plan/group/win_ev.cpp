// Forwards the window and level-tree descriptions to the executor.
#include "sql/plan/group/win_ev.h"

#include <cstring>

#include "exec/ex_hier.h"
#include "exec/group/window.h"

namespace zv::sql {

namespace {

// A value held in ctx by the plan: long bytes copied, no ownership.
void hold(MemCtx* ctx, const ZVVar* src, ZVVar* dst) {
    *dst = ZVVar{};
    // A null source leaves dst zeroed, so its len lacks VAR_NOTNULL; the bytes of src are not
    // looked at.
    if (var_is_null(src)) return;
    const uint32_t n = var_len(src);
    // Up to 8 bytes sit inline in v.bytes. A 9-byte value gets its own block in ctx and the
    // VAR_PTR flag, so dst stays good as long as ctx does, whatever becomes of src.
    if (n > 8) {
        char* b = static_cast<char*>(mc_alloc(ctx, n));
        std::memcpy(b, var_data(src), n);
        dst->v.ptr = b;
        dst->len = VAR_NOTNULL | VAR_PTR | n;
    } else {
        std::memcpy(dst->v.bytes, var_data(src), n);
        dst->len = VAR_NOTNULL | n;
    }
}

}  // namespace

namespace ev {

// Keys and function records are rebuilt in ctx, so groups and their fns are needed only during the
// call. The exprs arrays are taken over by pointer and must live as long as the operator.
Scan* window(MemCtx* ctx, Scan* child, Eval** inputs, int32_t ninputs, const WinGroup* groups, int32_t ngroups) {
    auto* out = static_cast<WindowGroup*>(mc_alloc0(ctx, static_cast<uint32_t>(ngroups + 1) * sizeof(WindowGroup)));
    for (int32_t g = 0; g < ngroups; ++g) {
        const WinGroup& in = groups[g];
        WindowGroup& w = out[g];
        const int32_t nkeys = in.part_count + in.order_count;
        auto* keys = static_cast<CmpItem*>(mc_alloc0(ctx, static_cast<uint32_t>(nkeys + 1) * sizeof(CmpItem)));
        // The array is also a chain: with three keys, 0 points to 1, 1 to 2, and 2 ends with null.
        // The partition keys come first.
        for (int32_t k = 0; k < nkeys; ++k)
            keys[k] = CmpItem{k + 1 < nkeys ? &keys[k + 1] : nullptr, in.keys[k].col, in.keys[k].order,
                              type_num(in.keys[k].type), in.keys[k].cmp};
        w.exprs = in.exprs;
        w.expr_count = in.expr_count;
        w.keys = nkeys ? keys : nullptr;
        w.part_count = in.part_count;
        w.sort_flag = nkeys;
        w.func_count = in.fn_count;
        w.funcs = static_cast<WinFuncDesc*>(mc_alloc0(ctx, static_cast<uint32_t>(in.fn_count + 1) * sizeof(WinFuncDesc)));
        for (int32_t f = 0; f < in.fn_count; ++f) {
            const WinFn& s = in.fns[f];
            WinFuncDesc& d = w.funcs[f];
            d.arg = s.arg;
            // Order keys follow the partition keys and columns count from 1: with two partition
            // keys the first order key is column 3. The number is set even when the group has no
            // order key.
            d.order_col = in.part_count + 1;
            d.kind = s.kind;
            d.aggre = s.aggre;
            d.distinct = s.distinct;
            d.frame_start = s.frame_start;
            d.frame_end = s.frame_end;
            d.offset = s.offset;
            d.buckets = s.buckets;
            // Long values are copied into the plan's context.
            if (s.dflt) hold(ctx, s.dflt, &d.default_value);
            d.has_range = s.has_range;
            if (s.range_start) hold(ctx, s.range_start, &d.range_start);
            if (s.range_end) hold(ctx, s.range_end, &d.range_end);
            d.bound_op = s.bound_op;
            d.key_cmp = s.key_cmp;
        }
    }
    return new_scan<Window>(ctx, child, inputs, ninputs, out, ngroups);
}

Scan* level_tree(MemCtx* ctx, Scan* child, Eval** cols, int32_t n, int32_t prior, int32_t link, bool connect) {
    return new_scan<LevelTree>(ctx, child, cols, n, prior, link, connect);
}

// The cast is unchecked: op must be the scan that level_tree returned.
void set_level_start(Scan* op, Eval* start) { static_cast<LevelTree*>(op)->start = start; }

}  // namespace ev

}  // namespace zv::sql
