// The checks of a SELECT's clauses against its aggregates and grouping,
// shared by the SELECT analysis and its grouping clauses.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// ERR_MUST_BOOL unless w is BOOLEAN; ERR_WHERE_AGGR for an aggregate in it
// outside sub-queries.
void check_where(Expr* w);
// ERR_WHERE_AGGR when WHERE holds an aggregate over q's own columns.
void check_where_aggr(Query* q, Expr* w);
// ERR_HAV_EXPR_CHECK for a column of q in HAVING outside the group keys and
// the aggregates.
void check_having(Query* q, Expr* h);
// Whether e uses a column of q outside the group keys and the aggregates
// over q's columns.
bool expr_not_in_group(Query* q, Expr* e);
// Whether e holds an aggregate whose argument uses a column of q.
bool expr_contain_aggr(Query* q, Expr* e);

}  // namespace zv::sql
