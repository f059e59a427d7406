// The parameter block of a client request: a big-endian count (at most
// 10000) and per parameter a name, direction flags, type id, data length
// and data. Every count and length is checked before use: a count over the
// bound raises ERR_TOO_MANY_PARAMS and a type or length the type does not
// admit drops the session (net_error), both at the network level, so the
// session never reads out of step.
#pragma once

#include <cstdint>

#include "net/ns.h"
#include "exec/eval/param.h"
#include "runtime/dbc.h"

namespace zv::net {

constexpr uint32_t MAX_REQ_PARAMS = 10000;
// Longest value of a type that admits any length.
constexpr uint32_t MAX_PARAM_LEN = 0x0FFFFFFF;

// Reads the block through the session's read operation; the array (null for
// none) is zero-filled in the thread's current memory context. CHAR values
// are converted from the client to the database character set after the
// whole block is read, so a text that cannot be converted raises
// ERR_DATA_FORMAT (statement level) with the session in step; and a value
// its type's text form could not give raises that form's error then
// (check_client_value, types/type_client.h).
ZVParam* net_read_params(DBC* session, uint32_t* count);

// The data lengths a type admits: true when len is allowed for type_id.
bool param_len_ok(int32_t type_id, uint32_t len);

}  // namespace zv::net
