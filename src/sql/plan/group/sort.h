// The query-level operators stacked on a block's joined input: the ORDER
// BY sort, duplicate removal, and aggregation without grouping. Each binds
// the expressions its parent reads (the targets, the aggregate references)
// to its own output columns.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

// Sorts the targets and the ORDER BY expressions not among them; takes the
// ORDER BY off the query. A key type without a comparison raises
// ERR_NO_COMP_FUNC.
Scan* plan_sort(MemCtx* ctx, Query* q, Scan* input);

// SELECT DISTINCT without ORDER BY.
Scan* plan_distinct(MemCtx* ctx, Query* q, Scan* input);

// The aggregates of a query without GROUP BY, one output column each in
// the query's aggregate order.
Scan* plan_aggr(MemCtx* ctx, Query* q, Scan* input);

}  // namespace zv::sql
