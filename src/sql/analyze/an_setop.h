// Set operations: UNION, INTERSECT and EXCEPT (MINUS), with ALL and
// CORRESPONDING, become one Query whose only FROM relation is an RSetOp
// tree: branches are RSubQry relations over sub-queries of that Query,
// nodes unify their inputs' column types, and every branch's targets are
// converted to the unified types. ORDER BY, LIMIT and OFFSET written after
// the last branch apply to the whole result.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"
#include "types/type_conver.h"

namespace zv::sql {

// The column types of a branch (one per target) or of a node (its unified
// types), in q's memory context.
DType* get_subqry_target_types(Query* q, Relation* branch);

// Converts the targets of every branch under node to types (one per
// column); ERR_SETOP_CONVERT when a target cannot be converted.
void unify_setop_targs_dtype(RSetOp* node, const DType* types);

}  // namespace zv::sql
