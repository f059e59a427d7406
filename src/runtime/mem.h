// Memory contexts. All memory of the server comes from a context: the
// process-wide g_mem (system heap plus a 1 MB emergency pool), LinkMem (every
// block from the parent, released together) and BinMem (blocks carved from
// fixed-size chunks through 127 size bins). Code allocates through the
// mc_* routines, which wrap each block in a 16-byte header (owner, size,
// guard) and a size trailer and turn a failed allocation into a raised
// memory error. Every block a context hands out is 16-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

struct MemCtx;

using MemAllocFn = void* (*)(MemCtx*, uint32_t size);
using MemReallocFn = void* (*)(MemCtx*, void* block, uint32_t size);
using MemFreeFn = void (*)(MemCtx*, void* block);
using MemResetFn = void (*)(MemCtx*);

// Common head of every context: its dispatch table, parent and counters.
struct MemCtx {
    MemAllocFn alloc;
    MemReallocFn realloc;
    MemFreeFn free;
    MemResetFn reset;
    MemResetFn clear;
    MemAllocFn raw_alloc;
    MemCtx* parent;
    uint64_t allocated;
    uint64_t freed;
};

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

struct BinMem {
    MemCtx head;
    pthread_mutex_t mutex;
    bool locked;
    uint32_t chunk_size;
    uint32_t top_bin;
    MemLink chunks;
    MemLink big_blocks;
    MemLink bins[BIN_COUNT];
};

extern MemCtx g_mem;
extern BinMem cata_mem;
extern BinMem tran_mem;

// How the process-wide context reaches the system heap. Tests replace these
// to simulate an exhausted heap; blocks are always released with free().
using SysMallocFn = void* (*)(size_t);
using SysReallocFn = void* (*)(void*, size_t);
extern SysMallocFn g_sys_malloc;
extern SysReallocFn g_sys_realloc;

// Held by the one thread in emergency mode until its request ends.
extern pthread_mutex_t ex_mutex;

// The system heap as parentless contexts reach it, with the size limit and
// the emergency pool; requester is the context that asks (in emergency mode
// the pool serves only the thread's own context, which holds the request's
// memory). Failures return null with the error recorded in the thread.
void* top_mem_alloc(MemCtx* requester, size_t size);
void* top_mem_realloc(MemCtx* requester, void* p, size_t size);
void top_mem_free(void* p);

// Header of a wrapped block; the caller's data follows, then a u32 trailer
// repeating size.
struct MemWrap {
    MemCtx* owner;
    uint32_t size;
    uint32_t guard;
};
constexpr uint32_t MEM_WRAP_EXTRA = sizeof(MemWrap) + sizeof(uint32_t);

// The wrapped-block routines. n below 4 counts as 4; failures raise.
void* mc_alloc(MemCtx* ctx, uint32_t n);
void* mc_alloc0(MemCtx* ctx, uint32_t n);
void* mc_realloc(MemCtx* ctx, void* p, uint32_t n);
void mc_free(MemCtx* ctx, void* p);
char* mc_strdup(MemCtx* ctx, const char* s);
// Frees a wrapped block through the context recorded in its header.
void mc_free_owned(void* p);

// Raises the recorded memory error (level 28 or 29); never returns.
[[noreturn]] void MemError();

// The calling thread's current context.
MemCtx* curr_mem();

void init_link_mem(LinkMem* m, bool locked, MemCtx* parent);
void init_bin_mem(BinMem* m, uint32_t chunk_size, bool locked, MemCtx* parent);
LinkMem* create_link_mem(MemCtx* parent, bool locked);
BinMem* create_bin_mem(MemCtx* parent, uint32_t chunk_size, bool locked);
// Clears a context made by create_* and frees its storage.
void destroy_mem(MemCtx* ctx);

// Start-up: emergency pool, cata_mem and tran_mem.
void init_mem_mgr();
// Ends the calling thread's emergency mode at the end of its request.
void stop_ex_mode();

inline MemCtx* as_ctx(LinkMem* m) { return &m->head; }
inline MemCtx* as_ctx(BinMem* m) { return &m->head; }
