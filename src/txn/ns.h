// The txn layer's namespace, zv::txn. Every header of the layer includes
// this one: the names of the layers below reach it through the one
// using-directive here, for each layer's directive takes in the layer below
// it, and so on down.
#pragma once

#include "storage/ns.h"

namespace zv::txn {
using namespace zv::storage;
}
