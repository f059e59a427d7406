// The planner's door to the index join operator (see pl_ev.h for why the
// planner reaches the executor through forwarding functions).
#pragma once

#include <cstdint>

#include "sql/ns.h"


namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }


namespace zv::sql {

namespace ev {

// index_scan must be a B-tree index scan; jt 0 inner or 3 (outer kept).
// highs null: ikeys give equal keys; else ikeys and highs the low and high
// ends of each column's range (null: open). Null when index_scan is not a
// B-tree index scan.
Scan* index_join(MemCtx* ctx, Eval** targets, int32_t n, Scan* index_scan, Scan* outer, int32_t nikeys, Eval** ikeys,
                 Eval** highs, int32_t nkeys, Eval** inner_keys, Eval** outer_keys, Eval* join_cond, Eval* filter, uint32_t jt);

}  // namespace ev

}  // namespace zv::sql
