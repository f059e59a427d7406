// Internal to the memory-context files: what LinkMem and BinMem do alike.
// Both take their storage from the parent context (the system heap when
// there is none), and a locked context runs each routine under its own
// mutex around the unlocked form.
#pragma once

#include <cstring>

#include "runtime/guard.h"
#include "runtime/mem_layout.h"

namespace zv::runtime {

// Parent storage for a context: sizes above 32 bits give null.
inline void* parent_alloc(MemCtx* ctx, uint64_t size) {
    if (size > UINT32_MAX) return nullptr;
    MemCtx* p = ctx->parent;
    return p ? p->alloc(p, static_cast<uint32_t>(size)) : top_mem_alloc(ctx, size);
}

inline void* parent_realloc(MemCtx* ctx, void* block, uint64_t size) {
    if (size > UINT32_MAX) return nullptr;
    MemCtx* p = ctx->parent;
    return p ? p->realloc(p, block, static_cast<uint32_t>(size)) : top_mem_realloc(ctx, block, size);
}

inline void parent_free(MemCtx* ctx, void* block) {
    MemCtx* p = ctx->parent;
    if (p) {
        p->free(p, block);
    } else {
        top_mem_free(block);
    }
}

// M is a context record (LinkMem, BinMem) that starts with its MemCtx head
// and has a mutex.
template <class M>
pthread_mutex_t* ctx_mutex(MemCtx* ctx) {
    return &reinterpret_cast<M*>(ctx)->mutex;
}

template <class M, MemAllocFn ALLOC>
void* locked_alloc(MemCtx* ctx, uint32_t n) {
    MutexGuard g(ctx_mutex<M>(ctx));
    return ALLOC(ctx, n);
}

template <class M, MemReallocFn REALLOC>
void* locked_realloc(MemCtx* ctx, void* block, uint32_t n) {
    MutexGuard g(ctx_mutex<M>(ctx));
    return REALLOC(ctx, block, n);
}

template <class M, MemFreeFn FREE>
void locked_free(MemCtx* ctx, void* block) {
    MutexGuard g(ctx_mutex<M>(ctx));
    FREE(ctx, block);
}

// The tree of contexts (mem.cpp). Children are linked and unlinked under
// one mutex of their own, never under a context's allocation mutex, so that
// a walk never meets an allocation that holds a child's mutex and wants its
// parent's.
// Links ctx under its parent, unless the parent is null or g_mem.
void mem_tree_join(MemCtx* ctx);
// Unlinks ctx from its parent's children.
void mem_tree_leave(MemCtx* ctx);
// Before a reset or clear of ctx: its children are released with it.
void mem_tree_drop_children(MemCtx* ctx);
// After a reset or clear: nothing is out.
void mem_stats_zero(MemCtx* ctx);

// Zeroes m and sets up its head from the unlocked routines: a locked
// context dispatches to their locked forms and gets its mutex; raw_alloc
// stays the unlocked form. The context joins its parent's tree.
template <class M, MemAllocFn ALLOC, MemReallocFn REALLOC, MemFreeFn FREE>
void init_ctx_head(M* m, bool locked, MemCtx* parent, MemResetFn reset, MemResetFn clear, const char* kind) {
    std::memset(static_cast<void*>(m), 0, sizeof(M));
    MemCtx& h = m->head;
    h.alloc = locked ? locked_alloc<M, ALLOC> : ALLOC;
    h.realloc = locked ? locked_realloc<M, REALLOC> : REALLOC;
    h.free = locked ? locked_free<M, FREE> : FREE;
    h.reset = reset;
    h.clear = clear;
    h.raw_alloc = ALLOC;
    h.parent = parent;
    h.name = kind;
    m->locked = locked;
    if (locked) pthread_mutex_init(&m->mutex, nullptr);
    mem_tree_join(&h);
}

}  // namespace zv::runtime
