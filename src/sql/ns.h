// The SQL layer's namespace, zv::sql, and zv::sql::nodes, which holds the
// records generated from sql/nodes/defs. Every header of the layer includes
// this one: the names of the layers below reach it through the one
// using-directive of the catalog, for each layer's directive takes in the
// layer below it, and so on down. The generated records are seen unqualified
// too: they appear in zv::sql itself, so where the executor's nodes share a
// name (ConstNode, CastNode ...) the record wins and the executor's node is
// named by its namespace (exec::ConstNode).
#pragma once

#include "catalog/ns.h"

namespace zv::sql::nodes {}

namespace zv::sql {
using namespace zv::catalog;
using namespace zv::sql::nodes;
}
