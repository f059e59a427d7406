// The planner's door to the index link operator (exec/link/ilink.h), kept
// apart from the SQL records as pl_ev.h is.
#pragma once

#include <cstdint>

#include "sql/ns.h"


namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }


namespace zv::sql {

namespace ev {

struct HashLinkSpec;

// The index link of spec (its null-aware flag unused) with ikey_count
// index-key values ikeys, or with highs non-null the ranges from ikeys to
// highs (inclusive; a null entry leaves that end open). direction 0:
// spec.outer is the B-tree index scan and the values read the sub-query
// row; 1: spec.sub is a sub-query operator directly over the index scan and
// the values read the outer row. Null when the inputs have another shape.
Scan* index_link(MemCtx* ctx, const HashLinkSpec& spec, int32_t ikey_count, Eval** ikeys, Eval** highs,
                 int32_t direction);

}  // namespace ev

}  // namespace zv::sql
