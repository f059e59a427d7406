// Block checksums: a CRC-32C of the whole block, computed with its own four
// bytes taken as zero, set just before a block is written and checked just
// after it is read. Where it lies depends on the kind of block:
//   page    bytes 16-19 of a slotted page (reserved zero in memory)
//   bitmap  bytes 4-7 of a unit bitmap block (reserved zero in memory)
//   tail    the last 4 bytes of a directory block whose records leave them
//   none    blocks whose layout leaves no spare bytes
// A block of zeros is a block never written (files grow by preallocation)
// and passes the check. Pure functions on the caller's buffer.
#pragma once

#include <cstdint>

enum class BlkSum : uint8_t { none, page, bitmap, tail };

// The byte offset of the checksum in a block of size bytes; -1 for none.
int blk_sum_offset(BlkSum kind, uint32_t size);

// Stores the checksum of the block in its place.
void blk_sum_set(uint8_t* blk, uint32_t size, BlkSum kind);
// Whether the block matches its checksum (or is all zeros).
bool blk_sum_ok(const uint8_t* blk, uint32_t size, BlkSum kind);
