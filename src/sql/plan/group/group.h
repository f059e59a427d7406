// Grouping plans: GROUP BY by hashing or by sorting, chosen from the
// estimated rows per group, with the aggregates and HAVING computed by the
// grouping operator; HAVING over the aggregates of a query without GROUP
// BY. Each binds the grouped expressions and the aggregate references to
// its own columns, so the select list compiles to reads of them.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

// Product, over the grouping expressions that reduce to a stored column
// of a table with rows, of its repeat rate over the table's rows; 1.0 for
// an empty list.
double compute_group_rate(List* exprs);

// A HashGroup or SortGroup over input by the choice rules.
Scan* plan_group(MemCtx* ctx, Query* q, Scan* input);
// Sort grouping; when the ORDER BY names only grouped expressions it sorts
// in that order and takes the ORDER BY off the query. A key type without a
// comparison raises ERR_GRP_NO_COMP.
Scan* plan_sort_group(MemCtx* ctx, Query* q, Scan* input, double groups);
Scan* plan_hash_group(MemCtx* ctx, Query* q, Scan* input, double groups);

// HAVING of a query without GROUP BY over its aggregation: one row or none.
Scan* plan_having(MemCtx* ctx, Query* q, Scan* aggr);

}  // namespace zv::sql
