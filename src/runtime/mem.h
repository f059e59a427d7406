// Memory contexts: the interface. All memory of the server comes from a
// context: the process-wide g_mem (system heap plus a 1 MB emergency pool),
// LinkMem (every block from the parent, released together) and BinMem
// (blocks carved from fixed-size chunks). Code allocates through the mc_*
// routines, which turn a failed allocation into a raised memory error; every
// block they hand out is 16-byte aligned. A block belongs to its context: it
// is released with the context (reset or clear), or one by one with mc_free.
//
// Unlocked contexts belong to one thread at a time; the locked forms
// (locked = true) may be shared, and take their own mutex around alloc,
// realloc and free. reset and clear are never thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/ns.h"

namespace zv::runtime {

struct MemCtx;
// The two context kinds; their layouts are internal to the memory files.
struct LinkMem;
struct BinMem;

using MemAllocFn = void* (*)(MemCtx*, uint32_t size);
using MemReallocFn = void* (*)(MemCtx*, void* block, uint32_t size);
using MemFreeFn = void (*)(MemCtx*, void* block);
using MemResetFn = void (*)(MemCtx*);

// Common head of every context: its dispatch table, parent and counters.
// reset releases every block and keeps the context usable; clear releases
// every block and the context's own resources (it is not used again). A
// context made on a parent other than g_mem is linked under it while it
// lives, so that a tree of contexts can be shown with its statistics; a
// reset or clear of the parent releases its children with it.
struct MemCtx {
    MemAllocFn alloc;
    MemReallocFn realloc;
    MemFreeFn free;
    MemResetFn reset;
    MemResetFn clear;
    MemAllocFn raw_alloc;
    MemCtx* parent;
    uint64_t allocated;  // bytes asked of mc_* over the context's life
    uint64_t freed;      // bytes given back through mc_free and mc_realloc
    const char* name;    // shown in statistics; the kind's name unless set
    MemCtx* first_child;
    MemCtx* next_sibling;
    MemCtx* prev_sibling;
    MemCtx* tree_parent;  // whose child list holds this context, or null
    uint64_t blocks;      // blocks handed out by mc_* and not given back
    uint64_t bytes;       // their bytes
    uint64_t peak;        // the most bytes out at once
};

extern MemCtx g_mem;
// The shared pools of long-lived objects and of transactions (locked).
extern BinMem cata_mem;
extern BinMem tran_mem;

// Largest single allocation of the process-wide context, in megabytes: the
// setting max_malloc_once, which the server copies here at start-up and at
// every change.
extern std::atomic<int32_t> g_max_malloc_once_mb;

// The wrapped-block routines. n below 4 counts as 4; failures raise. The
// caller owns the block until it frees it or its context is reset.
void* mc_alloc(MemCtx* ctx, uint32_t n);
void* mc_alloc0(MemCtx* ctx, uint32_t n);
void* mc_realloc(MemCtx* ctx, void* p, uint32_t n);
void mc_free(MemCtx* ctx, void* p);
char* mc_strdup(MemCtx* ctx, const char* s);
// Frees a wrapped block through the context recorded in its header.
void mc_free_owned(void* p);
// The context a wrapped block was allocated in.
MemCtx* mc_owner(const void* p);

// Raises the recorded memory error (level 28 or 29); never returns.
[[noreturn]] void MemError();

// The calling thread's current context (g_mem on a thread without a record).
MemCtx* curr_mem();

// Makes ctx the calling thread's current context for the scope of the
// guard; the previous one comes back when the scope ends, also when an
// error unwinds through it. Code never assigns the current context itself.
struct MemSwitch {
    MemCtx* saved;

    explicit MemSwitch(MemCtx* ctx);
    ~MemSwitch();
    MemSwitch(const MemSwitch&) = delete;
    MemSwitch& operator=(const MemSwitch&) = delete;
};

// Contexts in storage the caller owns (inside a record or a static).
void init_link_mem(LinkMem* m, bool locked, MemCtx* parent);
void init_bin_mem(BinMem* m, uint32_t chunk_size, bool locked, MemCtx* parent);
// Contexts whose storage comes from the parent (g_mem when null); released
// by destroy_mem.
LinkMem* create_link_mem(MemCtx* parent, bool locked);
BinMem* create_bin_mem(MemCtx* parent, uint32_t chunk_size, bool locked);
// Clears a context made by create_* and frees its storage.
void destroy_mem(MemCtx* ctx);
// Resets ctx, unless block (an mc_* block of ctx that the caller has not
// freed, or null) is the one block it has out, with no context made on it
// and the thread outside emergency mode: then ctx is left as it is, block
// stays the caller's and the result is true. A context reused for one
// block each time skips the reset and the allocation.
bool mem_reset_but(MemCtx* ctx, void* block);

// The chunks that contexts on the system heap give back are kept for their
// next chunks, up to bytes in all, instead of returning to the system; the
// server sets the bound from its work-memory limit at start-up and at every
// change. Lowering it frees the spares above it at once. Thread-safe.
void set_spare_chunk_limit(uint64_t bytes);
struct SpareInfo {
    uint64_t chunks;
    uint64_t bytes;
};
SpareInfo spare_chunk_info();

// Start-up: emergency pool, cata_mem and tran_mem.
void init_mem_mgr();
// Ends the calling thread's emergency mode at the end of its request.
void stop_ex_mode();

// Names a context for statistics and traces; name is a static text.
void mem_set_name(MemCtx* ctx, const char* name);

// The statistics of one context. reset and clear bring blocks and bytes to
// 0; the peak stays.
struct MemStats {
    const char* name;
    uint64_t blocks;
    uint64_t bytes;
    uint64_t peak;
};
MemStats mem_stats(const MemCtx* ctx);
// Visits root and every context made on it, depth first, each with its
// depth below root (0 for root). Contexts may be added and removed on other
// threads meanwhile; the unlocked contexts of the tree must not be reset by
// their owners during the walk.
void mem_stats_walk(MemCtx* root, void (*visit)(int depth, const MemStats& s, void* arg), void* arg);
// Writes the statistics of the tree to the trace log (TRACE.LOG), one
// "MEM_STAT" line per context.
void trace_mem_stats(MemCtx* root);

// The head of a context of either kind.
MemCtx* as_ctx(LinkMem* m);
MemCtx* as_ctx(BinMem* m);

}  // namespace zv::runtime
