// The registry rows of every value-type file, whose routines become the
// bodies of the function and aggregate registries.
#pragma once

#include <span>

#include "types/type_var.h"

std::span<const TypeRows> value_type_rows();
