// The shared buffer pool: the only way the storage layers read or change a
// block of a tablespace. A caller locks one block in shared (S) or exclusive
// (X) mode; the pool finds the cached copy or reads it, waits while another
// thread holds a conflicting lock, and records the lock on the calling
// thread's held-resource stack, so that an error unwinding to an error frame
// releases it. An X lock marks the buffer dirty; the write-back machinery
// (buff_wb.h) writes it later, after the log is on disk up to the buffer's
// last logged change. Cached buffers wait in 32 age buckets, chosen by the
// retention class given at unlock; the memory maintainer evicts from the
// oldest bucket, and gives a buffer locked since it was filed a new place
// by its class instead (so a lock need not move it between buckets).
//
// The pool is cut into groups, each with its own mutex: block b of any
// tablespace lives in group b mod groups, so neighbouring blocks of one
// store fall into different groups. An S lock of a cached block that nobody
// holds X, and the release of a lock nobody waits for, change only the
// buffer's lock word: they take no mutex, so readers on many threads do not
// meet. The swap pool (lbuff.h) is the same machinery with one group, 256 KB
// frames and an LRU queue.
//
// Thread safety: every function may be called by any thread that has a
// thread record (curr_thd()); a lock belongs to the thread that took it and
// is released by that thread (or by its error unwinding). No caller holds a
// group mutex: they are internal. A caller may hold several buffer locks;
// the order in which it takes them is the caller's business (the storage
// layers document theirs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/ns.h"

namespace zv::runtime { struct Thd; }

namespace zv::storage {

struct Tablespace;
struct BuffPool;

// Lock modes (the LockType values S and X).
constexpr int BUF_LOCK_S = 1;
constexpr int BUF_LOCK_X = 2;

// Retention classes given at unlock: 0 keeps a buffer longest (directory
// blocks, freshly formatted blocks), 1-2 row and index blocks, 3 shortest
// (large-object blocks, blocks loaded ahead of a scan).
constexpr int KEEP_LONGEST = 0;
constexpr int KEEP_SHORTEST = 3;

// Bits of Buffer::flags.
constexpr uint8_t BUF_HASHED = 0x04;   // in a hash chain
constexpr uint8_t BUF_AGED = 0x08;     // in an age bucket (swap pool: its LRU queue)
constexpr uint8_t BUF_DIRTY = 0x10;    // changed since last written
constexpr uint8_t BUF_WB_FREE = 0x20;  // being written; freed when the write ends
constexpr uint8_t BUF_WB_KEEP = 0x40;  // being written; stays cached

// The lock word Buffer::pin, read and changed only atomically: the number
// of holders (S holders, or 1 for the X holder; a write in progress counts
// as one S holder) and these bits.
constexpr uint32_t PIN_HOLDS = 0xFFFF;
constexpr uint32_t PIN_X = 1u << 16;        // held X
constexpr uint32_t PIN_WAITERS = 1u << 17;  // threads wait: the last holder hands over
constexpr uint32_t PIN_CLAIMED = 1u << 18;  // free, or being freed: nobody may pin it

// The header of one cached block, shared with the swap pool. The lock word
// is atomic; the identity (space, blk_no) and the hash links change only
// under the mutex of the buffer's group and are read atomically by lookups
// that do not take it; the other fields are guarded by that mutex, except
// what the holder of the lock may touch: the frame (S: read; X: read and
// write), and for an X holder redo_pos and cipher_id.
//
// What a cached S lock and its release read and write comes first and
// fills one cache line, and headers start on a line: a lock taken on
// another core costs one line moving between the cores, not three.
struct alignas(64) Buffer {
    uint32_t pin;         // the lock word (PIN_*)
    uint32_t blk_no;      // block number in the tablespace; 0xFFFFFFFF is never read
    Tablespace* space;
    Buffer* hash_next;    // hash chain; also links free headers
    uint8_t* frame;       // the block image, size bytes
    BuffPool* pool;
    int64_t access_time;  // sys_mclock at the last lock or unlock
    int32_t size;         // frame size
    uint8_t flags;
    uint8_t keep_level;   // retention class 0-3 given at the last unlock
    uint8_t bucket;       // the age bucket it is in, while BUF_AGED
    uint8_t referenced;   // locked since it was last filed in its bucket
    Buffer* hash_prev;
    Buffer* age_next;  // age bucket (swap pool: LRU queue)
    Buffer* age_prev;
    Buffer* dirty_prev;  // dirty list, or the write-back queues while queued
    Buffer* dirty_next;
    Buffer* fdirty_prev;  // first-dirty list (shared pool only)
    Buffer* fdirty_next;
    Thd* waiters;  // FIFO of threads waiting for a lock on this buffer
    Thd* last_waiter;
    // Log position of the last logged change: the caller stores it (holding
    // X) after logging the change. 0 = nothing logged; swap buffers carry 1.
    uint64_t redo_pos;
    // End position of the last full image of the block logged since it was
    // read (0 none): the log keeps it under the X lock (xlog_image.h).
    uint64_t image_end;
    int64_t dirty_time;   // sys_mclock when it last became dirty, or when its last write ended
    uint32_t cipher_id;   // page key to apply when written (0: clear); every X lock resets it
};
static_assert(offsetof(Buffer, referenced) < 64, "the fields of a cached S lock share one line");

// The lock word of a buffer, for callers that must know how it is held.
inline uint32_t buff_pin(const Buffer* b) { return __atomic_load_n(&b->pin, __ATOMIC_ACQUIRE); }

// Builds the pool at start-up: mb megabytes of frames of data_block_size
// bytes cut into groups (2-64) and mb x 128 hash chains shared out among
// them. Runs before any other thread uses the pool.
void init_buff_mgr(uint32_t mb, int groups);

// Locks block blk of space in mode (BUF_LOCK_S or BUF_LOCK_X) and pushes
// the lock on the calling thread's held-resource stack. raw: do not
// decipher the block after reading it. fresh: the block is being created:
// it is taken X whatever mode says, without reading, and its frame zeroed.
// Returns null when the block lies outside the tablespace's files.
// Raises ERR_READ_BLK or ERR_BLK_CHECKSUM (the block could not be read) and
// a level-29 error when the held-resource stack is full; nothing is held
// then.
Buffer* lock_space_buff(Tablespace* space, uint32_t blk, int mode, bool raw = false, bool fresh = false);

// Releases one lock the calling thread holds on the buffer and its stack
// entry; the buffer goes to the age bucket of keep (0-3) when nobody else
// holds or waits for it. A buffer the thread does not hold is reported in
// TRACE.LOG ("UNLK_BUF_ERR") and left as it is.
void unlock_buff(Buffer* b, int keep);
// Releases one lock without touching the stack (the error unwinding, and
// buffers the pool locked itself); the retention class only decreases.
void nochk_unlock_buff(Buffer* b, int keep);
// Changes a held lock: S to X (upgrade) or X to S (downgrade). Returns 1
// when the upgrade had to wait for other S holders: the block may have
// changed meanwhile. Any other combination changes nothing and returns 0.
int chg_buff_lock(Buffer* b, int mode);

// The blocks of one store: count blocks of space from block first on.
// yield: discards every cached block without writing it (a dropped
// temporary store); threads still waiting for one get null. flush: queues
// every dirty cached block for writing and does not wait for the writes.
void yield_store_buffs(Tablespace* space, uint32_t first, uint32_t count);
void flush_store_buffs(Tablespace* space, uint32_t first, uint32_t count);
// Reads a store's blocks into the pool ahead of a sequential scan, 1 MB at
// a time, from its first block up to the end of the megabyte that holds its
// append block hot (a block number within the store; -1: nothing), never
// beyond its count blocks. Cached blocks are only made younger. The blocks
// enter with retention class 3. Raises like lock_space_buff.
void load_store_buffs(Tablespace* space, uint32_t first, uint32_t count, int32_t hot);

// Reads the missing blocks among blks (n of them, ascending, of space) into
// the pool ahead of a fetch that locks each of them: missing blocks at most
// gap apart share one read of at most a megabyte (the blocks between them
// are read and not kept; a cached block between ends the read), so a fetch
// of many rows of one store reads its blocks in few reads. Cached blocks are left as they are; loaded ones
// enter with retention class 3. A block that fails its checksum or holds
// only zeros is left uncached, for the lock that reads it to judge. Raises
// ERR_READ_BLK when the file cannot be read.
void load_space_blks(Tablespace* space, const uint32_t* blks, size_t n, uint32_t gap);

// Sums over the groups: frames, free frames, dirty buffers, buffers in
// age buckets.
void get_buffer_info(int& frames, int& free_frames, int& dirty, int& aged);
// Lock requests served so far.
uint64_t get_buff_rn();

}  // namespace zv::storage
