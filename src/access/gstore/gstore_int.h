// Internal to the global store code: the directory of a group (its master
// space) and its blocks, the directory's change counter and free-list head
// in block 0, reading and writing one record of a block the caller holds,
// and the global store lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "access/gstore/gstore.h"
#include "access/store/store_lsn.h"
#include "storage/buffer/buff.h"
#include "txn/lock/lock.h"

namespace zv::storage { struct Tablespace; }

namespace zv::access {

// Byte offsets in block 0 of a directory: the change counter, and the
// header record's NEXT_NO (the first free record).
constexpr uint32_t GDIR_COUNTER_OFF = 0;
constexpr uint32_t GDIR_FREE_OFF = 8 + 8;

// The master space of a group held by this node, or null.
Tablespace* gsto_space(uint32_t group);
// Records a directory of that space holds (its blocks × records a block).
uint64_t gsto_space_recs(const Tablespace* space);

inline uint32_t gbuf_get32(const Buffer* b, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, b->frame + off, 4);
    return v;
}
inline void gbuf_put32(Buffer* b, uint32_t off, uint32_t v) { std::memcpy(b->frame + off, &v, 4); }

inline void read_grec(const Buffer* b, uint32_t index, GStore* out) {
    std::memcpy(static_cast<void*>(out), b->frame + gsto_rec_off(index), sizeof(GStore));
}
inline void write_grec(Buffer* b, const GStore& rec) {
    std::memcpy(b->frame + gsto_rec_off(gsto_index(rec.gsto_no)), &rec, sizeof(GStore));
}
// Bumps the directory counter in block 0 (held X); the new value.
inline uint32_t bump_gdir_counter(Buffer* b0) {
    const uint32_t v = gbuf_get32(b0, GDIR_COUNTER_OFF) + 1;
    gbuf_put32(b0, GDIR_COUNTER_OFF, v);
    return v;
}

// The global store lock of g (gstore_lock_id) held by the calling thread's
// transaction for the scope, waited for without limit: exclusive, it
// serialises the changes of one chain (appends, drops); intent-exclusive,
// it lets the copies of one image ship in parallel while no chain change
// runs. A hold the transaction had before stays with it. The thread must be
// attached to a transaction.
struct GStoreLock : TransLockGuard {
    explicit GStoreLock(uint32_t gsto_no, LockType m = LOCK_X) : TransLockGuard(gstore_lock_id(gsto_no), m, -1, true) {}
};

// The process-wide generator the copy placement draws from.
void seed_gsto_random(uint32_t seed);
// Calls fn on every present cached record, in place, without the partition
// mutexes: for the start-up, which runs alone.
void for_each_cached_gstore(void (*fn)(GStore& rec, void* arg), void* arg);
// Appends group's cached records (GSTO_NO not 0; with copies_only, with
// at least one copy) to out in number order, under the partition's mutex.
void cached_gstores(uint32_t group, bool copies_only, std::vector<GStore>& out);
// Moves after every change of a cached record: what was derived from
// cached reads alone still holds while it has not moved.
uint64_t gsto_cache_gen();
// Reads index r of a held directory: false when its block lies beyond the
// space. The caller holds nothing.
bool read_gdir_rec(Tablespace* space, uint32_t index, GStore* out);

// Pause between re-reads of a record that is absent or has no live primary.
extern uint32_t gsto_retry_ms;

// The directory blocks one change holds X, each locked once: block 0 is
// locked first, the others as the change reaches them. Released together
// at the end of the scope.
struct GDirBlocks {
    Tablespace* space;
    struct Held {
        uint32_t blk;
        Buffer* b;
    };
    Held held[4] = {};
    Buffer* bufs[4] = {};
    int count = 0;
    int keep;

    explicit GDirBlocks(Tablespace* s, int keep_class = 0);
    ~GDirBlocks();
    GDirBlocks(const GDirBlocks&) = delete;
    GDirBlocks& operator=(const GDirBlocks&) = delete;

    // Block 0, and the block of record index r; null when beyond the space.
    Buffer* blk0() { return blk(0); }
    Buffer* of_index(uint32_t r) { return blk(gsto_rec_blk(r)); }
    Buffer* blk(uint32_t no);
    // The held blocks, for the log record of the change.
    std::span<Buffer* const> buffers() const { return {bufs, static_cast<size_t>(count)}; }
};

}  // namespace zv::access
