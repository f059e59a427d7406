// CRC-32C (Castagnoli polynomial, reflected 0x82F63B78, initial and final
// value inverted): the checksum of blocks and control files. Uses the
// processor's CRC instruction when it has one, else tables; both give the
// same values. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of n bytes continuing from crc (0 to start): crc32c(crc32c(0, a),
// b) is the CRC of a followed by b. crc32c(0, "123456789", 9) = 0xE3069283.
uint32_t crc32c(uint32_t crc, const void* data, size_t n);
// The same through the tables alone (the path of processors without the
// instruction).
uint32_t crc32c_portable(uint32_t crc, const void* data, size_t n);
