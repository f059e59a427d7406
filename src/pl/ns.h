// The procedural layer's namespace, zv::pl. Every header of the layer
// includes this one: the names of the layers below reach it through the one
// using-directive here, for each layer's directive takes in the layer below
// it, and so on down.
#pragma once

#include "net/ns.h"

namespace zv::pl {
using namespace zv::net;
}
