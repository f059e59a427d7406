// What a table function in SQL's FROM needs of the procedural layer: the
// columns a stored function's collection result shows, and the members of
// a nested table the runtime made (the upcalls coll_shape, coll_size and
// coll_member, runtime/upcall.h).
#pragma once

#include <cstdint>

#include "pl/ns.h"
#include "types/type_var.h"

namespace zv::types { struct UdtAttr; }

namespace zv::pl {

// The columns of the members of routine's (a StoredProc) result: a nested
// table or varray type of a package, of single values of a built-in type
// (one column, named null) or of records whose fields are all of built-in
// types (*objects set); -1 for any other result.
int32_t coll_shape(const void* routine, bool* objects, zv::types::UdtAttr** out);
// A nested table's last index, deleted members included.
int32_t coll_size(const void* coll);
// The cell of member index of a nested table; null when it is deleted or
// outside 1..coll_size.
const ZVVar* coll_member(const void* coll, int32_t index);

}  // namespace zv::pl
