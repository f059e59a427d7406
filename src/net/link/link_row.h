// Values of a peer's rows as cells: each wire value is decoded by the type
// id of its column, as the server's own senders wrote it (integers and the
// codes of dates, times and intervals big-endian, DATETIME in milliseconds,
// NUMERIC and CHAR as text, BOOLEAN as one letter). A link logs in with the
// UTF-8 character set, so CHAR text is converted from UTF-8 to the thread's
// database set.
#pragma once

#include <vector>

#include "net/link/link_reply.h"
#include "types/type_var.h"

namespace zv::net {

// Writes v into cell (NULL for a NULL value); long values go to the cell's
// owned buffer, from the current memory context. A fixed-size value of
// another length raises ERR_NET_FIELD_LEN, NUMERIC text over 63 bytes or
// that is no number ERR_NET_NUMERIC_LEN; a large object or a type the link
// cannot carry raises ERR_NO_SUPPORT.
void link_cell_of(const LinkColumn& col, const LinkValue& v, ZVVar* cell);

}  // namespace zv::net
