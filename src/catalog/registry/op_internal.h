// What the registry's files share: the rows in registry order (the row
// numbered n at index n - 1), filled by init_buildin_ops.
#pragma once

#include "catalog/registry/op_rows.h"
#include "types/type_var.h"

namespace zv::catalog {

extern Operator buildin_ops[BUILDIN_OP_COUNT];

}  // namespace zv::catalog

#include <atomic>
#include <cstdint>

namespace zv::catalog {

// Rises each time init_buildin_ops fills the rows: a resolution remembered
// under an older value is not used.
extern std::atomic<uint32_t> buildin_ops_gen;

}  // namespace zv::catalog
