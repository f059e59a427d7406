// The built-in aggregate table as written in ag_rows.cpp: one line per
// aggregate name and argument type, as type ids, with the bytes of working
// state the row asks for. The registry (ag_registry.cpp) turns these lines
// into Aggre rows at start-up.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

struct AgLine {
    const char* name;
    uint8_t arg;
    uint8_t result;
    int state_size;
};

constexpr int BUILDIN_AGGR_COUNT = 90;
extern const AgLine ag_lines[BUILDIN_AGGR_COUNT];

}  // namespace zv::catalog
