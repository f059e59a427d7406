// Reading a query's result messages back into text rows: one column
// description ('A': count, then per column the name's length and bytes,
// type id, modifier, flags) and one 'R' per row (per column a 4-byte
// big-endian length, 0 for NULL, and the bytes). Numbers arrive in binary,
// big-endian; NUMERIC, text and other types as their bytes, the empty text
// as a single zero byte.
#pragma once

#include <cstdint>
#include <string>

#include "slt/slt_run.h"

namespace zv::slt {

// Appends the rows of the result in bytes to out->rows. False, with *why,
// when the bytes are not one well-formed result.
bool slt_decode_result(const uint8_t* bytes, uint32_t len, SltReply* out, std::string* why);

}  // namespace zv::slt
