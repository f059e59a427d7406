// FROM sub-queries (derived tables and views): each is planned as a query
// block of its own, whose rows the outer block scans as a relation. The
// path (PATH_SUBQRY) carries the sub-query's estimates; its operator is a
// SubQry over the sub-query's plan that evaluates the select-list entries
// the outer block reads, cuts the rows by the sub-query's OFFSET and
// LIMIT and applies the outer block's restriction of the relation.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Path;

// The path of a FROM sub-query relation; its sub-query's own path is
// computed on the way and cached in the sub-query.
Path* path_sub_qry(MemCtx* ctx, Query* q, RSubQry* rel);

// The operator of a PATH_SUBQRY path; it becomes the relation's operator,
// so a relation reached twice is planned once.
Scan* plan_sub_qry(MemCtx* ctx, Query* q, Path* path);

}  // namespace zv::sql
