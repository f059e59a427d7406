// The server's namespace, zv::server: the composition root, which sees every
// layer's names through the services layer's using-directive chain.
#pragma once

#include "services/ns.h"

namespace zv::server {
using namespace zv::services;
}
