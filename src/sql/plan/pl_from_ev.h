// The FROM sub-query planner's door to the executor (see pl_ev.h for why
// the planner reaches operators through forwarding functions).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

namespace ev {

// The rows of a planned sub-query as n target expressions, after skipping offset rows and taking at most
// limit (-1: all).
Scan* from_sub_qry(MemCtx* ctx, Scan* sub, Eval** targets, int32_t n, int64_t limit, int64_t offset);
// The condition the rows must pass, over the operator's own columns.
void set_sub_qry_filter(Scan* op, Eval* filter);

}  // namespace ev

}  // namespace zv::sql
