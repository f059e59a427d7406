// The paths of an index-organized table: by key ranges of its organizing
// index when its restriction bounds the key, else every row; and the scan
// operator built from either.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Path;

// The key-range path of rt (an index-organized table) under its
// restriction, or null when the restriction bounds no leading key column;
// the other fields are copied from the full path seq.
Path* path_iot_scan(MemCtx* ctx, Query* q, RTable* rt, const Path* seq);

// The scan of an index-organized table's path: by its key ranges when the
// path has an index, else every row.
Scan* plan_iot_scan(MemCtx* ctx, Path* path, Eval** targets, int32_t n, Eval* filter, bool update);

}  // namespace zv::sql
