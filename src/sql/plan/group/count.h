// The COUNT(*) shortcut: SELECT COUNT(*) over the whole of one stored
// table may take the table's stored row count instead of reading its rows.
// The planner marks the aggregation; the executor takes the stored count
// only where it is exactly what the statement would read, and reads the
// rows otherwise (access/table/table_count.h).
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }

namespace zv::sql {

struct Path;

// Marks q's aggregation op (over the operator of path) when q is a
// top-level SELECT whose only aggregate is COUNT(*), not DISTINCT, over one
// heap table read whole: no WHERE or restriction, no grouping, windows,
// hierarchy, sub-link relations or row locks, no label policy, not a
// system table.
void mark_count_shortcut(Query* q, Path* path, Scan* aggr_op);

}  // namespace zv::sql
