// The window plan: the operator that computes a query's window functions,
// with the select-list expressions it passes through rebound to its own
// output columns.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

// The window operator over input: window functions with the same
// PARTITION BY and ORDER BY share one group (one sort).
Scan* plan_window(MemCtx* ctx, Query* q, Scan* input);

}  // namespace zv::sql
