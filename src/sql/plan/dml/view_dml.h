// Writes through views. A view relation that an INSERT, UPDATE or DELETE
// names is followed down to the one base table whose rows change: INSERT
// maps the view's columns onto that table's; UPDATE and DELETE merge the
// view bodies into the statement, so the statement reads the base tables
// under the views' conditions and changes them as it would directly.
//
// WITH CHECK OPTION: the conditions of a view's body that read only the
// changed table become its check, tested on every new row. A view without
// the option keeps the checks of the nested views that have it; one with
// it keeps those of every view below it. A view with INSTEAD OF triggers
// is written through them instead (view_instead.h).
#pragma once

#include <vector>

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

// INSERT into the view relation q->target_rel: q->insert_cols become the
// base columns (every view column when none was listed) and the base
// table's relation is returned; *check gets its check condition (null:
// none). ERR_NO_MODI_VIEW (not updatable, read only), ERR_JOIN_VIEW_NO_MODI
// (a join view WITH CHECK OPTION), ERR_VIEW_CALC_COL, ERR_VIEW_COL_NOT_BASE,
// ERR_VIEW_MULTI_BASE.
RTable* view_insert_target(Query* q, Expr** check);

// The check condition of one changed table.
struct BaseCheck {
    RTable* rel;
    Expr* cond;
};

// UPDATE: the SET items that name view columns are given the base
// columns, the views merge into q, and the check of each changed table
// that has one is returned. ERR_NO_MODI_VIEW, ERR_VIEW_JOIN_COL,
// ERR_FIELD_NOT_UPD (a column of no base column), ERR_VIEW_MULTI_CHECK.
std::vector<BaseCheck> view_update_targets(Query* q);

// DELETE from a view: the base table found (a join view's one key-covered
// table that occurs once), the views merged into q, q->target_rel that
// table's relation. ERR_NO_MODI_VIEW, ERR_VIEW_MANY_KEY_TAB,
// ERR_VIEW_NO_KEY_TAB, ERR_JOIN_VIEW_NO_MODI.
void view_delete_target(Query* q);

// cond compiled to read the columns of the row being written (the
// thread's NEW row).
Eval* plan_view_check(MemCtx* ctx, Expr* cond);

}  // namespace zv::sql
