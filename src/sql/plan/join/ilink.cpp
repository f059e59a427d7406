// Index-link paths and their operator. index_link_key finds, for one index,
// the leading key columns that the link's key pairs bind: a key column is
// bound when the indexed side's key of a pair is that very column and the
// other side's key has the index's key type (the scan compares by it).
// pick_idx_sublk_path tries every usable B-tree index of the outer table
// (side 0) and of the sub-query's table (side 1) and keeps the cheapest
// path; plan_index_link plans the indexed side as a scan of that index
// without bounds of its own and compiles the search values over the other
// side's row. rerun_through_index weighs a correlated link evaluated in an
// expression the same way: hashed once, or run per outer row through an
// index.
#include "sql/plan/join/ilink.h"

#include "catalog/index/cata_index.h"
#include "catalog/table/cata_table.h"
#include "exec/exec_scan.h"
#include "exec/eval/node.h"
#include "exec/link/ilink.h"
#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/index/index.h"
#include "sql/plan/pl_build.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/join/ijoin.h"
#include "sql/plan/index/ikey.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/join/pullup.h"
#include "sql/plan/pl_select.h"

namespace zv::sql {

namespace {

bool takes_index(const SubLinkRel* r) {
    return (r->link->kind == SUBLINK_EXISTS || r->link->kind == SUBLINK_ANY) && !r->null_aware && r->outer_keys;
}

// The sub-query's rows are what its one table's scan gives: nothing is
// stacked on the scan that the index link could not start with its keys.
bool bare_table_sub(const Query* sq) {
    return !sq->aggrs && !sq->group_keys && !sq->grouping && !sq->having && !sq->windows && !sq->order_items &&
           !sq->distinct && !sq->connect_by && !sq->uses_rownum && sq->limit < 0 && sq->offset == 0 && !sq->setop;
}

bool fits(const Index* idx, int32_t k, const Expr* v) {
    return !v || (v->ttype && index_key_type(idx, k) == type_num(v->ttype->type_id));
}

// The key of idx over rt that the pairs (cols[i] a key of the indexed side,
// vals[i] its partner) bind on their leading key columns, each bound by an
// equality to its partner, and the range the rest of the link's condition
// gives the column after them (its values read the other side); null when
// the first key column is left open.
BtIKey* index_link_key(RTable* rt, const Index* idx, List* cols, List* vals, Expr* rest) {
    BtIKey* key = make_bt_ikey(idx);
    List* v = vals;
    for (List* c = cols; c && v; c = c->next, v = v->next) {
        Expr* col = as_expr(lfirst(c));
        Expr* val = as_expr(lfirst(v));
        if (!is_a<ExprAttr>(col) || !val->ttype) continue;
        const int k = get_index_fno(rt, idx, col);
        if (k < 0 || key->bounds[k].lower || !fits(idx, k, val)) continue;
        key->bounds[k] = {val, val};
    }
    int32_t n = 0;
    while (n < idx->key_num && key->bounds[n].lower) ++n;
    if (n == 0) return nullptr;
    if (rest && n < idx->key_num) {
        BtIKey* r = make_bt_ikey(idx);
        get_btscan_ikey(rt, idx, rest, r, false);
        IKeyBound b = r->bounds[n];
        if (!fits(idx, n, b.lower)) b.lower = nullptr;
        if (!fits(idx, n, b.upper)) b.upper = nullptr;
        if (b.lower || b.upper) key->bounds[n++] = b;
    }
    key->bound_cols = n;
    return key;
}

// The first nkeys entries of list.
List* first_n(List* list, int nkeys) {
    List* out = nullptr;
    for (List* l = list; l && nkeys-- > 0; l = l->next) out = lappend(out, lfirst(l));
    return out;
}

Path* new_link_path(MemCtx* ctx, const Path* hashed, const Index* idx, BtIKey* key, uint32_t side) {
    Path* p = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    *p = *hashed;
    p->tag = PATH_INDEX_LINK;
    p->index = idx;
    p->ikey = as_node(key);
    p->index_side = side;
    return p;
}

// The indexed side's path read through p's index with keys given at run
// time: no row-id values and no bounds of its own (its filter stays).
Path* keyed_scan(MemCtx* ctx, const Path* table, const Path* p) {
    Path* scan = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    *scan = *table;
    scan->rowids = nullptr;
    scan->index = p->index;
    scan->ikey = as_node(make_bt_ikey(p->index));
    return scan;
}

}  // namespace

Path* pick_idx_sublk_path(MemCtx* ctx, Path* outer, SubLinkRel* r, Path* hashed) {
    if (!hashed || !takes_index(r)) return hashed;
    Query* sq = r->link->query;
    const Path* sub = static_cast<const Path*>(sq->access_path);
    if (!sub) return hashed;
    Path* best = hashed;
    const int nkeys = length(r->outer_keys);
    List* sub_keys = first_n(r->sub_targets, nkeys);
    const auto each_index = [&](RTable* rt, List* cols, List* vals, uint32_t side, double startup, double probes) {
        const int32_t n = cata_table(rt->table)->index_count;
        for (int32_t i = 0; i < n; ++i) {
            const CataIndex* info = cata_table(rt->table)->indexes[i];
            if (!info->usable || info->idx.kind != IDX_BTREE) continue;
            BtIKey* key = index_link_key(rt, &info->idx, cols, vals, r->residual);
            if (!key) continue;
            const double total = (ISCAN_INI_COST + 10) * probes + startup;
            if (total >= best->total) continue;
            best = new_link_path(ctx, hashed, &info->idx, key, side);
            best->startup = startup;
            best->total = total;
        }
    };
    // The outer table's index, searched with the sub-query's keys.
    if (RTable* rt = heap_table_of(outer))
        each_index(rt, r->outer_keys, sub_keys, 0, sub->total + outer->startup, sub->rows);
    // The sub-query's table's index, searched with the outer keys.
    if (RTable* rt = heap_table_of(sub); rt && bare_table_sub(sq))
        each_index(rt, sub_keys, r->outer_keys, 1, outer->total + sub->startup, outer->rows);
    return best;
}

Scan* plan_index_link(MemCtx* ctx, Query* q, Path* p) {
    SubLinkRel* r = p->link;
    Query* sq = r->link->query;
    const BtIKey* key = as_a<BtIKey>(p->ikey);
    const int32_t nb = key->bound_cols;
    const bool range = key->bounds[nb - 1].lower != key->bounds[nb - 1].upper;
    const auto words = static_cast<uint32_t>(nb + 1) * sizeof(Eval*);
    Eval** ikeys = static_cast<Eval**>(mc_alloc0(ctx, words));
    Eval** highs = range ? static_cast<Eval**>(mc_alloc0(ctx, words)) : nullptr;
    Scan* outer;
    Scan* sub;
    if (p->index_side == 0) {
        Path* scan = keyed_scan(ctx, p->first, p);
        outer = plan_path(ctx, q, scan);
        // The link returns the scan's rows: its columns as planned.
        p->first->outputs = scan->outputs;
        sub = link_sub_input(ctx, r, path_and_plan(ctx, sq, false));
    } else {
        outer = plan_path(ctx, q, p->first);
        Scan* sub_plan = plan_query(ctx, sq, keyed_scan(ctx, static_cast<Path*>(sq->access_path), p));
        sub = link_sub_input(ctx, r, sub_plan);
    }
    // The values read the other side's row: in side 0 an equal key is the
    // sub-query column paired with it, a range end an expression of the
    // columns bound to the sub-query input; in side 1 outer expressions.
    const auto value = [&](Expr* v) -> Eval* {
        if (!v) return nullptr;
        const int col = p->index_side == 0 ? member_no(v, r->sub_targets) : -1;
        return col >= 0 ? make_scan_data(ctx, sub, col, v->ttype->type_id) : plan_expr(ctx, v);
    };
    for (int32_t i = 0; i < nb; ++i) {
        const IKeyBound& b = key->bounds[i];
        ikeys[i] = value(b.lower);
        if (range) highs[i] = b.lower == b.upper ? ikeys[i] : value(b.upper);
    }
    HashLinkSpec s{};
    fill_link_spec(ctx, r, outer, sub, &s);
    // index_side 0: the outer input is the B-tree index scan and the values
    // read the sub-query row; 1: the sub-query input reads the index scan
    // directly and the values read the outer row.
    const auto direction = static_cast<int32_t>(p->index_side);
    const bool fits = direction == 0 ? outer->tag == SCAN_BTIDX
                                     : sub->tag == SCAN_SUBQRY && static_cast<SubQry*>(sub)->sub->tag == SCAN_BTIDX;
    if (!fits) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    auto* op = new_scan<IndexLink>(ctx, static_cast<SubLkT>(s.kind), static_cast<ROp>(s.op), outer, sub, nb, ikeys,
                                   s.cmp_count, s.lefts, s.col_map, s.cmps, s.key_count, s.keys, s.key_cmps,
                                   s.key_filter, static_cast<int32_t>(s.match_word), direction);
    op->ikey_highs = highs;
    return finish_link(ctx, p, op);
}

bool rerun_through_index(ExprSubLink* s, const std::vector<Expr*>& inner) {
    if (s->kind != SUBLINK_EXISTS && s->kind != SUBLINK_ANY && s->kind != SUBLINK_SCALAR) return false;
    const Query* sq = s->query;
    const Path* outer = sq->parent ? static_cast<const Path*>(sq->parent->access_path) : nullptr;
    if (!outer || length(sq->from_list) != 1) return false;
    Relation* rel = static_cast<Relation*>(lfirst(sq->from_list));
    if (!is_a<RTable>(as_node(rel))) return false;
    const Table* t = reinterpret_cast<RTable*>(rel)->table;
    if (t->kind != TAB_HEAP) return false;
    bool indexed = false;
    const int32_t n = cata_table(t)->index_count;
    for (int32_t i = 0; i < n && !indexed; ++i) {
        const CataIndex* info = cata_table(t)->indexes[i];
        if (!info->usable || info->idx.kind != IDX_BTREE) continue;
        for (Expr* e : inner)
            indexed = indexed || (is_a<ExprAttr>(e) && as_a<ExprAttr>(as_node(e))->rel == rel &&
                                  as_a<ExprAttr>(as_node(e))->attno == info->idx.keys[0]);
    }
    if (!indexed) return false;
    // Hashed: the table read once, each outer row hashed and probed (as
    // the hashed sub-link path costs it); again per row: one index search
    // per outer row (as the indexed one does).
    const double hashed = SSCAN_INI_COST + SSCAN_ONE_COST * table_rows(t) + 100 + 2 * HASH_ONE_COST * outer->rows;
    return (ISCAN_INI_COST + 10) * outer->rows < hashed;
}

}  // namespace zv::sql
