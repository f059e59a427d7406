// Type ids in test messages: printed as their numbers.
#pragma once

#include <ostream>

#include "types/type_var.h"

inline std::ostream& operator<<(std::ostream& os, TypeID t) { return os << type_num(t); }
