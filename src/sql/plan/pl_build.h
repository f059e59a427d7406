// Operator-tree construction: the operator of a path, with the column
// references its parent reads bound to its output columns, and the
// query-level operators stacked on it (the ORDER BY sort). Everything is
// made in the plan context.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Path;

// The root operator of query q over its chosen path.
Scan* plan_query(MemCtx* ctx, Query* q, Path* path);

// The operator of one path.
Scan* plan_path(MemCtx* ctx, Query* q, Path* path);

// Takes out of *filter the conjuncts that must run after the scan, with
// the plan's state at hand (ROWNUM, LEVEL, stored functions, sub-queries);
// returns them, *filter keeps the rest.
List* split_filter(Expr** filter);

}  // namespace zv::sql
