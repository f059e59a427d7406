// The type descriptors of the interval kinds: the type name, fixed length 4
// (ids 15 to 23) or 8 (ids 24 to 27), the raw compare of the signed counts
// and the kind's wire output.
#pragma once

#include "types/interval/itv_kind.h"

namespace zv::types {

// id: 15 to 27.
TType* make_type_tl(int id);

}  // namespace zv::types
