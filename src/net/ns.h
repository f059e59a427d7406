// The net layer's namespace, zv::net. Every header of the layer includes
// this one: the names of the layers below reach it through the
// using-directives here, for each layer's directive takes in the layer below
// it, and so on down.
#pragma once

#include "catalog/ns.h"

// The SQL layer's namespace, declared here so that the directive below holds
// whether or not its names have moved into it yet.
namespace zv::sql {}

namespace zv::net {
using namespace zv::catalog;
using namespace zv::sql;
}

using namespace zv::net;  // transitional: the server's files are not yet in theirs
