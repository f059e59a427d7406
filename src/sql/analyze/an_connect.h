// CONNECT BY [START WITH]: the hierarchical clause of a SELECT becomes the
// query's ConnectByClause. Both sides of the CONNECT BY equality must be
// select-list expressions (the level-tree operator links rows on them).
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

void parse_level_tree(Query* q, const LevelClause* raw);

}  // namespace zv::sql
