// LinkMem: a context that takes every block from its parent and keeps it on
// a list, so that the whole context is released at once. Each block is a
// parent block of n + 16 bytes: the two list links, then the caller's bytes.
#include <cstring>
#include <new>

#include "runtime/mem_ctx.h"

namespace zv::runtime {

namespace {

constexpr uint32_t LINK_HEAD = sizeof(MemLink);

LinkMem* as_link(MemCtx* ctx) { return reinterpret_cast<LinkMem*>(ctx); }

void* data_of(MemLink* l) { return reinterpret_cast<char*>(l) + LINK_HEAD; }
MemLink* link_of(void* p) { return reinterpret_cast<MemLink*>(static_cast<char*>(p) - LINK_HEAD); }

void* link_alloc_u(MemCtx* ctx, uint32_t n) {
    LinkMem* m = as_link(ctx);
    void* a = parent_alloc(ctx, uint64_t{n} + LINK_HEAD);
    if (!a) return nullptr;
    MemLink* l = static_cast<MemLink*>(a);
    mem_list_push(&m->blocks, l);
    return data_of(l);
}

void link_free_u(MemCtx* ctx, void* data) {
    if (!data) return;
    MemLink* l = link_of(data);
    mem_list_unlink(l);
    parent_free(ctx, l);
}

void* link_realloc_u(MemCtx* ctx, void* data, uint32_t n) {
    if (!data) return link_alloc_u(ctx, n);
    LinkMem* m = as_link(ctx);
    uint64_t size = uint64_t{n} + LINK_HEAD;
    if (size > UINT32_MAX) return nullptr;
    MemLink* l = link_of(data);
    mem_list_unlink(l);
    void* a = parent_realloc(ctx, l, size);
    if (!a) {
        mem_list_push(&m->blocks, l);
        return nullptr;
    }
    l = static_cast<MemLink*>(a);
    mem_list_push(&m->blocks, l);
    return data_of(l);
}

void link_release_all(MemCtx* ctx) {
    LinkMem* m = as_link(ctx);
    mem_tree_drop_children(ctx);
    while (!mem_list_empty(&m->blocks)) {
        MemLink* l = m->blocks.next;
        mem_list_unlink(l);
        parent_free(ctx, l);
    }
    mem_stats_zero(ctx);
}

void link_reset(MemCtx* ctx) {
    // A request's context often ends as it began: nothing to give back.
    if (!ctx->first_child && mem_list_empty(&as_link(ctx)->blocks)) {
        mem_stats_zero(ctx);
        return;
    }
    link_release_all(ctx);
}

void link_clear(MemCtx* ctx) {
    LinkMem* m = as_link(ctx);
    mem_tree_leave(ctx);
    if (m->locked) pthread_mutex_destroy(&m->mutex);
    link_release_all(ctx);
}

}  // namespace

MemCtx* as_ctx(LinkMem* m) { return &m->head; }

void init_link_mem(LinkMem* m, bool locked, MemCtx* parent) {
    init_ctx_head<LinkMem, link_alloc_u, link_realloc_u, link_free_u>(m, locked, parent, link_reset, link_clear,
                                                                 "LinkMem");
    mem_list_init(&m->blocks);
}

LinkMem* create_link_mem(MemCtx* parent, bool locked) {
    void* p = mc_alloc0(parent ? parent : &g_mem, sizeof(LinkMem));
    LinkMem* m = new (p) LinkMem;
    init_link_mem(m, locked, parent);
    return m;
}

}  // namespace zv::runtime
