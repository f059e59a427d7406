// B-tree index paths. path_index_scan tries every usable B-tree index of a
// heap table in the table's order and keeps the cheapest path
// (make_btscan_path, costed by compute_btscan_visit_num); plan_btree_scan
// compiles the chosen key node into the scan's lower and upper bound
// words, one range per alternative.
#include "sql/plan/index/index.h"

#include <algorithm>
#include <cmath>

#include "catalog/index/cata_index.h"
#include "catalog/table/cata_table.h"
#include "exec/exec_scan.h"
#include "exec/scan/bt_idx_scan.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/index/ikey.h"
#include "sql/plan/index/ft_path.h"
#include "sql/plan/index/rt_path.h"
#include "sql/plan/join/join.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/pl_path.h"

namespace zv::sql {

namespace {

constexpr intptr_t NO_LOW = -1;
constexpr intptr_t NO_HIGH = 1;

double key_visits(const Table* t, const BtIKey* k, bool unique) {
    const double rows = table_rows(t);
    if (k->bound_cols < 1) return std::max(rows, 2.0);
    int64_t v = static_cast<int64_t>(rows);
    bool all_eq = k->bound_cols == k->index->key_num;
    for (int32_t i = 0; i < k->bound_cols; ++i) {
        const IKeyBound& b = k->bounds[i];
        if (b.lower != b.upper) {
            v /= 10;
            all_eq = false;
        } else if (rows > 0) {
            const double rep = std::trunc(get_field_rep_rate(t, k->index->keys[i]));
            v = static_cast<int64_t>(std::trunc(static_cast<double>(v) * rep / rows));
        }
    }
    if (all_eq && unique) return 1;
    return static_cast<double>(std::max<int64_t>(v, 2));
}

// The scan compares bounds with the key type's routine over their bytes: a
// bound of another type (a constant moved across a column's arithmetic
// may be of a wider one) is left open, which only widens the read.
bool fits(Expr* bound, int32_t key_type) {
    return bound && bound->ttype && type_num(bound->ttype->type_id) == key_type;
}

const IKeySet* as_set(Node* n) { return is_a<IKeySet>(n) ? as_a<IKeySet>(n) : nullptr; }

// An argument of a function key read from rt's row: the catalog's copy
// reads the new row of a change, and its nodes hold the forms compiled for
// that. Constants are shared.
Node* arg_over(Node* a, RTable* rt) {
    if (is_a<ExprCast>(a)) {
        auto* c = make_node<ExprCast>();
        *c = *as_a<ExprCast>(a);
        c->compiled = nullptr;
        c->arg = arg_over(c->arg, rt);
        return as_node(c);
    }
    if (is_a<ExprAttr>(a)) {
        auto* c = make_node<ExprAttr>();
        *c = *as_a<ExprAttr>(a);
        c->compiled = nullptr;
        c->rel = reinterpret_cast<Relation*>(rt);
        c->row_kind = 0;
        return as_node(c);
    }
    return a;
}

// Per key column of idx, the Eval of a function key over rt's row (null
// for a column); null when idx has no function keys.
Eval** func_key_evals(MemCtx* ctx, RTable* rt, const Index* idx) {
    const int32_t width = idx->key_num;
    Eval** out = nullptr;
    for (int32_t i = 0; i < width; ++i) {
        const Expr* key = index_key_expr(idx, i);
        if (!key) continue;
        if (!out) out = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(width) * sizeof(Eval*)));
        auto* call = make_node<ExprCall>();
        *call = *as_a<ExprCall>(as_node(const_cast<Expr*>(key)));
        call->compiled = nullptr;
        call->args = nullptr;
        for (List* l = as_a<ExprCall>(as_node(const_cast<Expr*>(key)))->args; l; l = l->next)
            call->args = lappend(call->args, arg_over(static_cast<Node*>(lfirst(l)), rt));
        out[i] = plan_expr(ctx, as_expr(call));
    }
    return out;
}

}  // namespace

double compute_btscan_visit_num(const Table* t, Node* key, bool unique) {
    if (const IKeySet* s = as_set(key)) {
        if (s->keys) return length(s->keys) * compute_btscan_visit_num(t, static_cast<Node*>(lfirst(s->keys)), unique);
        return compute_btscan_visit_num(t, s->first, unique) + compute_btscan_visit_num(t, s->second, unique);
    }
    return key_visits(t, as_a<BtIKey>(key), unique);
}

Path* make_btscan_path(MemCtx* ctx, Query* q, RTable* rt, const Index* idx, bool unique, List* keys) {
    if (!keys) return nullptr;
    for (List* l = keys; l; l = l->next)
        if (static_cast<BtIKey*>(lfirst(l))->bound_cols < 1) return nullptr;
    Node* key = static_cast<Node*>(lfirst(keys));
    if (keys->next) {
        IKeySet* set = make_node<IKeySet>();
        set->combine = '|';
        set->keys = keys;
        key = as_node(set);
    }
    const Table* t = rt->table;
    Path* p = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    p->tag = PATH_TABLE;
    p->access = ACCESS_SEQ_OR_BTREE;
    p->index = idx;
    p->ikey = key;
    p->startup = ISCAN_INI_COST;
    p->total = compute_btscan_visit_num(t, key, unique) * ISCAN_ONE_COST + ISCAN_INI_COST;
    Relation* rel = reinterpret_cast<Relation*>(rt);
    const bool estimate = compute_qry_tab_num(q->from_list) >= 2 || q->group_keys;
    p->rows = std::max(1.0, estimate ? table_rows(t) * compute_select_rate(t, rel_restriction(rel)) : 0.0);
    return p;
}

Path* path_index_scan(MemCtx* ctx, Query* q, RTable* rt, const Path* seq) {
    if (!seq->filter) return nullptr;
    const Table* t = rt->table;
    Path* best = nullptr;
    const int32_t n = cata_table(t)->index_count;
    for (int32_t i = 0; i < n; ++i) {
        const CataIndex* info = cata_table(t)->indexes[i];
        if (!info->usable) continue;
        if (info->idx.kind == IDX_RTREE || info->idx.kind == IDX_FULLTEXT) {
            Path* p = info->idx.kind == IDX_RTREE ? path_rtree_scan(ctx, rt, &info->idx, seq)
                                                  : path_ft_scan(ctx, rt, &info->idx, seq);
            if (p && (!best || p->total < best->total)) best = p;
            continue;
        }
        // Bitmap indexes have paths of their own (bmp_path.h).
        if (info->idx.kind != IDX_BTREE) continue;
        Path* p = make_btscan_path(ctx, q, rt, &info->idx, info->is_primary || info->is_unique,
                                   get_btscan_ikeys(rt, &info->idx, seq->filter));
        if (p && (!best || p->total < best->total)) best = p;
    }
    if (best) {
        best->rel = seq->rel;
        best->rels = seq->rels;
        best->filter = seq->filter;
        best->outputs = seq->outputs;
    }
    return best;
}

int32_t index_key_type(const Index* idx, int32_t k) { return static_cast<const BtIndex*>(idx->obj)->key_types[k]; }

int32_t plan_ikey_ranges(MemCtx* ctx, const Path* path, IKey** lows_out, IKey** highs_out) {
    const Index* idx = path->index;
    const IKeySet* set = as_set(path->ikey);
    List* alts = set ? set->keys : path->ikey ? lappend(nullptr, path->ikey) : nullptr;
    // No key: one range open at both ends.
    const int32_t ranges = std::max(1, length(alts));
    const int32_t width = idx->key_num;
    const uint32_t words = static_cast<uint32_t>(ranges * width) * sizeof(intptr_t);
    intptr_t* lows = static_cast<intptr_t*>(mc_alloc0(ctx, words));
    intptr_t* highs = static_cast<intptr_t*>(mc_alloc0(ctx, words));
    for (int32_t i = 0; i < width; ++i) {
        lows[i] = NO_LOW;
        highs[i] = NO_HIGH;
    }
    int32_t r = 0;
    for (List* l = alts; l; l = l->next, ++r) {
        const BtIKey* k = as_a<BtIKey>(static_cast<Node*>(lfirst(l)));
        intptr_t* lo = lows + r * width;
        intptr_t* hi = highs + r * width;
        for (int32_t i = 0; i < width; ++i) {
            lo[i] = NO_LOW;
            hi[i] = NO_HIGH;
            if (i >= k->bound_cols) continue;
            const IKeyBound& b = k->bounds[i];
            const int32_t type = index_key_type(idx, i);
            Eval* low = fits(b.lower, type) ? plan_expr(ctx, b.lower) : nullptr;
            Eval* high = b.upper == b.lower ? low : fits(b.upper, type) ? plan_expr(ctx, b.upper) : nullptr;
            if (low) lo[i] = reinterpret_cast<intptr_t>(low);
            if (high) hi[i] = reinterpret_cast<intptr_t>(high);
        }
    }
    // Range r's bounds are the words from r × width on, each an open end or
    // the Eval computing an inclusive bound.
    IKey* lo = static_cast<IKey*>(mc_alloc0(ctx, static_cast<uint32_t>(ranges) * sizeof(IKey)));
    IKey* hi = static_cast<IKey*>(mc_alloc0(ctx, static_cast<uint32_t>(ranges) * sizeof(IKey)));
    for (r = 0; r < ranges; ++r) {
        lo[r] = IKey{width, lows + r * width};
        hi[r] = IKey{width, highs + r * width};
    }
    *lows_out = lo;
    *highs_out = hi;
    return ranges;
}

Scan* plan_btree_scan(MemCtx* ctx, Path* path, Eval** targets, int32_t n, Eval* filter, bool update) {
    const Index* idx = path->index;
    IKey* lo;
    IKey* hi;
    const int32_t ranges = plan_ikey_ranges(ctx, path, &lo, &hi);
    auto* op = new_scan<BtIdxScan>(ctx, ctx, idx, targets, n, lo, hi, ranges, filter, nullptr, update, false);
    // The bounds come from the conditions of the path's filter, which the
    // scan's filter and post filter hold between them.
    op->filters_hold_ranges = true;
    if (Eval* const* func = func_key_evals(ctx, reinterpret_cast<RTable*>(path->rel), idx))
        op->set_func_key_cols(ctx, func);
    return op;
}

}  // namespace zv::sql
