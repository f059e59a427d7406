// Blocks of a tablespace changed in place by the tablespace code (unit
// bitmaps, directory blocks): SpaceBlk reads one block into its own buffer
// (or starts from zeros), lets the caller change it and saves it back, with
// its checksum, when told; BlkRun formats a run of consecutive blocks with
// one write per batch. Both go straight to the data files: the shared buffer
// pool, once it caches these blocks, takes them over here.
//
// The caller holds the tablespace's mutex, which serialises every change of
// its bitmap and directory blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/space/space.h"

namespace zv::storage {

struct SpaceBlk {
    const Tablespace* space;
    uint32_t blk;
    std::vector<uint8_t> buf;

    // Reads the block (checked), or starts from zeros when fresh.
    SpaceBlk(const Tablespace* space, uint32_t blk, bool fresh = false);
    uint8_t* page() { return buf.data(); }
    // Writes the block back.
    void save();
    // Reads the block again (checked).
    void read();
    // Reads the block again without raising on its checksum: whether it
    // passes the checksum.
    bool read_sound();
};

// Formats blocks first, first + 1, ... : next() gives a zeroed block to
// fill; the blocks go out a batch at a time and at finish().
struct BlkRun {
    const Tablespace* space;
    uint32_t first;  // number of the first block of the pending batch
    uint32_t count;  // blocks in the pending batch
    std::vector<uint8_t> buf;

    BlkRun(const Tablespace* space, uint32_t first);
    uint8_t* next();
    void finish();
};

}  // namespace zv::storage
