// The set-operation planner's door to the executor (see pl_ev.h for why
// the planner reaches operators through forwarding functions).
#pragma once

#include <cstdint>

#include "sql/ns.h"
#include "types/type_var.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

namespace ev {

// A planned sub-query's rows as n target expressions over its plan.
Scan* sub_qry(MemCtx* ctx, Scan* sub, Eval** targets, int32_t n);
// The set operation kind (1 UNION, 2 INTERSECT, 3 EXCEPT) over two inputs
// whose columns have the given types.
Scan* set_oper(MemCtx* ctx, Scan* left, Scan* right, const TypeID* types, uint32_t kind, bool all);

}  // namespace ev

}  // namespace zv::sql
