// BinMem: a context that carves blocks from fixed-size chunks of its parent
// through 127 size bins, keeps its last chunk when everything is freed, and
// takes blocks too large for a chunk from the parent one by one. A context
// on the system heap gives its other chunks to the spares (mem_spare.cpp)
// and takes new ones from there first.
//
// A chunk is a parent allocation of CHUNK_HEAD + chunk size bytes: its list
// links, 8 bytes of padding, then the blocks. A big block is a parent
// allocation of CHUNK_HEAD + block size bytes laid out the same way, with
// the previous-size word set to 1.
#include <cstring>
#include <new>

#include "runtime/error.h"
#include "runtime/mem_block.h"
#include "runtime/mem_ctx.h"

namespace zv::runtime {

namespace {

BinMem* as_bin(MemCtx* ctx) { return reinterpret_cast<BinMem*>(ctx); }

MemBlk* first_blk(MemLink* l) {
    return reinterpret_cast<MemBlk*>(reinterpret_cast<char*>(l) + CHUNK_HEAD);
}

MemLink* head_of(MemBlk* b) {
    return reinterpret_cast<MemLink*>(reinterpret_cast<char*>(b) - CHUNK_HEAD);
}

bool is_big(uint32_t s, uint32_t chunk_size) { return uint64_t{s} + BLK_MIN > chunk_size; }

// A block of the emergency pool met outside emergency mode: the pool was
// reset when the request that took it ended, so the block is gone.
bool stale_pool_blk(MemBlk* b) { return in_ex_pool(b) && !in_ex_mode(); }

uint64_t chunk_bytes(const BinMem* m) { return uint64_t{m->chunk_size} + CHUNK_HEAD; }

// A new chunk: a spare one when the context is on the system heap and one
// of its size is kept, else one from the parent.
void* take_chunk(BinMem* m) {
    if (!m->head.parent) {
        if (void* a = spare_chunk_take(chunk_bytes(m))) return a;
    }
    return parent_alloc(&m->head, chunk_bytes(m));
}

// Gives a chunk back: kept as a spare when the context is on the system
// heap and the spares have room, else to the parent. A chunk of the
// emergency pool goes with the pool.
void drop_chunk(BinMem* m, MemLink* l) {
    if (!m->head.parent && !in_ex_pool(l) && spare_chunk_keep(l, chunk_bytes(m))) return;
    parent_free(&m->head, l);
}

void* bin_alloc_u(MemCtx* ctx, uint32_t n) {
    BinMem* m = as_bin(ctx);
    uint32_t s = blk_size_for(n);
    if (s == 0) return nullptr;
    if (is_big(s, m->chunk_size)) {
        void* a = parent_alloc(ctx, uint64_t{s} + CHUNK_HEAD);
        if (!a) return nullptr;
        MemLink* l = static_cast<MemLink*>(a);
        mem_list_push(&m->big_blocks, l);
        MemBlk* b = first_blk(l);
        b->prev_size = BLK_BIG_MARK;
        b->size_flags = s | BLK_USED;
        return blk_data(b);
    }
    MemBlk* b = bins_take(&m->bins, m->top_bin, s);
    if (!b) {
        void* a = take_chunk(m);
        if (!a) return nullptr;
        MemLink* l = static_cast<MemLink*>(a);
        mem_list_push(&m->chunks, l);
        b = first_blk(l);
        b->prev_size = 0;
        b->size_flags = m->chunk_size;
        blk_split(&m->bins, b, s, true);
    }
    return blk_data(b);
}

void bin_free_u(MemCtx* ctx, void* p) {
    if (!p) return;
    BinMem* m = as_bin(ctx);
    MemBlk* b = blk_of(p);
    if (b->prev_size == BLK_BIG_MARK) {
        MemLink* l = head_of(b);
        mem_list_unlink(l);
        parent_free(&m->head, l);
        return;
    }
    if (stale_pool_blk(b)) return;
    bool was_rem;
    b = blk_release(&m->bins, b, &was_rem);
    bool whole = (b->size_flags & (BLK_PREV | BLK_NEXT)) == 0;
    if (whole && m->chunks.next->next != &m->chunks) {
        MemLink* l = head_of(b);
        mem_list_unlink(l);
        drop_chunk(m, l);
        return;
    }
    bin_put(&m->bins, b, was_rem);
}

void* bin_realloc_u(MemCtx* ctx, void* p, uint32_t n) {
    if (!p) return bin_alloc_u(ctx, n);
    BinMem* m = as_bin(ctx);
    uint32_t s = blk_size_for(n);
    if (s == 0) return nullptr;
    MemBlk* b = blk_of(p);
    if (b->prev_size == BLK_BIG_MARK) {
        MemLink* l = head_of(b);
        mem_list_unlink(l);
        void* a = parent_realloc(ctx, l, uint64_t{s} + CHUNK_HEAD);
        if (!a) {
            mem_list_push(&m->big_blocks, l);
            return nullptr;
        }
        l = static_cast<MemLink*>(a);
        mem_list_push(&m->big_blocks, l);
        b = first_blk(l);
        b->size_flags = s | BLK_USED;
        return blk_data(b);
    }
    if (stale_pool_blk(b)) {
        SetErr(LV_SYSTEM, ERR_MEM_FREE, addr_text(p).s, "realloc");
        return nullptr;
    }
    uint32_t cur = blk_size(b);
    if (s <= cur) {
        blk_shrink(&m->bins, b, s);
        return p;
    }
    if (!is_big(s, m->chunk_size)) {
        if (MemBlk* nb = blk_grow_backward(&m->bins, b, s)) return blk_data(nb);
    }
    void* q = bin_alloc_u(ctx, n);
    if (!q) return nullptr;
    std::memcpy(q, p, cur - BLK_HEAD < n ? cur - BLK_HEAD : n);
    bin_free_u(ctx, p);
    return q;
}

// Gives every big block and every chunk back to the parent; keep_one keeps
// the newest chunk as one free block (the last remainder).
void bin_release_all(BinMem* m, bool keep_one) {
    while (!mem_list_empty(&m->big_blocks)) {
        MemLink* l = m->big_blocks.next;
        mem_list_unlink(l);
        parent_free(&m->head, l);
    }
    MemLink* kept = nullptr;
    while (!mem_list_empty(&m->chunks)) {
        MemLink* l = m->chunks.next;
        mem_list_unlink(l);
        if (keep_one && !kept && !stale_pool_blk(first_blk(l))) {
            kept = l;
        } else {
            drop_chunk(m, l);
        }
    }
    bins_empty(&m->bins);
    if (kept) {
        mem_list_push(&m->chunks, kept);
        MemBlk* b = first_blk(kept);
        b->prev_size = 0;
        b->size_flags = m->chunk_size;
        bin_put(&m->bins, b, true);
    }
}

void bin_reset(MemCtx* ctx) {
    mem_tree_drop_children(ctx);
    bin_release_all(as_bin(ctx), true);
    mem_stats_zero(ctx);
}

void bin_clear(MemCtx* ctx) {
    BinMem* m = as_bin(ctx);
    mem_tree_leave(ctx);
    mem_tree_drop_children(ctx);
    if (m->locked) pthread_mutex_destroy(&m->mutex);
    bin_release_all(m, false);
    mem_stats_zero(ctx);
}

}  // namespace

MemCtx* as_ctx(BinMem* m) { return &m->head; }

void init_bin_mem(BinMem* m, uint32_t chunk_size, bool locked, MemCtx* parent) {
    init_ctx_head<BinMem, bin_alloc_u, bin_realloc_u, bin_free_u>(m, locked, parent, bin_reset, bin_clear, "BinMem");
    m->chunk_size = chunk_size & ~15u;
    m->top_bin = bin_index(m->chunk_size);
    mem_list_init(&m->chunks);
    mem_list_init(&m->big_blocks);
    bins_init(&m->bins);
}

BinMem* create_bin_mem(MemCtx* parent, uint32_t chunk_size, bool locked) {
    void* p = mc_alloc0(parent ? parent : &g_mem, sizeof(BinMem));
    BinMem* m = new (p) BinMem;
    init_bin_mem(m, chunk_size, locked, parent);
    return m;
}

void drop_pool_memory(BinMem* m) {
    for (MemLink* l = m->big_blocks.next; l != &m->big_blocks;) {
        MemLink* next = l->next;
        if (in_ex_pool(l)) mem_list_unlink(l);
        l = next;
    }
    for (MemLink* l = m->chunks.next; l != &m->chunks;) {
        MemLink* next = l->next;
        if (in_ex_pool(l)) mem_list_unlink(l);
        l = next;
    }
    for (MemLink& bin : m->bins.list) {
        for (MemLink* e = bin.next; e != &bin;) {
            MemLink* next = e->next;
            if (in_ex_pool(e)) mem_list_unlink(e);
            e = next;
        }
    }
}

}  // namespace zv::runtime
