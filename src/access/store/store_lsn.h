// The change counter of a store (its record's LSN) as the owners of its
// blocks advance it and their replay follows it, and the transaction locks
// they take on a store for a scope.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <vector>

#include "access/store/store.h"
#include "storage/buffer/buff_guard.h"
#include "txn/lock/lock.h"

namespace zv::access {

// The operation mutex of a store (one of 32, by store number). It keeps
// the writers of a cached record's counts and other fields apart, and
// keeps them out of its write-back; bump_store_lsn does not take it.
pthread_mutex_t* store_op_mutex(uint32_t store_no);
// Sets the append block (hot) or the root block of a cached record, under
// its operation mutex: a checkpoint's write-back copies the record
// meanwhile. The caller saves the record afterwards (save_store_ctl).
void set_store_hot(Store* s, int blk);
void set_store_root(Store* s, int blk);
// Adds one to the store's change counter, sets its changed flag and
// returns the new value, without the operation mutex: the counter moves by
// an atomic add and the flag is set after it, while a write-back
// (saved_store_copy) clears the flag before it reads the counter, so a
// change a write-back's copy missed leaves the flag set. Asks for a
// checkpoint (request_ckpt) once the changes since the roll-forward's
// possible start use a quarter of the window in which replay tells a
// block's stamp from a record's sequence.
uint32_t bump_store_lsn(Store* s);
// The record s as its write-back stores it, with the changed flag cleared
// in s and in the copy; the caller holds the store's operation mutex.
Store saved_store_copy(Store* s);
// A copy of the record s; the caller holds the store's operation mutex.
Store store_copy(const Store* s);
// A checkpoint begins (save_store_ctls): the window is counted from here
// once the next checkpoint begins.
void note_ckpt_start();
// Replay: the counter follows the log forward, applied or not, so that a
// change made after the restart is newer than every block written before it.
void follow_store_lsn(Store* s, uint32_t seq);

// The store and block a replayed record names, the block locked X. live
// is false when the record has nothing to do (the store is free or
// dropped); ok is 0 when the store, its tablespace or the block is missing.
struct ReplayBlock {
    Store* s = nullptr;
    BuffGuard g;
    int ok = 1;
    bool live = false;
    // fresh: the record rebuilds the whole block, which is not read.
    ReplayBlock(uint32_t store_no, uint32_t blk, bool fresh = false);
    uint8_t* page() { return g.page(); }
    // Whether the record of sequence seq is still to be applied; the
    // store's counter follows the log either way.
    bool newer(uint32_t seq);
    void done(uint32_t seq);
};

// Replay sets the root block of the cached record alone, marked changed:
// nothing may be logged while the log is replayed, and the checkpoint that
// ends the start-up writes the record back.
void set_replayed_root(Store* s, int blk);
// A let's log record of type and change number c: len bytes, zeros after
// the header but for store at offset 8.
std::vector<uint8_t> new_store_rec(uint8_t type, uint32_t c, uint32_t len, uint32_t store);
// Replays a let's first-leaf record (8 u32 store, 12 u32 block; 16 bytes):
// the block, formatted by format as a page of kind, becomes the root.
int redo_first_leaf(const uint8_t* rec, uint32_t len, void (*format)(uint8_t* page, uint16_t kind), uint16_t kind);

constexpr uint64_t store_lock_id(uint32_t store_no) { return make_lock_id(LCLS_STORE, store_no); }

// Holds a transaction lock for a scope, released also when an error
// unwinds through it. With a timeout the lock may not be granted: mode is
// then LOCK_NONE. keep_held: a hold the transaction had before stays.
// A new hold lasts the scope alone, so it takes no held-lock slot
// (lock_scoped); brief: nor is one asked, as the transaction never holds
// the id before (lock_brief).
struct TransLockGuard {
    uint64_t id;
    LockType mode;
    TransLockGuard(uint64_t lock_id, LockType m, int32_t timeout_ms = -1, bool keep_held = false,
                   bool brief = false)
        : id(lock_id), mode(m) {
        const int32_t r = brief ? lock_brief(id, mode, timeout_ms) : lock_scoped(id, mode, timeout_ms);
        // 1 and -1 (~0): granted with nothing held before.
        if (r == 0 || (keep_held && r != 1 && r != -1)) mode = LOCK_NONE;
    }
    ~TransLockGuard() { release(); }
    TransLockGuard(const TransLockGuard&) = delete;
    TransLockGuard& operator=(const TransLockGuard&) = delete;
    void release() {
        if (mode != LOCK_NONE) unlock(id, mode);
        mode = LOCK_NONE;
    }
};

}  // namespace zv::access
