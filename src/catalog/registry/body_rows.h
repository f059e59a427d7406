// The registry rows of every value-type file and of the catalog's own
// built-in functions, whose routines become the bodies of the function and
// aggregate registries.
#pragma once

#include <span>

#include "catalog/ns.h"
#include "types/type_var.h"

namespace zv::catalog {

std::span<const TypeRows> builtin_body_rows();

}  // namespace zv::catalog
