// MD5 digests (RFC 1321) through libmd, for MD5(BINARY) and the MD5 string
// functions.
#pragma once

#include <cstdint>

#include "runtime/ns.h"

namespace zv::runtime {

constexpr int MD5_DIGEST_SIZE = 16;

// Writes the 16-byte digest of n bytes to out.
void str_md5(const uint8_t* data, uint32_t n, uint8_t* out);

}  // namespace zv::runtime
