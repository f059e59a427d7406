// The access layer's namespace, zv::access. Every header of the layer includes
// this one: the names of the layers below reach it through the one
// using-directive here, for each layer's directive takes in the layer below
// it, and so on down.
#pragma once

#include "txn/ns.h"

namespace zv::access {
using namespace zv::txn;
}
