// The runtime's namespace, zv::runtime: the ground floor, which sees no
// other layer. Each layer above takes in the one below it through its own
// ns.h.
#pragma once

namespace zv::runtime {}
