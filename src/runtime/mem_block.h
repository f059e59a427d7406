// Internal to the memory-context files: the block format shared by the
// chunks of a BinMem and the emergency pool, and the bin routines that carve,
// merge and file those blocks.
//
// A block starts with two u32 words, the size of the block before it in the
// chunk and its own size with three flags, followed by the caller's bytes.
// Block sizes are multiples of 16 and blocks start 8 bytes past a 16-byte
// boundary, so the caller's bytes are 16-byte aligned. A free block links
// itself into a bin through its first 16 data bytes. Bin 0 holds the last
// remainder: the rest of the most recent split of a large block.
#pragma once

#include <cstdint>

#include "runtime/mem_layout.h"

namespace zv::runtime {

struct MemBlk {
    uint32_t prev_size;   // 1 marks a big block, which no chunk block can hold
    uint32_t size_flags;
};

constexpr uint32_t BLK_PREV = 1;   // a block precedes it in the chunk
constexpr uint32_t BLK_NEXT = 2;   // a block follows it
constexpr uint32_t BLK_USED = 4;
constexpr uint32_t BLK_FLAGS = 7;
constexpr uint32_t BLK_HEAD = sizeof(MemBlk);
constexpr uint32_t BLK_MIN = 32;   // head plus the two bin links, rounded to 16
constexpr uint32_t BLK_BIG_MARK = 1;
// Bytes in front of the first block of a chunk or of a big block: the two
// list links and 8 bytes that put the block 8 past a 16-byte boundary.
constexpr uint32_t CHUNK_HEAD = 24;
// Requests up to this block size are served whole from an exact-size bin.
constexpr uint32_t BLK_SMALL_MAX = 480;

inline uint32_t blk_size(const MemBlk* b) { return b->size_flags & ~BLK_FLAGS; }
inline bool blk_used(const MemBlk* b) { return (b->size_flags & BLK_USED) != 0; }
inline MemBlk* blk_next(MemBlk* b) { return reinterpret_cast<MemBlk*>(reinterpret_cast<char*>(b) + blk_size(b)); }
inline MemBlk* blk_prev(MemBlk* b) { return reinterpret_cast<MemBlk*>(reinterpret_cast<char*>(b) - b->prev_size); }
inline void* blk_data(MemBlk* b) { return reinterpret_cast<char*>(b) + BLK_HEAD; }
inline MemBlk* blk_of(void* data) { return reinterpret_cast<MemBlk*>(static_cast<char*>(data) - BLK_HEAD); }
inline MemLink* blk_link(MemBlk* b) { return reinterpret_cast<MemLink*>(blk_data(b)); }
inline MemBlk* blk_of_link(MemLink* l) { return blk_of(l); }

// The block size that holds n caller bytes, or 0 when it would not fit in
// 32 bits.
inline uint32_t blk_size_for(uint64_t n) {
    uint64_t s = (n + BLK_HEAD + 15) & ~uint64_t{15};
    if (s < BLK_MIN) s = BLK_MIN;
    return s > 0xFFFFFFF0u ? 0 : static_cast<uint32_t>(s);
}

// The bin of a free block of size s.
uint32_t bin_index(uint32_t s);

// Makes every bin of set empty and unmarked.
void bins_init(BinSet* set);
// Empties the bins of set that were filed since they were last emptied.
void bins_empty(BinSet* set);
// Takes a free block of at least s bytes from the bins (searching up to bin
// top), split so that at most a too-small rest stays with it, marked in use.
// Null when no bin holds one.
MemBlk* bins_take(BinSet* set, uint32_t top, uint32_t s);
// Makes b (free, unlinked, with its flags) one block in use of exactly s
// bytes when the rest is large enough to stand alone; the rest goes free to
// bin 0 (to_rem) or to the bin of its size.
void blk_split(BinSet* set, MemBlk* b, uint32_t s, bool to_rem);
// Gives back a block in use: merges it with its free neighbours and marks it
// free, without filing it. was_rem tells whether it absorbed the last
// remainder. Returns the merged block.
MemBlk* blk_release(BinSet* set, MemBlk* b, bool* was_rem);
// Files a free block in bin 0 (rem) or in the bin of its size.
void bin_put(BinSet* set, MemBlk* b, bool rem);
// Shrinks block b in use to s bytes when at least BLK_MIN bytes fall free;
// the tail is merged with a free block after it and filed.
void blk_shrink(BinSet* set, MemBlk* b, uint32_t s);
// Grows block b in use into the free block after it when the two hold s
// bytes; false when they do not.
bool blk_grow_forward(BinSet* set, MemBlk* b, uint32_t s);
// Grows block b in use into the free block before it when the two hold s
// bytes, moving the data down; returns the new block or null.
MemBlk* blk_grow_backward(BinSet* set, MemBlk* b, uint32_t s);

// Held by the one thread in emergency mode until its request ends.
extern pthread_mutex_t ex_mutex;

// The emergency pool (one 1 MB arena with its own bins). Only the thread in
// emergency mode, which holds ex_mutex, calls these.
bool in_ex_pool(const void* p);
void* ex_mem_alloc(uint64_t size);
void* ex_mem_realloc(void* p, uint64_t size);
void ex_mem_free(void* p);
// Resets the pool to one free block.
void ex_mem_reset();
// The calling thread is in emergency mode.
bool in_ex_mode();
// Forgets every chunk, big block and free block of m that lies in the pool:
// the pool is reset when the request that took them ends.
void drop_pool_memory(BinMem* m);

}  // namespace zv::runtime
