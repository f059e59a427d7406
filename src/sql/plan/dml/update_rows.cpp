/*
 * Makes a query deliver the rows a statement changes, then compiles readers for them. The deliver
 * functions must run before the operator tree is planned, because they add column references to
 * the query's targets. ChangedRows carries those same nodes past planning to plan_rowid,
 * plan_old_values and plan_returning_new, which compile them or swap their compiled form.
 */
#include "sql/plan/dml/update_rows.h"

#include "catalog/table/cata_table.h"
#include "exec/eval/node.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/pl_select.h"

namespace zv::sql {

namespace {

// The query's reference to column attno of rel, entered in its cache when
// new; a target of the query either way, so the plan delivers it.
ExprAttr* delivered_attr(Query* q, Relation* rel, int32_t attno) {
    ExprAttr* a = nullptr;
    for (List* l = q->attr_cache; l && !a; l = l->next) {
        ExprAttr* c = as_a<ExprAttr>(as_node(lfirst(l)));
        // A cached reference with a name or a nonzero row_kind is passed over, even if its
        // relation and column match.
        if (c->rel == rel && c->attno == attno && c->row_kind == 0 && !c->name) a = c;
    }
    if (!a) {
        a = make_expr_attr(q->owner ? q->owner : q, rel, attno, nullptr);
        q->attr_cache = lcons(a, q->attr_cache);
    }
    if (!member(a, q->targets)) q->targets = lappend(q->targets, a);
    return a;
}

}  // namespace

RTable* changed_table(Relation* rel, ErrRowOf<> sys_err) {
    if (!rel || !is_a<RTable>(rel)) rk_throw(LV_ERROR, ERR_NO_MODI_VIEW, rel && rel->name ? rel->name : "");
    RTable* rt = as_a<RTable>(rel);
    const Table* t = rt->table;
    // Tested first, since a file table also fails the kind test below and would raise sys_err
    // instead.
    if (!cata_table(t)->is_sys && t->kind == TAB_FILE) rk_throw(LV_ERROR, ERR_EXT_TAB_WRITE, t->name);
    if (cata_table(t)->is_sys || (t->kind != TAB_HEAP && t->kind != TAB_IOT)) rk_throw(LV_ERROR, sys_err);
    return rt;
}

bool one_table(const Query* q) {
    // A single FROM entry that is a join or a view gives false.
    return length(q->from_list) == 1 && is_a<RTable>(static_cast<Node*>(lfirst(q->from_list)));
}

ChangedRows deliver_rows(Query* q, RTable* rel) {
    // Column number -1 asks for the ROWID. The vector starts out all null and is indexed by column
    // number: of three columns with the second dropped, it holds a reference, null, a reference.
    ChangedRows rows{rel, delivered_attr(q, reinterpret_cast<Relation*>(rel), -1), std::vector<ExprAttr*>(static_cast<size_t>(rel->ncols))};
    for (int32_t i = 0; i < rel->ncols; ++i)
        if (!rel->columns[i]->dropped) rows.cols[static_cast<size_t>(i)] = delivered_attr(q, reinterpret_cast<Relation*>(rel), i);
    return rows;
}

ChangedRows deliver_view_rows(Query* q, Relation* view, RTable* shell) {
    ChangedRows rows{shell, nullptr, std::vector<ExprAttr*>(static_cast<size_t>(view->ncols))};
    for (int32_t i = 0; i < view->ncols; ++i) rows.cols[static_cast<size_t>(i)] = delivered_attr(q, view, i);
    return rows;
}

Eval* plan_rowid(MemCtx* ctx, const ChangedRows& rows) { return rows.rowid ? plan_expr(ctx, as_expr(rows.rowid)) : nullptr; }

Eval** plan_old_values(MemCtx* ctx, const ChangedRows& rows) {
    // A dropped column leaves a null inside the array, so a null does not mark its end.
    auto** out = static_cast<Eval**>(mc_alloc0(ctx, static_cast<uint32_t>(rows.cols.size() + 1) * sizeof(Eval*)));
    for (size_t i = 0; i < rows.cols.size(); ++i)
        if (rows.cols[i]) out[i] = plan_expr(ctx, as_expr(rows.cols[i]));
    return out;
}

Target* plan_returning_new(MemCtx* ctx, Query* q, const ChangedRows& rows, int32_t* count) {
    // Every reference of a column is the one node of the query's cache, so
    // compiling RETURNING while those nodes read NEW redirects it whole;
    // they read the scan again afterwards, also when compiling fails.
    struct Redirect {
        const ChangedRows& rows;
        std::vector<Eval*> saved;
        ~Redirect() {
            for (size_t i = 0; i < rows.cols.size(); ++i)
                if (rows.cols[i]) rows.cols[i]->compiled = saved[i];
        }
    } redirect{rows, std::vector<Eval*>(rows.cols.size())};
    for (size_t i = 0; i < rows.cols.size(); ++i) {
        ExprAttr* a = rows.cols[i];
        if (!a) continue;
        redirect.saved[i] = a->compiled;
        const TypeID type = a->ttype ? a->ttype->type_id : TypeID::None;
        a->compiled = make_new_data(ctx, a->attno, type, a->table_cs, a->thread_cs);
    }
    // The result is computed before redirect is destroyed, so the targets compile while the nodes
    // still read NEW.
    return plan_targets(ctx, q->returning, count);
}

}  // namespace zv::sql
