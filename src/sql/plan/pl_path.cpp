// Access-path search: the query block (path_one_qry), one relation
// (path_one_rel with its sequential and row-id paths, B-tree index paths
// in index/index.cpp, joins written in FROM in join/join.cpp) and the export
// list.
#include "sql/plan/pl_path.h"

#include <algorithm>

#include "access/table/table.h"
#include "runtime/error.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/cond/cond.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/pl_from.h"
#include "sql/plan/index/bmp_path.h"
#include "sql/plan/index/index.h"
#include "sql/plan/index/iot_path.h"
#include "sql/plan/join/join.h"
#include "sql/plan/pl_label.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/join/pullup.h"

namespace zv::sql {

namespace {

Path* new_path(MemCtx* ctx, uint32_t tag) {
    // The zeroed memory matters: builders set only the fields of their own kind, and null rowids,
    // index or filter means there is none.
    Path* p = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    p->tag = tag;
    return p;
}

struct Exports {
    Query* q;
    List* list;
};

signed char collect_path_attr(Expr* e, void* a, void*) {
    Exports* x = static_cast<Exports*>(a);
    if (is_a<ExprAttr>(e)) {
        ExprAttr* attr = as_a<ExprAttr>(e);
        // References owned by other blocks are passed over, since this block's relations cannot
        // deliver them. Appending only new members keeps the order of first use.
        if (attr->owner == x->q && attr->rel && !member(attr, x->list)) x->list = lappend(x->list, attr);
        return 0;
    }
    return 1;
}

void collect(Exports* x, Node* n) {
    if (n) traver_expr(as_expr(n), collect_path_attr, x, nullptr);
}

// Chooses the access to one stored table: row-id values first, then an index path, then the
// sequential scan. The sequential path is filled in completely before the index builders receive
// it.
Path* table_path(MemCtx* ctx, Query* q, RTable* rt) {
    Relation* rel = reinterpret_cast<Relation*>(rt);
    const Table* t = rt->table;
    Path* p = new_path(ctx, PATH_TABLE);
    p->rel = rel;
    p->rels = static_cast<uint64_t>(rel->plan_mask);
    p->filter = rel_restriction(rel);
    // Shares the relation's own list, which path_one_rel must have extended with the exports
    // beforehand.
    p->outputs = rel->plan_exprs;
    p->access = ACCESS_SEQ_OR_BTREE;
    List* ids = nullptr;
    // Row-id values in the restriction settle the choice before any index is looked at. Three
    // values give a total cost of 3 and 3 rows.
    if (pick_tidscan_keys(p->filter, &ids)) {
        p->rowids = ids;
        p->startup = 1.0;
        p->total = p->rows = length(ids);
        return p;
    }
    const double rows = table_rows(t);
    p->startup = SSCAN_INI_COST;
    p->total = SSCAN_ONE_COST * rows;
    // The cost counts every row because all are read, while the estimate counts those that pass,
    // at least one: a rate of 0.001 on 200 rows gives 0.2, raised to 1.
    p->rows = std::max(1.0, compute_select_rate(t, p->filter) * rows);
    if (t->kind == TAB_IOT) {
        // A bound on the key reads its ranges only.
        Path* ip = path_iot_scan(ctx, q, rt, p);
        return ip ? ip : p;
    }
    if (t->kind != TAB_HEAP) return p;
    // Any valid index path is taken over the sequential one.
    Path* ip = path_index_scan(ctx, q, rt, p);
    Path* bp = path_bmp_scan(ctx, rt, p);
    // The bitmap path must be strictly cheaper than the B-tree path, so at 40 against 40 the
    // B-tree stays. Without a B-tree path it is taken whatever its cost, as neither is compared
    // with the sequential scan.
    if (bp && (!ip || bp->total < ip->total)) ip = bp;
    return ip ? ip : p;
}

}  // namespace

Expr* rel_restriction(Relation* rel) { return as_expr(rel->cons_cond); }

List* pick_qry_export_expr_list(Query* q) {
    Exports x{q, nullptr};
    for (List* l = q->targets; l; l = l->next) collect(&x, static_cast<Node*>(lfirst(l)));
    collect(&x, q->where);
    // The grouping structure holds positions in the key list, not the keys.
    for (List* l = q->group_keys; l; l = l->next) collect(&x, static_cast<Node*>(lfirst(l)));
    for (List* l = q->order_items; l; l = l->next) collect(&x, as_a<OrderItem>(static_cast<Node*>(lfirst(l)))->expr);
    collect(&x, q->having);
    for (List* l = q->join_conds; l; l = l->next) collect(&x, as_a<JoinCond>(static_cast<Node*>(lfirst(l)))->cond);
    for (List* l = q->returning; l; l = l->next) collect(&x, static_cast<Node*>(lfirst(l)));
    // Pulled-up sub-links are no longer in WHERE, so the columns they read have to be gathered
    // separately.
    for (List* l = sublink_rel_exprs(q); l; l = l->next) collect(&x, static_cast<Node*>(lfirst(l)));
    return x.list;
}

Path* path_one_rel(MemCtx* ctx, Query* q, Relation* rel, List* exports) {
    // Adds the needed columns to those the relation already has, keeping earlier positions. This
    // happens before the dispatch because the path builders take their output columns from the
    // relation.
    for (List* l = exports; l; l = l->next) {
        ExprAttr* a = as_a<ExprAttr>(static_cast<Node*>(lfirst(l)));
        if (a->rel == rel && !member(a, rel->plan_exprs)) rel->plan_exprs = lappend(rel->plan_exprs, a);
    }
    if (is_a<RSubJoin>(rel)) return path_join_rel(ctx, q, as_a<RSubJoin>(as_node(rel)), exports);
    if (is_a<RSubQry>(rel)) return path_sub_qry(ctx, q, as_a<RSubQry>(as_node(rel)));
    if (!is_a<RTable>(rel)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    return table_path(ctx, q, reinterpret_cast<RTable*>(rel));
}

// Prepares the block in place and then searches. FROM, WHERE and the relations' restrictions are
// changed on the way, so a block should pass through once; path_and_plan keeps the result for that
// reason.
Path* path_one_qry(MemCtx* ctx, Query* q) {
    if (!q->from_list) return nullptr;
    // Set operations have their own search, path_setop, which path_and_plan calls instead.
    if (q->setop) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    pullup_subqry(q);
    pullup_sublinks(ctx, q);
    init_join_masks(q);
    if (q->where) q->where = as_node(rebuild_cond_expr(as_expr(q->where)));
    pretreat_qry(q);
    // Before the exports: a condition tested above the joins needs its
    // label columns carried up to there.
    add_label_conds(q);
    List* exports = pick_qry_export_expr_list(q);
    Path* p = length(q->from_list) == 1 && !q->subplans ? path_one_rel(ctx, q, static_cast<Relation*>(lfirst(q->from_list)), exports)
                                        : path_scan(ctx, q, exports);
    // What the rewriting left in WHERE is tested on the finished path's output, together with any
    // filter already there. Clearing q->where keeps the condition from being applied a second time
    // by later steps.
    if (q->where) {
        p->filter = p->filter ? as_expr(make_expr_bool(225, p->filter, as_expr(q->where))) : as_expr(q->where);
        q->where = nullptr;
    }
    adjust_path_expr(p);
    return p;
}

}  // namespace zv::sql
