// Type ids in test messages: printed as their numbers.
#pragma once

#include <ostream>

#include "types/type_var.h"

// Beside TypeID, so that argument-dependent lookup finds it from the test framework.
namespace zv::types {
inline std::ostream& operator<<(std::ostream& os, TypeID t) { return os << type_num(t); }
}  // namespace zv::types
