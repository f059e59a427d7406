// The server's namespace, zv::server: the composition root, which sees every
// layer's names through the net layer's using-directive chain.
#pragma once

#include "net/ns.h"

namespace zv::server {
using namespace zv::net;
}
