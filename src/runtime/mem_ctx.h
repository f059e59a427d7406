// Internal to the memory-context files: what LinkMem and BinMem do alike.
// Both take their storage from the parent context (the system heap when
// there is none), and a locked context runs each routine under its own
// mutex around the unlocked form.
#pragma once

#include <cstring>

#include "runtime/mem_layout.h"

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
struct CtxLock {
    M* m;
    explicit CtxLock(MemCtx* ctx) : m(reinterpret_cast<M*>(ctx)) { pthread_mutex_lock(&m->mutex); }
    ~CtxLock() { pthread_mutex_unlock(&m->mutex); }
    CtxLock(const CtxLock&) = delete;
    CtxLock& operator=(const CtxLock&) = delete;
};

template <class M, MemAllocFn ALLOC>
void* locked_alloc(MemCtx* ctx, uint32_t n) {
    CtxLock<M> g(ctx);
    return ALLOC(ctx, n);
}

template <class M, MemReallocFn REALLOC>
void* locked_realloc(MemCtx* ctx, void* block, uint32_t n) {
    CtxLock<M> g(ctx);
    return REALLOC(ctx, block, n);
}

template <class M, MemFreeFn FREE>
void locked_free(MemCtx* ctx, void* block) {
    CtxLock<M> g(ctx);
    FREE(ctx, block);
}

// Zeroes m and sets up its head from the unlocked routines: a locked
// context dispatches to their locked forms and gets its mutex; raw_alloc
// stays the unlocked form.
template <class M, MemAllocFn ALLOC, MemReallocFn REALLOC, MemFreeFn FREE>
void init_ctx_head(M* m, bool locked, MemCtx* parent, MemResetFn reset, MemResetFn clear) {
    std::memset(static_cast<void*>(m), 0, sizeof(M));
    MemCtx& h = m->head;
    h.alloc = locked ? locked_alloc<M, ALLOC> : ALLOC;
    h.realloc = locked ? locked_realloc<M, REALLOC> : REALLOC;
    h.free = locked ? locked_free<M, FREE> : FREE;
    h.reset = reset;
    h.clear = clear;
    h.raw_alloc = ALLOC;
    h.parent = parent;
    m->locked = locked;
    if (locked) pthread_mutex_init(&m->mutex, nullptr);
}
