// Index join paths and their operator. make_idx_join_path looks for the
// first B-tree index of the indexed table whose leading key columns the
// join conditions bound; the join searches the leading columns bound by
// equality and, after them, one column bound by a range (either end may be
// open). Bounds only narrow: every condition stays in the join condition
// and the table's filter. plan_index_join compiles the bounds of those
// columns over the driving side's columns: equal keys, or with a range
// each row's low and high ends.
#include "sql/plan/join/ijoin.h"

#include <algorithm>

#include "catalog/index/cata_index.h"
#include "catalog/table/cata_table.h"
#include "exec/join/ijoin.h"
#include "exec/scan/bt_idx_scan.h"
#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/index/index.h"
#include "sql/plan/pl_build.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/index/ikey.h"
#include "sql/plan/join/join.h"
#include "sql/plan/pl_node.h"

namespace zv::sql {

namespace {

Eval** compile_list(MemCtx* ctx, List* exprs, int32_t* n) {
    *n = length(exprs);
    Eval** out = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(*n + 1) * sizeof(Eval*)));
    int32_t i = 0;
    for (List* l = exprs; l; l = l->next) out[i++] = plan_expr(ctx, as_expr(lfirst(l)));
    return out;
}

bool is_equal(const IKeyBound& b) { return b.lower && b.lower == b.upper; }

// The index compares key values by its key type's routine over their
// bytes: a bound of another type is left open, and the bound columns end
// at the first column left without a bound.
void drop_misfits(BtIKey* k) {
    int32_t n = 0;
    for (int32_t i = 0; i < k->bound_cols; ++i) {
        const int32_t type = index_key_type(k->index, i);
        const auto fits = [&](Expr* e) { return e && e->ttype && type_num(e->ttype->type_id) == type; };
        IKeyBound& b = k->bounds[i];
        const bool eq = is_equal(b);
        if (!fits(b.lower)) b.lower = nullptr;
        b.upper = eq ? b.lower : fits(b.upper) ? b.upper : nullptr;
        if (!b.lower && !b.upper) break;
        n = i + 1;
    }
    k->bound_cols = n;
}

// The leading key columns the join searches: those bound by one expression
// on both sides, then one bound by a range.
int32_t searched_cols(const BtIKey* k) {
    int32_t n = 0;
    while (n < k->bound_cols && is_equal(k->bounds[n])) ++n;
    return std::min(k->bound_cols, n + 1);
}

}  // namespace

RTable* heap_table_of(const Path* p) {
    if (p->tag != PATH_TABLE || !p->rel || !is_a<RTable>(as_node(p->rel))) return nullptr;
    RTable* rt = reinterpret_cast<RTable*>(p->rel);
    return rt->table->kind == TAB_HEAP ? rt : nullptr;
}

Path* make_idx_join_path(MemCtx* ctx, Query* q, Path* indexed, Path* driving, List* conditions, uint32_t jt,
                         List* outputs) {
    RTable* rt = heap_table_of(indexed);
    if (!rt || !conditions) return nullptr;
    BtIKey* key = nullptr;
    const int32_t n = cata_table(rt->table)->index_count;
    for (int32_t i = 0; i < n && !key; ++i) {
        const CataIndex* info = cata_table(rt->table)->indexes[i];
        if (!info->usable || info->idx.kind != IDX_BTREE) continue;
        BtIKey* k = make_bt_ikey(&info->idx);
        for (List* l = conditions; l; l = l->next) get_btscan_ikey(rt, &info->idx, as_expr(lfirst(l)), k, false);
        if (k->bound_cols < 1) continue;
        if (indexed->filter) get_btscan_ikey(rt, &info->idx, indexed->filter, k, true);
        drop_misfits(k);
        if (k->bound_cols < 1) continue;
        k->bound_cols = searched_cols(k);
        key = k;
    }
    if (!key) return nullptr;
    Path* p = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    p->tag = PATH_INDEX_JOIN;
    p->first = indexed;
    p->second = driving;
    p->index = key->index;
    p->ikey = as_node(key);
    get_join_keys(q, conditions, indexed, driving, &p->first_keys, &p->second_keys);
    p->jtype = jt;
    p->startup = driving->total + indexed->startup;
    p->total = p->startup + (ISCAN_INI_COST + 10) * driving->rows;
    double rate = 1;
    for (List* l = conditions; l; l = l->next) rate *= compute_join_match_rate(q, indexed, as_expr(lfirst(l)));
    p->rows = std::max(2.0, driving->rows * indexed->rows * rate);
    p->join_cond = list_to_and(conditions);
    p->rels = indexed->rels | driving->rels;
    p->outputs = outputs;
    return p;
}

Path* pick_idx_join_path(MemCtx* ctx, Query* q, Path* a, Path* b, List* conditions, uint32_t jt, List* outputs,
                         Path* best) {
    const auto take = [&](Path* i) {
        if (i && (!best || best->total > i->total)) best = i;
    };
    if (jt == JOIN_INNER || jt == JOIN_RIGHT) take(make_idx_join_path(ctx, q, a, b, conditions, jt, outputs));
    if (jt == JOIN_INNER || jt == JOIN_LEFT)
        take(make_idx_join_path(ctx, q, b, a, conditions, jt == JOIN_LEFT ? JOIN_RIGHT : JOIN_INNER, outputs));
    return best;
}

Scan* plan_index_join(MemCtx* ctx, Query* q, Path* p) {
    Expr* cond = p->join_cond;
    Expr* filter = p->filter;
    // An inner join tests its filter with its join condition.
    if (p->jtype == JOIN_INNER) {
        cond = make_and_expr(cond, filter);
        filter = nullptr;
    }
    Scan* outer = plan_path(ctx, q, p->second);
    // The indexed side reads the join's index, fed the keys at run time:
    // no bound of its own, whatever access its path had.
    Path* scan = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    *scan = *p->first;
    scan->rowids = nullptr;
    scan->index = p->index;
    scan->ikey = as_node(make_bt_ikey(p->index));
    Scan* inner = plan_path(ctx, q, scan);
    const BtIKey* key = as_a<BtIKey>(p->ikey);
    const int32_t nb = key->bound_cols;
    const bool range = !is_equal(key->bounds[nb - 1]);
    const auto words = static_cast<uint32_t>(nb) * sizeof(Eval*);
    Eval** ikeys = static_cast<Eval**>(mc_alloc0(ctx, words));
    Eval** highs = range ? static_cast<Eval**>(mc_alloc0(ctx, words)) : nullptr;
    for (int32_t i = 0; i < nb; ++i) {
        const IKeyBound& b = key->bounds[i];
        ikeys[i] = b.lower ? plan_expr(ctx, b.lower) : nullptr;
        if (range) highs[i] = is_equal(b) ? ikeys[i] : b.upper ? plan_expr(ctx, b.upper) : nullptr;
    }
    int32_t nk = 0, nk2 = 0;
    Eval** inner_keys = compile_list(ctx, p->first_keys, &nk);
    Eval** outer_keys = compile_list(ctx, p->second_keys, &nk2);
    Eval* ccond = plan_expr(ctx, cond);
    Eval* cfilter = plan_expr(ctx, filter);
    int32_t n = 0;
    Eval** targets = compile_list(ctx, p->outputs, &n);
    if (inner->tag != SCAN_BTIDX) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    auto* op = new_scan<IndexJoin>(ctx, ctx, n, targets, static_cast<BtIdxScan*>(inner), outer, nb, ikeys,
                                   std::min(nk, nk2), inner_keys, outer_keys, ccond, cfilter,
                                   static_cast<exec::JType>(p->jtype), uint16_t{0}, uint8_t{0});
    op->ikey_highs = highs;
    op->est_rows = p->rows;
    op->cost = p->total;
    int32_t i = 0;
    for (List* l = p->outputs; l; l = l->next) bind_expr(ctx, as_expr(lfirst(l)), op, i++);
    return op;
}

}  // namespace zv::sql
