// Internal to the store directory code: reading and writing one record in
// a directory block the caller holds, changing one record in place (the
// replays), and the counts the drop code keeps.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <set>
#include <span>
#include <vector>

#include "access/store/store.h"
#include "access/store/store_lsn.h"
#include "runtime/guard.h"
#include "storage/buffer/buff_guard.h"
#include "storage/space/space.h"
#include "storage/space/space_fmt.h"

namespace zv::runtime { struct DBC; }

namespace zv::access {

// Byte offset of a record's NEXT_NO field.
constexpr uint32_t STO_NEXT_OFF = 8;

inline void read_dir_rec(const Buffer* b, uint32_t store_no, Store* out) {
    std::memcpy(static_cast<void*>(out), b->frame + store_rec_off(store_no), sizeof(Store));
}
inline void write_dir_rec(Buffer* b, const Store* s) {
    std::memcpy(b->frame + store_rec_off(s->store_no), s, sizeof(Store));
}
inline uint32_t dir_next(const Buffer* b, uint32_t store_no) {
    uint32_t v;
    std::memcpy(&v, b->frame + store_rec_off(store_no) + STO_NEXT_OFF, 4);
    return v;
}
inline void set_dir_next(Buffer* b, uint32_t store_no, uint32_t next) {
    std::memcpy(b->frame + store_rec_off(store_no) + STO_NEXT_OFF, &next, 4);
}
// Stamps a block (held X) with the position of a logged change of it, so
// that it is written only once the log holds the change.
inline void stamp_buff(Buffer* b, uint64_t pos) {
    if (pos > b->redo_pos) b->redo_pos = pos;
}

// The directory blocks holding some records, each held X once: block 0
// (which holds the chain heads), held by the caller, then the others in
// ascending order, so that changes touching several blocks never wait on
// each other in a cycle. A change holds all of them before it is logged
// over them (reg_buffs_redo): the log then holds an image of each block
// before its first change after a checkpoint.
struct DirBlks {
    static constexpr int MAX = 3;
    BuffGuard own[MAX];
    Buffer* buf[MAX] = {};
    uint32_t blk[MAX] = {};
    int n = 0;

    // b0: block 0 held X by the caller, or null when no record lies there.
    // A block outside the directory (a damaged link) is not held.
    DirBlks(Buffer* b0, std::initializer_list<uint32_t> recs);
    // The block holding record no; null when it is not among them or lies
    // outside the directory.
    Buffer* of(uint32_t no) const;
    // The blocks held, block 0 first.
    std::span<Buffer* const> bufs() const { return {buf, static_cast<size_t>(n)}; }
};

// The log room (XlogRoom) a change of the directory takes before it locks
// its first block, for at most blocks blocks it changes and logs
// (directory, unit bitmap and first store blocks), each with its image and
// a record. A checkpoint locks directory blocks to copy the changed records
// and flushes every dirty block, so a change that waited for log room while
// holding one would wait for the very checkpoint that frees the room.
uint64_t dir_change_room(uint32_t blocks);

// Writes the record into its directory block, which blk then holds X, and
// clears its changed flag; returns the block's buffer.
Buffer* put_store_rec(BuffGuard& blk, Store* store);
// Resets a record as zeroing a store does (the repaired flag is the
// caller's).
void reset_zeroed_store(Store* s);

// The cached record of store_no when it is cached (no directory read).
Store* cached_store(uint32_t store_no);

// Applies change to the cached record of no, when it is cached, in place
// under its operation mutex (see change_dir_links).
template <class Change>
void change_cached_links(uint32_t no, Change&& change) {
    Store* c = cached_store(no);
    if (!c) return;
    MutexGuard op(store_op_mutex(no));
    change(*c);
}

// Applies change to the directory record no (in its block, held X) and
// refreshes the cache with the result. false when the block is missing or
// the record is not the store's.
template <class Change>
bool change_dir_rec(uint32_t no, Change&& change) {
    if (!sys_space) return false;
    BuffGuard blk(sys_space, store_rec_blk(no), BUF_LOCK_X);
    if (!blk.b) return false;
    Store s;
    read_dir_rec(blk.b, no, &s);
    if (s.store_no != no) return false;
    change(s);
    write_dir_rec(blk.b, &s);
    cache_refresh_store(&s);
    return true;
}

// change_dir_rec for a change of links or of the insertion block: the
// cached record is changed in place (under the store's operation mutex),
// not copied over from the directory, whose change counter, counts and
// flags may be older than the cache's (they reach it at the next write-
// back). A counter that went back would number later changes below stamps
// their blocks already carry, and a replay would skip those changes.
template <class Change>
bool change_dir_links(uint32_t no, Change&& change) {
    if (!sys_space) return false;
    BuffGuard blk(sys_space, store_rec_blk(no), BUF_LOCK_X);
    if (!blk.b) return false;
    Store s;
    read_dir_rec(blk.b, no, &s);
    if (s.store_no != no) return false;
    change(s);
    write_dir_rec(blk.b, &s);
    change_cached_links(no, change);
    return true;
}

// Copies of the cached records of stores in use, in ascending store
// number (each cache page copied under the cache's mutex).
std::vector<Store> cached_stores();

// The stores the running recovery marked repaired (note_store_repaired),
// handed over and forgotten.
std::set<uint32_t> take_repaired_stores();

// Start-up: no store queued or dropped in this run yet.
void init_store_drop();

// Zeroes the cache slot of a store (dropped or freed): pointers handed out
// read zeros, and the next look-up reads the directory.
void cache_clear_store(uint32_t store_no);

// A record leaving for the dropped chain, whose head was old_head: unlinked
// from its own chain and queue, state 3, no type, not repaired.
void mark_dropped(Store* s, uint32_t old_head);
// A freed record: all zero but its number and its link to old_free_head.
void mark_freed(Store* s, uint32_t old_free_head);
// A record entering the delayed-drop queue at its tail.
void mark_delayed(Store* s);
// Gives a freed store's units back to its data or temporary space (units
// already free stay free). true when done or when the space is not open;
// false, changing nothing, for a run no store can have. log: the run-time
// log of the bitmap change (space_bmp_log); null at replay.
bool give_store_units(uint32_t space_id, uint32_t unit, uint32_t units, const BmpLog* log);

// The temporary space of temporary tables (store_temp.cpp): a store of
// type 1 or 3 is charged, before it is made, to the session the calling
// thread serves (ERR_TEMP_SPACE_LIMIT past its limit), and given back when
// it is dropped, also by a thread of another session. charge_table_store
// returns the session charged (null: none, or another type);
// keep_table_store remembers it for the made store, and
// refund_table_store gives back what was charged for a store (nothing for
// one that was not).
const DBC* charge_table_store(int type, int64_t size);
void keep_table_store(uint32_t store_no, const DBC* owner, int64_t size);
void refund_table_store(uint32_t store_no);

}  // namespace zv::access
