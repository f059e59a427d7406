// The built-in operator table as written in op_rows.cpp: one line per
// operator, its operand and result types as type ids. The registry
// (op_registry.cpp) turns these lines into Operator rows at start-up.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

struct OpLine {
    const char* symbol;
    uint8_t left;  // 0 for a prefix operator
    uint8_t right;
    uint8_t result;
};

constexpr int BUILDIN_OP_COUNT = 502;
extern const OpLine op_lines[BUILDIN_OP_COUNT];

}  // namespace zv::catalog
