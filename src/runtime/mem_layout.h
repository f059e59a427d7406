// Internal to the runtime: the layouts of the two context kinds and of a
// wrapped block, the system heap beneath parentless contexts and its test
// hooks. The memory files use them; the thread record includes this header
// only because it embeds the thread's own BinMem. Other code uses mem.h.
#pragma once

#include <pthread.h>

#include "runtime/mem.h"

namespace zv::runtime {

// Two links that start every list element of the contexts.
struct MemLink {
    MemLink* next;
    MemLink* prev;
};

// Circular doubly-linked lists of MemLink elements.
inline void mem_list_init(MemLink* head) { head->next = head->prev = head; }
inline bool mem_list_empty(const MemLink* head) { return head->next == head; }
inline void mem_list_push(MemLink* head, MemLink* e) {
    e->next = head->next;
    e->prev = head;
    head->next->prev = e;
    head->next = e;
}
inline void mem_list_unlink(MemLink* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
}

struct LinkMem {
    MemCtx head;
    pthread_mutex_t mutex;
    bool locked;
    MemLink blocks;
};

constexpr int BIN_COUNT = 127;

// The free lists of a context's blocks by size. filed marks each bin given
// a block since the bins were last emptied (a bin that empties again keeps
// its mark): a reset re-initialises only those, and a search for a larger
// block skips the others.
struct BinSet {
    MemLink list[BIN_COUNT];
    uint64_t filed[2];
};

struct BinMem {
    MemCtx head;
    pthread_mutex_t mutex;
    bool locked;
    uint32_t chunk_size;
    uint32_t top_bin;
    MemLink chunks;
    MemLink big_blocks;
    BinSet bins;
};

// Header of a wrapped block; the caller's data follows, then a u32 trailer
// repeating size.
struct MemWrap {
    MemCtx* owner;
    uint32_t size;
    uint32_t guard;
};
constexpr uint32_t MEM_WRAP_EXTRA = sizeof(MemWrap) + sizeof(uint32_t);

// How the process-wide context reaches the system heap. Tests replace these
// to simulate an exhausted heap; blocks are always released with free().
using SysMallocFn = void* (*)(size_t);
using SysReallocFn = void* (*)(void*, size_t);
extern SysMallocFn g_sys_malloc;
extern SysReallocFn g_sys_realloc;

// The system heap as parentless contexts reach it, with the size limit and
// the emergency pool; requester is the context that asks (in emergency mode
// the pool serves only the thread's own context, which holds the request's
// memory). Failures return null with the error recorded in the thread.
void* top_mem_alloc(MemCtx* requester, size_t size);
void* top_mem_realloc(MemCtx* requester, void* p, size_t size);
void top_mem_free(void* p);

// Spare chunks (mem_spare.cpp): chunks that bin contexts on the system heap
// give back, kept for reuse up to g_spare_chunk_limit bytes (0 keeps none).
extern std::atomic<uint64_t> g_spare_chunk_limit;
// A kept chunk of exactly size bytes, now the caller's; null when none.
void* spare_chunk_take(uint64_t size);
// Keeps chunk (size bytes, from top_mem_alloc) for reuse; false, with the
// chunk still the caller's, when the bound or the size lists are full.
bool spare_chunk_keep(void* chunk, uint64_t size);

// The text of an address as the damaged-block message shows it: all of it,
// in hexadecimal.
struct AddrText {
    char s[24];
};
AddrText addr_text(const void* p);

}  // namespace zv::runtime
