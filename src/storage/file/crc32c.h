// CRC-32C (Castagnoli polynomial, reflected 0x82F63B78, initial and final
// value inverted): the checksum of blocks and control files. Uses the
// fastest way the processor offers: carry-less multiplication on 512-bit
// registers, the CRC instruction, or tables; all give the same values. Pure
// functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/ns.h"

namespace zv::storage {

// The CRC of n bytes continuing from crc (0 to start): crc32c(crc32c(0, a),
// b) is the CRC of a followed by b. crc32c(0, "123456789", 9) = 0xE3069283.
uint32_t crc32c(uint32_t crc, const void* data, size_t n);

// Copies n bytes from src to dst (not overlapping) and returns their CRC
// continuing from crc, as crc32c does: short inputs in one pass.
uint32_t crc32c_copy(uint32_t crc, void* dst, const void* src, size_t n);

// The CRC of n bytes with the four at off (off + 4 <= n) taken as zeros,
// continuing from crc: the sum of a block that holds its own sum. One pass
// over the bytes where the fastest implementation allows it.
uint32_t crc32c_blank(uint32_t crc, const void* data, size_t n, size_t off);

// The implementations, for tests and measurements.
enum class CrcImpl { tables, crc_insn, clmul512 };
bool crc32c_supported(CrcImpl impl);
// The CRC through one implementation (which must be supported).
uint32_t crc32c_with(CrcImpl impl, uint32_t crc, const void* data, size_t n);

}  // namespace zv::storage
