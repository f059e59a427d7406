// Index join paths: a join whose one side is a plain heap-table scan with
// a B-tree index that the join conditions bound, read through that index
// with the keys of the other (driving) side's rows; and their operator.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Path;

// The heap table a table path reads, or null for any other path.
RTable* heap_table_of(const Path* p);

// Path 305 joining indexed (a table path) with driving under conditions,
// jt JOIN_INNER or JOIN_RIGHT (the driving side kept): the first B-tree
// index of the table whose leading key columns the conditions bound (with
// the table's own restriction then adding its bounds), searched on its
// equal leading columns and one range column after them; null when no
// index is bound so, or indexed is no heap-table path.
Path* make_idx_join_path(MemCtx* ctx, Query* q, Path* indexed, Path* driving, List* conditions, uint32_t jt,
                         List* outputs);

// The index joins path_join weighs for a JOIN jt b against best (its hash
// join, or null): a indexed for inner and right joins, b indexed for
// inner and left joins. Returns the strictly cheapest of them and best.
Path* pick_idx_join_path(MemCtx* ctx, Query* q, Path* a, Path* b, List* conditions, uint32_t jt, List* outputs,
                         Path* best);

// The operator of path 305: the driving side planned normally, the indexed
// side as a plain scan of the join's index that the join feeds with keys.
Scan* plan_index_join(MemCtx* ctx, Query* q, Path* p);

}  // namespace zv::sql
