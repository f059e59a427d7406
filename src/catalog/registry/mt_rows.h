// The built-in function table as written in mt_rows.cpp: one line per
// overload, its result and parameter types as type ids. The registry
// (mt_registry.cpp) turns these lines into Method rows at start-up.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

constexpr int MTHD_PARAM_MAX = 6;

struct MtLine {
    const char* name;
    uint8_t result;
    uint8_t params[MTHD_PARAM_MAX];  // in argument order, 0 after the last
};

constexpr int BUILDIN_MTHD_COUNT = 443;
extern const MtLine mt_lines[BUILDIN_MTHD_COUNT];

}  // namespace zv::catalog
