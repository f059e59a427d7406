// MD5 digests (RFC 1321) through libmd.
#pragma once

#include <cstdint>

// Writes the 16-byte digest of n bytes to out.
void str_md5(const uint8_t* data, uint32_t n, uint8_t* out);
