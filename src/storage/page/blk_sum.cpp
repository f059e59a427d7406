// Block checksums over the block with the checksum's own bytes as zeros,
// computed so that checking never writes to the buffer.
#include "storage/page/blk_sum.h"

#include <atomic>
#include <cstring>

#include "storage/file/crc32c.h"

namespace zv::storage {

namespace {

// The seed publishes no other data, so relaxed loads and stores are enough. Changing it makes sums
// stored under the earlier seed fail their check.
std::atomic<uint32_t> seed{0};

uint32_t sum_of(const uint8_t* blk, uint32_t size, uint32_t off) {
    return crc32c_blank(seed.load(std::memory_order_relaxed), blk, size, off);
}

bool all_zero(const uint8_t* blk, uint32_t size) {
    // Comparing the block with itself shifted by one byte proves each byte equal to the next, so a
    // zero first byte makes all of them zero.
    return blk[0] == 0 && std::memcmp(blk, blk + 1, size - 1) == 0;
}

}  // namespace

void set_blk_sum_seed(uint64_t db_ident) {
    // Folds both halves into 32 bits: 0x0000000100000002 gives 2 ^ 1 = 3. Equal halves give 0, the
    // plain CRC.
    seed.store(static_cast<uint32_t>(db_ident ^ (db_ident >> 32)), std::memory_order_relaxed);
}

uint32_t blk_sum_seed() { return seed.load(std::memory_order_relaxed); }

int blk_sum_offset(BlkSum kind, uint32_t) {
    switch (kind) {
    case BlkSum::page:
        return 16;
    case BlkSum::bitmap:
    case BlkSum::dir:
    case BlkSum::dir_grown:
        return 4;
    default:
        return -1;
    }
}

void blk_sum_set(uint8_t* blk, uint32_t size, BlkSum kind) {
    int off = blk_sum_offset(kind, size);
    if (off < 0) return;
    uint32_t c = sum_of(blk, size, static_cast<uint32_t>(off));
    std::memcpy(blk + off, &c, 4);
}

bool blk_sum_ok(const uint8_t* blk, uint32_t size, BlkSum kind) {
    int off = blk_sum_offset(kind, size);
    if (off < 0) return true;
    uint32_t stored;
    std::memcpy(&stored, blk + off, 4);
    const bool may_be_zero = kind == BlkSum::page || kind == BlkSum::dir_grown;
    // Testing stored == 0 first spares the scan of the whole block, since a nonzero sum already
    // rules out a block of zeros.
    return stored == sum_of(blk, size, static_cast<uint32_t>(off)) || (may_be_zero && stored == 0 && all_zero(blk, size));
}

}  // namespace zv::storage
