// What UPDATE and DELETE plans make the operator tree deliver of the rows
// they change: the ROWID and every column's current value (the row layer
// hands the old row to constraint checks, triggers and large-object
// clean-up, and an UPDATE's new row keeps the columns it does not set).
// The references join the query's target list before the tree is planned
// and are compiled after it, when they read the scan's output.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/error.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Target;

struct ChangedRows {
    RTable* rel;
    ExprAttr* rowid;
    std::vector<ExprAttr*> cols;  // null for a dropped column
};

// The table of a change target: an RTable of a table that keeps its rows
// (heap or index-organized) and is no system table. A view or sub-query
// raises ERR_NO_MODI_VIEW with its name; any other table raises sys_err.
RTable* changed_table(Relation* rel, ErrRowOf<> sys_err);

// Whether q reads one table only, so that its plan delivers each row of
// it once.
bool one_table(const Query* q);

// The references of rel's ROWID and columns, added to q's targets.
ChangedRows deliver_rows(Query* q, RTable* rel);

// A view's rows changed through its trigger shell (view_instead.h): the
// references of the view relation's columns, as the rows of shell, with
// no ROWID.
ChangedRows deliver_view_rows(Query* q, Relation* view, RTable* shell);

// After the tree is planned: the ROWID reader (null without a ROWID) and
// the old-value readers, one per column (null for a dropped one).
Eval* plan_rowid(MemCtx* ctx, const ChangedRows& rows);
Eval** plan_old_values(MemCtx* ctx, const ChangedRows& rows);

// RETURNING where rel's columns read the trigger NEW row (the new values
// of an UPDATE) rather than the scan.
Target* plan_returning_new(MemCtx* ctx, Query* q, const ChangedRows& rows, int32_t* count);

}  // namespace zv::sql
