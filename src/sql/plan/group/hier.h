// The hierarchical-query plan: the level-tree operator of CONNECT BY over
// the FROM and WHERE plan. The select-list expressions without LEVEL become
// its columns 1 .. n (LEVEL is column 0) and are rebound to them.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

// LEVEL exists only above the tree: the conjuncts of a hierarchical
// query's WHERE that read it leave WHERE for the clause's level filter,
// which keeps the tree's rows that pass it. The other conjuncts still pick
// the rows the tree is made of. Call before the query's path is made.
void hold_level_conds(Query* q);
Scan* plan_level_tree(MemCtx* ctx, Query* q, Scan* input);

}  // namespace zv::sql
