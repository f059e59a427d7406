// Direct block access of the tablespace code.
#include "storage/space/space_blk.h"

#include <cstring>

#include "runtime/error.h"
#include "storage/page/blk.h"
#include "storage/page/blk_sum.h"

namespace zv::storage {

namespace {

constexpr uint32_t RUN_BATCH = 128;  // blocks per write while formatting

}  // namespace

// With fresh set nothing is read, so a caller can also pass it to do its own read_sound() and
// handle a bad checksum itself.
SpaceBlk::SpaceBlk(const Tablespace* s, uint32_t b, bool fresh) : space(s), blk(b), buf(blk_size(), 0) {
    if (!fresh) read();
}

void SpaceBlk::read() {
    if (!read_blk(space, blk, buf.data(), blk_size())) rk_throw(LV_ERROR, ERR_EXTEND_FILE);
}

void SpaceBlk::save() { write_blk(space, blk, buf.data(), blk_size()); }

// A failed read still raises; only a checksum mismatch returns false, with the damaged bytes left
// in buf.
bool SpaceBlk::read_sound() {
    if (!read_blk(space, blk, buf.data(), blk_size(), BlkIo::raw)) rk_throw(LV_ERROR, ERR_EXTEND_FILE);
    return blk_sum_ok(buf.data(), blk_size(), space_blk_sum(space, blk));
}

BlkRun::BlkRun(const Tablespace* s, uint32_t b) : space(s), first(b), count(0), buf(size_t{RUN_BATCH} * blk_size()) {}

// The 129th call writes the first 128 blocks and reuses slot 0, hence the zeroing; fill each block
// before calling again.
uint8_t* BlkRun::next() {
    if (count == RUN_BATCH) finish();
    uint8_t* p = buf.data() + static_cast<size_t>(count++) * blk_size();
    std::memset(p, 0, blk_size());
    return p;
}

// Must follow the last next(), as no destructor writes a partial batch.
void BlkRun::finish() {
    if (count == 0) return;
    write_blk(space, first, buf.data(), count * blk_size());
    first += count;
    count = 0;
}

}  // namespace zv::storage
