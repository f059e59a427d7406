// The server's namespace, zv::server: the composition root, which sees every
// layer's names through the procedural layer's using-directive chain.
#pragma once

#include "pl/ns.h"

namespace zv::server {
using namespace zv::pl;
}
