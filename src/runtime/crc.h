// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final
// XOR), table-driven. Guards the cluster's UDP messages.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/ns.h"

namespace zv::runtime {

// Entry i is the CRC-16 remainder of the byte i.
extern const std::array<uint32_t, 256> crctttab;

// The CRC of n bytes in the low 16 bits of the result (the bits above are
// not part of it); n below 1 gives 0.
int32_t crc(const char* buffer, int32_t n);

}  // namespace zv::runtime
