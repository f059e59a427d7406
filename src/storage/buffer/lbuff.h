// The swap buffer pool: caches the blocks of temporary files in frames of
// 256 KB, whatever data_block_size is. It works like the shared pool
// (buff.h: the same Buffer header, lock modes, waiting, held-resource
// stack entries and write-back) with one group under one mutex, an LRU
// queue in place of the age buckets and no first-dirty list. A swap block
// covers 256 KB / data_block_size consecutive blocks of a temporary-file
// store and is numbered by the first of them. Its content never has to
// survive a restart: nothing of it is logged or flushed at a checkpoint,
// and its buffers carry redo_pos 1 so that writing them never waits for the
// log. The 256 KB of a swap block are all the temporary file's bytes, so
// its checksum (a CRC-32C of the block) is kept in memory beside the pool:
// set as the block is written, checked when it is read back.
//
// Thread safety as in buff.h.
#pragma once

#include <cstdint>

#include "storage/ns.h"

namespace zv::runtime { struct Thd; }

namespace zv::storage {

struct Buffer;
struct Tablespace;

constexpr int32_t LBLK_SIZE = 262144;

// Builds the pool at start-up (after the shared pool): mb x 4 frames and
// mb x 128 hash chains.
void init_lbuff_mgr(uint32_t mb);

// As lock_space_buff, without the raw argument (swap blocks are never
// deciphered); fresh zeroes the 256 KB frame.
Buffer* lock_space_lbuff(Tablespace* space, uint32_t blk, int mode, bool fresh = false);
// As unlock_buff; a null buffer is ignored. The buffer goes to the head of
// the LRU queue when nobody holds or waits for it.
void unlock_lbuff(Buffer* b, int keep);
// As nochk_unlock_buff; the retention class is not used.
void nochk_unlock_lbuff(Buffer* b, int keep);
// As chg_buff_lock.
int chg_lbuff_lock(Buffer* b, int mode);
// Discards, unwritten, the swap blocks of a temporary-file store of count
// data blocks from block first on: count x data_block_size / 256 KB of
// them.
void yield_store_lbuffs(Tablespace* space, uint32_t first, uint32_t count);

// The checksum of a swap block: note_lblk_sum records that of b's frame as
// the writer writes it (b held for the write, so the frame stays as it
// is); lblk_sum_ok tells whether the frame just read matches the last one
// recorded for its block (a block never written in this run has none and
// passes). yield_store_lbuffs forgets those of the blocks it discards.
// Thread-safe.
void note_lblk_sum(const Buffer* b);
bool lblk_sum_ok(const Buffer* b);

// The maintainer thread's body: keeps a tenth of the frames free by
// evicting from the tail of the LRU queue, and queues every dirty buffer
// nobody holds X for writing at once. stop_lbuff_thds stops it (shut-down
// does not: its blocks need not reach the disk).
void lbuff_maint_daem(Thd* thd);
void stop_lbuff_thds();

// Counters of the pool: frames, free frames, dirty buffers, buffers in the
// LRU queue.
void get_lbuffer_info(int& frames, int& free_frames, int& dirty, int& queued);

}  // namespace zv::storage
