// Catalog damage: a catalog row that does not parse, a system store that is
// missing. It is its own error (ERR_CATA_DAMAGED), never "does not exist",
// and it leaves a line in the trace log naming the table and the fault.
#pragma once

#include "catalog/ns.h"

namespace zv::catalog {

// Writes the trace line, then raises ERR_CATA_DAMAGED with the table's name
// and what is wrong.
[[noreturn]] void raise_cata_damage(const char* table, const char* what);

}  // namespace zv::catalog
