/*
 * Plans a DELETE by settling the target first (a view's trigger shell, a view's base table or a
 * plain table), then making the query deliver ROWIDs and old rows, and last filling the node from
 * a planned tree or a cursor binding.
 */
#include "sql/plan/dml/delete.h"

#include "access/table/table.h"

#include "sql/analyze/an_tree.h"
#include "sql/plan/dml/curof.h"
#include "sql/plan/pl_regs.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"
#include "sql/plan/dml/update_rows.h"
#include "sql/plan/dml/view_dml.h"
#include "sql/plan/dml/view_instead.h"

namespace zv::sql {

DeleteNode* plan_delete(MemCtx* ctx, Query* q) {
    Relation* view = q->target_rel;
    RTable* shell = instead_target(view, access::TRIG_DELETE);
    if (shell && (q->returning || q->cursor)) rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    if (!shell && q->target_rel && is_a<RSubQry>(q->target_rel)) view_delete_target(q);
    RTable* rel = shell ? shell : changed_table(q->target_rel, ERR_DEL_SYS_TAB);
    // Comes before path_and_plan, since the tree is planned from q as this leaves it.
    const ChangedRows rows = shell ? deliver_view_rows(q, view, shell) : deliver_rows(q, rel);
    auto* node = static_cast<DeleteNode*>(mc_alloc0(ctx, sizeof(DeleteNode)));
    node->tag = NODE_DELETE;
    PlanRegsScope regs(&node->table_scans);
    node->plan_ctx = as_ctx(create_link_mem(ctx, false));
    MemCtx* pc = node->plan_ctx;
    // A view's rows come once each, and without a ROWID to tell them by.
    node->repeats = !shell && !one_table(q) ? 1 : 0;
    // Binding clears q->cursor, so later code cannot test it. Passing false lets a relation the
    // cursor keeps no row of through without ERR_CURSOR_NO_REL.
    if (q->cursor) node->curof = bind_current_of(pc, q, false);
    else node->source = path_and_plan(pc, q, false);
    node->table = rel->table;
    node->column_count = rel->ncols;
    node->row_id = plan_rowid(pc, rows);
    node->old_values = plan_old_values(pc, rows);
    if (q->returning) node->targets = plan_targets(pc, q->returning, &node->target_count);
    // Read last, after every expression has been planned under regs.
    node->state_size = regs.state_size();
    return node;
}

}  // namespace zv::sql
