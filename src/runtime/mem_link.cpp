// LinkMem: a context that takes every block from its parent and keeps it on
// a list, so that the whole context is released at once. Each block is a
// parent block of n + 16 bytes: the two list links, then the caller's bytes.
#include <cstring>
#include <new>

#include "runtime/mem.h"

namespace {

constexpr uint32_t LINK_HEAD = sizeof(MemLink);

LinkMem* as_link(MemCtx* ctx) { return reinterpret_cast<LinkMem*>(ctx); }

void* data_of(MemLink* l) { return reinterpret_cast<char*>(l) + LINK_HEAD; }
MemLink* link_of(void* p) { return reinterpret_cast<MemLink*>(static_cast<char*>(p) - LINK_HEAD); }

void parent_free(LinkMem* m, void* block) {
    MemCtx* p = m->head.parent;
    if (p) {
        p->free(p, block);
    } else {
        top_mem_free(block);
    }
}

void* link_alloc_u(MemCtx* ctx, uint32_t n) {
    LinkMem* m = as_link(ctx);
    uint64_t size = uint64_t{n} + LINK_HEAD;
    if (size > UINT32_MAX) return nullptr;
    MemCtx* p = m->head.parent;
    void* a = p ? p->alloc(p, static_cast<uint32_t>(size)) : top_mem_alloc(ctx, size);
    if (!a) return nullptr;
    MemLink* l = static_cast<MemLink*>(a);
    mem_list_push(&m->blocks, l);
    return data_of(l);
}

void link_free_u(MemCtx* ctx, void* data) {
    if (!data) return;
    MemLink* l = link_of(data);
    mem_list_unlink(l);
    parent_free(as_link(ctx), l);
}

void* link_realloc_u(MemCtx* ctx, void* data, uint32_t n) {
    if (!data) return link_alloc_u(ctx, n);
    LinkMem* m = as_link(ctx);
    uint64_t size = uint64_t{n} + LINK_HEAD;
    if (size > UINT32_MAX) return nullptr;
    MemLink* l = link_of(data);
    mem_list_unlink(l);
    MemCtx* p = m->head.parent;
    void* a = p ? p->realloc(p, l, static_cast<uint32_t>(size)) : top_mem_realloc(ctx, l, size);
    if (!a) {
        mem_list_push(&m->blocks, l);
        return nullptr;
    }
    l = static_cast<MemLink*>(a);
    mem_list_push(&m->blocks, l);
    return data_of(l);
}

void link_reset(MemCtx* ctx) {
    LinkMem* m = as_link(ctx);
    while (!mem_list_empty(&m->blocks)) {
        MemLink* l = m->blocks.next;
        mem_list_unlink(l);
        parent_free(m, l);
    }
}

void link_clear(MemCtx* ctx) {
    LinkMem* m = as_link(ctx);
    if (m->locked) pthread_mutex_destroy(&m->mutex);
    link_reset(ctx);
}

struct LinkLock {
    LinkMem* m;
    explicit LinkLock(MemCtx* ctx) : m(as_link(ctx)) { pthread_mutex_lock(&m->mutex); }
    ~LinkLock() { pthread_mutex_unlock(&m->mutex); }
    LinkLock(const LinkLock&) = delete;
    LinkLock& operator=(const LinkLock&) = delete;
};

void* link_alloc_l(MemCtx* ctx, uint32_t n) {
    LinkLock g(ctx);
    return link_alloc_u(ctx, n);
}

void* link_realloc_l(MemCtx* ctx, void* data, uint32_t n) {
    LinkLock g(ctx);
    return link_realloc_u(ctx, data, n);
}

void link_free_l(MemCtx* ctx, void* data) {
    LinkLock g(ctx);
    link_free_u(ctx, data);
}

}  // namespace

void init_link_mem(LinkMem* m, bool locked, MemCtx* parent) {
    std::memset(static_cast<void*>(m), 0, sizeof(LinkMem));
    MemCtx& h = m->head;
    h.alloc = locked ? link_alloc_l : link_alloc_u;
    h.realloc = locked ? link_realloc_l : link_realloc_u;
    h.free = locked ? link_free_l : link_free_u;
    h.reset = link_reset;
    h.clear = link_clear;
    h.raw_alloc = link_alloc_u;
    h.parent = parent;
    m->locked = locked;
    if (locked) pthread_mutex_init(&m->mutex, nullptr);
    mem_list_init(&m->blocks);
}

LinkMem* create_link_mem(MemCtx* parent, bool locked) {
    void* p = mc_alloc0(parent ? parent : &g_mem, sizeof(LinkMem));
    LinkMem* m = new (p) LinkMem;
    init_link_mem(m, locked, parent);
    return m;
}
