// The text of a value whose type has no conversion to CHAR but a text form
// of its own: the zoned times and the intervals, written as TO_CHAR writes
// them, in a form their readers from CHAR take back.
#pragma once
#include "types/type_var.h"

namespace zv::types {

// Sets *text to the CHAR text of v, a value of type id; false, with *text
// untouched, for a type without such a form.
bool write_own_text(ZVVar* v, TypeID id, ZVVar* text);

}  // namespace zv::types
