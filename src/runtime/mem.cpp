// The process-wide context g_mem and the system heap behind parentless
// contexts (size limit, emergency mode), the wrapped-block routines mc_*,
// MemError, curr_mem and its scoped switch, and the start-up of the memory
// manager.
#include "runtime/mem.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/mem_block.h"
#include "runtime/mem_ctx.h"
#include "runtime/trace.h"
#include "runtime/zv_assert.h"

namespace zv::runtime {

SysMallocFn g_sys_malloc = std::malloc;
SysReallocFn g_sys_realloc = std::realloc;

std::atomic<int32_t> g_max_malloc_once_mb{512};
BinMem cata_mem;
BinMem tran_mem;

namespace {

constexpr uint32_t MEM_GUARD = 0x5a6f7675;
constexpr uint32_t SHARED_CHUNK = 2 * 1024 * 1024;

bool over_limit(size_t size) {
    const int32_t mb = g_max_malloc_once_mb.load(std::memory_order_relaxed);
    uint64_t limit = static_cast<uint64_t>(mb < 0 ? 0 : mb) * 1048576;
    if (size <= limit) return false;
    SetErr(LV_SYSTEM, ERR_MALLOC_OVER_MAX, mb);
    return true;
}

// The pool serves only the context that holds the request's memory: the
// thread's own context (and the contexts built on it), which is reset before
// the next task and drops its pool memory when emergency mode ends. Memory
// of longer-lived contexts (g_mem, shared pools, sessions) would outlive
// the pool.
bool pool_may_serve(const Thd* t, const MemCtx* requester) {
    return requester == &t->own_mem.head;
}

// After the heap failed once: serve an emergency-mode thread from the pool,
// else retry the heap under ex_mutex (waiting while another thread is in
// emergency mode) and enter emergency mode when it fails again.
template <class Heap, class Pool>
void* after_heap_failure(const MemCtx* requester, Heap heap, Pool pool) {
    Thd* t = curr_thd();
    if (t && t->ex_mode) return pool_may_serve(t, requester) ? pool() : nullptr;
    MutexGuard ex(&ex_mutex);
    if (void* p = heap()) return p;
    if (!t) return nullptr;
    ex_mem_reset();
    t->ex_mode = 1;
    // Emergency mode outlives this call: stop_ex_mode unlocks at the end of
    // the thread's task.
    ex.keep();
    SetErr(LV_MEMORY, ERR_MEM_ALLOC);
    return nullptr;
}

void* g_alloc(MemCtx* ctx, uint32_t size) { return top_mem_alloc(ctx, size); }
void* g_realloc(MemCtx* ctx, void* p, uint32_t size) { return top_mem_realloc(ctx, p, size); }
void g_free(MemCtx*, void* p) { top_mem_free(p); }
void g_reset(MemCtx*) {}

// Counters of an unlocked context have one writer, its thread; the others
// are shared. Both are written through atomic references, because the
// statistics walk reads them from any thread.
bool shared_ctx(const MemCtx* ctx) { return !ctx->raw_alloc || ctx->raw_alloc != ctx->alloc; }

void add(MemCtx* ctx, uint64_t MemCtx::*field, uint64_t n) {
    std::atomic_ref<uint64_t> a(ctx->*field);
    if (shared_ctx(ctx)) {
        a.fetch_add(n, std::memory_order_relaxed);
    } else {
        a.store(a.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
}

uint64_t read(const MemCtx* ctx, uint64_t MemCtx::*field) {
    return std::atomic_ref<uint64_t>(const_cast<MemCtx*>(ctx)->*field).load(std::memory_order_relaxed);
}

void note_alloc(MemCtx* ctx, uint32_t n) {
    add(ctx, &MemCtx::allocated, n);
    add(ctx, &MemCtx::blocks, 1);
    add(ctx, &MemCtx::bytes, n);
    const uint64_t now = read(ctx, &MemCtx::bytes);
    std::atomic_ref<uint64_t> peak(ctx->peak);
    uint64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void note_free(MemCtx* ctx, uint32_t n) {
    add(ctx, &MemCtx::freed, n);
    // A block handed out before the last reset is no longer counted out.
    if (read(ctx, &MemCtx::blocks) == 0) return;
    add(ctx, &MemCtx::blocks, ~uint64_t{0});
    const uint64_t bytes = read(ctx, &MemCtx::bytes);
    add(ctx, &MemCtx::bytes, n <= bytes ? uint64_t{0} - n : uint64_t{0} - bytes);
}

// Guards every child list of the context tree.
pthread_mutex_t mem_tree_mutex = PTHREAD_MUTEX_INITIALIZER;

// Detaches the children of ctx and theirs: their blocks go with ctx's.
void detach_children(MemCtx* ctx) {
    for (MemCtx* c = ctx->first_child; c;) {
        MemCtx* next = c->next_sibling;
        detach_children(c);
        c->tree_parent = c->next_sibling = c->prev_sibling = nullptr;
        c = next;
    }
    ctx->first_child = nullptr;
}

void walk(MemCtx* ctx, int depth, void (*visit)(int, const MemStats&, void*), void* arg) {
    visit(depth, mem_stats(ctx), arg);
    for (MemCtx* c = ctx->first_child; c; c = c->next_sibling) walk(c, depth + 1, visit, arg);
}

MemWrap* wrap_of(void* p) { return reinterpret_cast<MemWrap*>(static_cast<char*>(p) - sizeof(MemWrap)); }

void* wrap(MemCtx* ctx, void* block, uint32_t n) {
    MemWrap* w = static_cast<MemWrap*>(block);
    w->owner = ctx;
    w->size = n;
    w->guard = MEM_GUARD;
    char* data = reinterpret_cast<char*>(w + 1);
    std::memcpy(data + n, &n, sizeof n);
    return data;
}

// A damaged header or trailer means a write past the block or a block
// freed twice: the memory can no longer be trusted.
MemWrap* checked_wrap(void* p, const char* what) {
    MemWrap* w = wrap_of(p);
    uint32_t trailer = 0;
    if (w->guard == MEM_GUARD) std::memcpy(&trailer, static_cast<char*>(p) + w->size, sizeof trailer);
    if (w->guard != MEM_GUARD || trailer != w->size)
        rk_throw(LV_SYSTEM, ERR_MEM_FREE, addr_text(&w->size).s, what);
    return w;
}

}  // namespace

AddrText addr_text(const void* p) {
    AddrText a;
    std::snprintf(a.s, sizeof a.s, "%p", p);
    return a;
}

MemCtx g_mem = {g_alloc, g_realloc, g_free, g_reset, g_reset, nullptr, nullptr, 0, 0, "g_mem",
                nullptr, nullptr, nullptr, nullptr, 0, 0, 0};

void* top_mem_alloc(MemCtx* requester, size_t size) {
    if (over_limit(size)) return nullptr;
    if (void* p = g_sys_malloc(size)) return p;
    return after_heap_failure(
        requester, [&] { return g_sys_malloc(size); }, [&] { return ex_mem_alloc(size); });
}

void* top_mem_realloc(MemCtx* requester, void* p, size_t size) {
    if (!p) return top_mem_alloc(requester, size);
    if (over_limit(size)) return nullptr;
    if (in_ex_pool(p)) {
        if (in_ex_mode()) return ex_mem_realloc(p, size);
        SetErr(LV_SYSTEM, ERR_MEM_FREE, addr_text(p).s, "realloc");
        return nullptr;
    }
    if (void* q = g_sys_realloc(p, size)) return q;
    return after_heap_failure(
        requester, [&] { return g_sys_realloc(p, size); }, [&] { return ex_mem_realloc(p, size); });
}

void top_mem_free(void* p) {
    if (!p) return;
    if (in_ex_pool(p)) {
        // Outside emergency mode a pool block was already released when
        // its request ended.
        if (in_ex_mode()) ex_mem_free(p);
        return;
    }
    std::free(p);
}

void* mc_alloc(MemCtx* ctx, uint32_t n) {
    if (n < 4) n = 4;
    if (n > UINT32_MAX - MEM_WRAP_EXTRA) MemError();
    void* block = ctx->alloc(ctx, n + MEM_WRAP_EXTRA);
    if (!block) MemError();
    note_alloc(ctx, n);
    void* data = wrap(ctx, block, n);
    // A new block's first word reads 0 (n is at least 4): as a text it is
    // empty, as a record its first field (a tag, a length, a link) unset.
    std::memset(data, 0, 4);
    return data;
}

void* mc_alloc0(MemCtx* ctx, uint32_t n) {
    void* data = mc_alloc(ctx, n);
    std::memset(data, 0, n);
    return data;
}

void* mc_realloc(MemCtx* ctx, void* p, uint32_t n) {
    if (n < 4) n = 4;
    if (n > UINT32_MAX - MEM_WRAP_EXTRA) MemError();
    MemWrap* old = p ? checked_wrap(p, "mc_realloc") : nullptr;
    uint32_t old_size = old ? old->size : 0;
    void* block = ctx->realloc(ctx, old, n + MEM_WRAP_EXTRA);
    if (!block) MemError();
    if (old) note_free(ctx, old_size);
    note_alloc(ctx, n);
    return wrap(ctx, block, n);
}

void mc_free(MemCtx* ctx, void* p) {
    if (!p) return;
    MemWrap* w = checked_wrap(p, "mc_free");
    uint32_t size = w->size;
    w->size = 0;
    w->guard = 0;
    std::memset(p, 0, 4);
    ctx->free(ctx, w);
    note_free(ctx, size);
}

char* mc_strdup(MemCtx* ctx, const char* s) {
    if (!s) return nullptr;
    size_t len = std::strlen(s);
    if (len > UINT32_MAX - MEM_WRAP_EXTRA - 2) MemError();
    // The copy's block holds the text, its terminator and a second zero
    // byte, the size every copied text has had (a copy of "abc" is a block
    // of 5); the spare byte is written so that it never reads as garbage.
    char* d = static_cast<char*>(mc_alloc(ctx, static_cast<uint32_t>(len + 2)));
    std::memcpy(d, s, len + 1);
    d[len + 1] = 0;
    return d;
}

bool mem_reset_but(MemCtx* ctx, void* block) {
    // Emergency mode may have filed blocks of its pool, which is reset when
    // the request ends, in ctx's bins: only a reset forgets them.
    if (block && !ctx->first_child && read(ctx, &MemCtx::blocks) == 1 && !in_ex_mode()) {
        ZV_ASSERT(wrap_of(block)->owner == ctx);
        return true;
    }
    ctx->reset(ctx);
    return false;
}

void mc_free_owned(void* p) {
    if (!p) return;
    mc_free(checked_wrap(p, "mc_free")->owner, p);
}

MemCtx* mc_owner(const void* p) { return checked_wrap(const_cast<void*>(p), "mc_owner")->owner; }

void MemError() {
    Thd* t = curr_thd();
    if (t && (t->err.level == LV_MEMORY || t->err.level == LV_SYSTEM)) rk_raise(LV_RERAISE, NO_ERR);
    rk_throw(LV_MEMORY, ERR_MEM_ALLOC);
}

MemCtx* curr_mem() {
    Thd* t = curr_thd();
    return t ? t->mem : &g_mem;
}

MemSwitch::MemSwitch(MemCtx* ctx) : saved(nullptr) {
    Thd* t = curr_thd();
    if (!t) return;
    saved = t->mem;
    t->mem = ctx;
}

MemSwitch::~MemSwitch() {
    if (Thd* t = curr_thd(); t && saved) t->mem = saved;
}

void mem_tree_join(MemCtx* ctx) {
    MemCtx* p = ctx->parent;
    if (!p || p == &g_mem) return;
    MutexGuard g(&mem_tree_mutex);
    ctx->tree_parent = p;
    ctx->prev_sibling = nullptr;
    ctx->next_sibling = p->first_child;
    if (p->first_child) p->first_child->prev_sibling = ctx;
    p->first_child = ctx;
}

void mem_tree_leave(MemCtx* ctx) {
    MutexGuard g(&mem_tree_mutex);
    MemCtx* p = ctx->tree_parent;
    if (!p) return;
    if (ctx->prev_sibling) {
        ctx->prev_sibling->next_sibling = ctx->next_sibling;
    } else {
        p->first_child = ctx->next_sibling;
    }
    if (ctx->next_sibling) ctx->next_sibling->prev_sibling = ctx->prev_sibling;
    ctx->tree_parent = ctx->next_sibling = ctx->prev_sibling = nullptr;
}

void mem_tree_drop_children(MemCtx* ctx) {
    // No thread may use a context while it is reset or cleared (mem.h), and
    // a child joins only by allocating from it: with no child, the tree's
    // mutex, which every thread's resets would share, is not needed.
    if (!ctx->first_child) return;
    MutexGuard g(&mem_tree_mutex);
    detach_children(ctx);
}

void mem_stats_zero(MemCtx* ctx) {
    std::atomic_ref<uint64_t>(ctx->blocks).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(ctx->bytes).store(0, std::memory_order_relaxed);
}

void mem_set_name(MemCtx* ctx, const char* name) { ctx->name = name; }

MemStats mem_stats(const MemCtx* ctx) {
    return MemStats{ctx->name, read(ctx, &MemCtx::blocks), read(ctx, &MemCtx::bytes), read(ctx, &MemCtx::peak)};
}

void mem_stats_walk(MemCtx* root, void (*visit)(int depth, const MemStats& s, void* arg), void* arg) {
    MutexGuard g(&mem_tree_mutex);
    walk(root, 0, visit, arg);
}

void trace_mem_stats(MemCtx* root) {
    mem_stats_walk(
        root,
        [](int depth, const MemStats& s, void*) {
            reg_sys_trace("MEM_STAT", "%*s%s: blocks %llu, bytes %llu, peak %llu", 2 * depth, "", s.name,
                          static_cast<unsigned long long>(s.blocks), static_cast<unsigned long long>(s.bytes),
                          static_cast<unsigned long long>(s.peak));
        },
        nullptr);
}

void destroy_mem(MemCtx* ctx) {
    ctx->clear(ctx);
    mc_free_owned(ctx);
}

void init_mem_mgr() {
    ex_mem_reset();
    init_bin_mem(&cata_mem, SHARED_CHUNK, true, nullptr);
    mem_set_name(as_ctx(&cata_mem), "cata_mem");
    // Takes cata_mem's first chunk now, while a failure stops the start
    // cleanly, rather than in the first request that needs the catalog:
    // the chunk stays when the block is freed.
    MemCtx* c = as_ctx(&cata_mem);
    c->free(c, c->alloc(c, 1024));
    init_bin_mem(&tran_mem, SHARED_CHUNK, true, nullptr);
    mem_set_name(as_ctx(&tran_mem), "tran_mem");
}

}  // namespace zv::runtime
