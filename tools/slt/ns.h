// The sqllogictest tools' namespace, zv::slt. Every header of the tools
// includes this one; the in-process back-end sees the server's layers
// through the net layer's using-directive chain.
#pragma once

#include "net/ns.h"

namespace zv::slt {
using namespace zv::net;
}
