// Values bound to a request sent over a link, in the parameter block the
// peer's request reader takes: per value a name length of 0, flags 0, the
// type id, the data length (0 for NULL) and the data. Integers, floating
// values and the fixed-size codes of dates, times and intervals go as
// their own type, big-endian; texts as CHAR in UTF-8 (the link's set);
// NUMERIC and the rest of the types the reader does not take as their
// text, which the peer converts to the column's type. Values are never
// written into the SQL text.
#pragma once

#include <cstdint>
#include <string>

#include "net/ns.h"
#include "types/type_var.h"

namespace zv::net {

// Appends v of type type_id to out. A large object or a type without a
// text form raises ERR_NO_SUPPORT.
void link_put_value(std::string* out, int32_t type_id, const ZVVar* v);

}  // namespace zv::net
