// Index-link paths: a sub-link relation (pullup.h) attached to an outer
// path by reading one side through a B-tree index with search keys taken
// from the rows of the other, instead of hashing the whole sub-query:
// - index side 0, the index of the outer table: the sub-query is read and
//   its key values find the outer rows that can match;
// - index side 1, the index of the sub-query's one table: the outer rows
//   are read and their key values find the sub-query rows that can match.
// Only EXISTS and IN or ANY links take either: an index read yields no
// row for the kinds that hold without a matching row (NOT EXISTS, NOT IN
// and ALL), which keep the hash link.
#pragma once

#include <vector>

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Path;
struct SubLinkRel;

// The cheapest of hashed (link's hashed path over outer) and the index
// paths (tag 309) of link over outer; a path replaces hashed only when
// strictly cheaper.
Path* pick_idx_sublk_path(MemCtx* ctx, Path* outer, SubLinkRel* link, Path* hashed);

// The IndexLink operator of a path 309: the indexed side planned as a
// plain scan of the path's index, started with keys at run time.
Scan* plan_index_link(MemCtx* ctx, Query* q, Path* p);

// Whether correlated link s, which could be read once into a hash table on
// its key pairs (inner: the sub-query's operands of them), costs less run
// again for each outer row with its one table searched through a B-tree
// index whose first key column is one of those operands. EXISTS, IN or
// ANY, and scalar links only; false when the outer rows are not estimated.
bool rerun_through_index(ExprSubLink* s, const std::vector<Expr*>& inner);

}  // namespace zv::sql
