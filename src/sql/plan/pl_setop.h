// Set-operation plans: the path of a set-operation tree (each branch
// sub-query gets its own path, cached in its Query) and the operator tree
// it becomes, a SetOper per node over SubQry operators that evaluate the
// branches' select lists. Everything is made in the plan context.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Path;

// The path (PATH_SETOP) of the tree node; its inputs' paths are computed
// on the way and cached in their sub-queries.
Path* path_setop(MemCtx* ctx, RSetOp* node);

// The operator of a PATH_SETOP path; it becomes the node's operator, which
// the query's column references read. A branch with its own LIMIT or
// OFFSET is refused (ERR_NO_SUPPORT): no operator limits rows inside a
// plan yet.
Scan* plan_setop(MemCtx* ctx, Query* q, Path* path);

}  // namespace zv::sql
