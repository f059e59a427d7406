// Full-text index paths: the CONTAINS condition of a restriction
// (get_ftscan_cond), its path, and the scan built from it (plan_ft_scan).
#include "sql/plan/index/ft_path.h"

#include <algorithm>

#include "access/table/table.h"
#include "catalog/cache/cata_name.h"
#include "catalog/table/cata_table.h"
#include "exec/exec_scan.h"
#include "exec/scan/ft_idx_scan.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/index/ikey.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/pl_path.h"

namespace zv::sql {

namespace {

// The left side must be a plain column of this very table. Comparing with keys[0] alone is enough
// because get_ftscan_cond turns away indexes with more than one key column.
bool is_ft_column(RTable* rel, const Index* idx, Node* n) {
    if (!n || !is_a<ExprAttr>(n)) return false;
    const ExprAttr* a = as_a<ExprAttr>(n);
    return a->rel == reinterpret_cast<Relation*>(rel) && a->row_kind == 0 && a->attno >= 0 && a->attno == idx->keys[0];
}

}  // namespace

ExprOp* get_ftscan_cond(RTable* rel, const Index* idx, Expr* restriction) {
    if (!restriction || idx->key_num != 1) return nullptr;
    // Only ANDs (tag 225) are searched. A CONTAINS under an OR gives nothing, since rows matching
    // the other branch would be missed.
    if (tag_of(restriction) == 225) {
        const ExprBool* b = static_cast<const ExprBool*>(static_cast<const void*>(restriction));
        ExprOp* l = get_ftscan_cond(rel, idx, as_expr(b->lexpr));
        return l ? l : get_ftscan_cond(rel, idx, as_expr(b->rexpr));
    }
    if (!is_a<ExprOp>(restriction)) return nullptr;
    ExprOp* o = as_a<ExprOp>(as_node(restriction));
    if (!o->opname || !cata_name_eq(o->opname, "CONTAINS") || !o->rexpr) return nullptr;
    // The column has to be on the left: CONTAINS is not symmetric, so the sides are not swapped as
    // they are for B-tree comparisons.
    if (!is_ft_column(rel, idx, o->lexpr)) return nullptr;
    Expr* value = as_expr(o->rexpr);
    if (!value->ttype || value->ttype->type_id != TypeID::Char) return nullptr;
    // Constants and parameters pass. Because scan is true, a pattern that reads a column of the
    // same query is refused, even one from another table.
    return can_be_idx_key(as_expr(o->lexpr), value, true) ? o : nullptr;
}

Path* path_ft_scan(MemCtx* ctx, RTable* rt, const Index* idx, const Path* seq) {
    ExprOp* cond = get_ftscan_cond(rt, idx, seq->filter);
    if (!cond) return nullptr;
    const double rows = table_rows(rt->table);
    Path* p = static_cast<Path*>(mc_alloc0(ctx, sizeof(Path)));
    p->tag = PATH_TABLE;
    p->access = ACCESS_SEQ_OR_BTREE;
    p->index = idx;
    // ikey carries the CONTAINS node itself, not a BtIKey. plan_ft_scan casts it back, so the two
    // must change together.
    p->ikey = as_node(cond);
    // For 10,000 rows the total is 200 single-row costs plus the startup; below 100 rows the floor
    // of 2 applies.
    p->startup = 3 * ISCAN_INI_COST;
    // A word is usually held by a small share of the rows.
    p->total = std::max(rows / 50, 2.0) * ISCAN_ONE_COST + p->startup;
    // The filter is the same as the sequential path's, so the number of rows that come out is too.
    p->rows = seq->rows;
    p->rel = seq->rel;
    p->rels = seq->rels;
    p->filter = seq->filter;
    p->outputs = seq->outputs;
    return p;
}

Scan* plan_ft_scan(MemCtx* ctx, Path* path, Eval** targets, int32_t n, Eval* filter, bool update, bool decides) {
    const RTable* rt = reinterpret_cast<const RTable*>(path->rel);
    ExprOp* cond = as_a<ExprOp>(path->ikey);
    auto* op = new_scan<FtIdxScan>(ctx, rt->table, path->index, targets, n, plan_expr(ctx, as_expr(cond->rexpr)),
                                   filter, nullptr, update);
    // Here the filter no longer tests the condition, so the scan gets the column and the complete
    // CONTAINS expression to test it. Passing false with such a filter would leave the condition
    // unchecked.
    if (decides) {
        op->text = plan_expr(ctx, as_expr(cond->lexpr));
        op->recheck = plan_expr(ctx, as_expr(as_node(cond)));
    }
    return op;
}

}  // namespace zv::sql
