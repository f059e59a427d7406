// Block checksums: a CRC-32C of the whole block, computed with its own four
// bytes taken as zero, set just before a block is written and checked just
// after it is read. Where it lies depends on the kind of block:
//   page    bytes 16-19 of a slotted page (reserved zero in memory)
//   bitmap  bytes 4-7 of a unit bitmap block (reserved zero in memory)
//   dir     bytes 4-7 of a store or global-store directory block, in its
//           8-byte block header (reserved zero in memory), of the first
//           unit, formatted with its space
//   dir_grown  the same in a later unit, which a growth may not have
//           formatted yet when a crash came
//   none    a read or write that checks nothing
// A page of zeros is a page never written (files grow by preallocation)
// and passes the check here, as does a directory block of zeros in a unit a
// growth added; the tablespace's reads then take a page of zeros only where
// the unit bitmap says its unit is free (read_blk); the bitmap blocks and the first unit's directory blocks are
// formatted with their space, so zeros there are damage.
//
// The sum starts from a seed drawn from the database's identity, so that a
// block of another database fails its check here. 0 (the start) leaves the
// plain CRC-32C; the control file sets the seed when it is loaded, before
// any block is read.
#pragma once

#include <cstdint>

#include "storage/ns.h"

namespace zv::storage {

enum class BlkSum : uint8_t { none, page, bitmap, dir, dir_grown };

void set_blk_sum_seed(uint64_t db_ident);
// The seed: the log seeds the sums of its records with it too.
uint32_t blk_sum_seed();

// The byte offset of the checksum in a block of size bytes; -1 for none.
int blk_sum_offset(BlkSum kind, uint32_t size);

// Stores the checksum of the block in its place.
void blk_sum_set(uint8_t* blk, uint32_t size, BlkSum kind);
// Whether the block matches its checksum (or is all zeros where allowed).
bool blk_sum_ok(const uint8_t* blk, uint32_t size, BlkSum kind);

}  // namespace zv::storage
