// The services layer's namespace, zv::services: the job scheduler and the
// job bodies. Every header of the layer includes this one; the names of the
// layers below reach it through the one using-directive here.
#pragma once

#include "pl/ns.h"

namespace zv::services {
using namespace zv::pl;
}
