// The process-wide context g_mem and the system heap behind parentless
// contexts (size limit, emergency mode), the wrapped-block routines mc_*,
// MemError, curr_mem and its scoped switch, and the start-up of the memory
// manager.
#include "runtime/mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/error.h"
#include "runtime/mem_block.h"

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
    SetErr(LV_SYSTEM, 569, mb);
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
    pthread_mutex_lock(&ex_mutex);
    if (void* p = heap()) {
        pthread_mutex_unlock(&ex_mutex);
        return p;
    }
    if (!t) {
        pthread_mutex_unlock(&ex_mutex);
        return nullptr;
    }
    ex_mem_reset();
    t->ex_mode = 1;
    SetErr(LV_MEMORY, ERR_MEM_ALLOC);
    return nullptr;
}

void* g_alloc(MemCtx* ctx, uint32_t size) { return top_mem_alloc(ctx, size); }
void* g_realloc(MemCtx* ctx, void* p, uint32_t size) { return top_mem_realloc(ctx, p, size); }
void g_free(MemCtx*, void* p) { top_mem_free(p); }
void g_reset(MemCtx*) {}

// Counters of an unlocked context belong to one thread; the others are
// shared and counted atomically.
void count(MemCtx* ctx, uint64_t MemCtx::*field, uint64_t n) {
    if (ctx->raw_alloc && ctx->raw_alloc == ctx->alloc) {
        ctx->*field += n;
    } else {
        std::atomic_ref<uint64_t>(ctx->*field).fetch_add(n, std::memory_order_relaxed);
    }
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
        rk_throw(LV_SYSTEM, ERR_MEM_FREE, reinterpret_cast<uintptr_t>(&w->size), what);
    return w;
}

}  // namespace

MemCtx g_mem = {g_alloc, g_realloc, g_free, g_reset, g_reset, nullptr, nullptr, 0, 0};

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
        SetErr(LV_SYSTEM, ERR_MEM_FREE, reinterpret_cast<uintptr_t>(p), "realloc");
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
    count(ctx, &MemCtx::allocated, n);
    void* data = wrap(ctx, block, n);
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
    if (old) count(ctx, &MemCtx::freed, old_size);
    count(ctx, &MemCtx::allocated, n);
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
    count(ctx, &MemCtx::freed, size);
}

char* mc_strdup(MemCtx* ctx, const char* s) {
    if (!s) return nullptr;
    size_t len = std::strlen(s);
    if (len > UINT32_MAX - MEM_WRAP_EXTRA - 2) MemError();
    char* d = static_cast<char*>(mc_alloc(ctx, static_cast<uint32_t>(len + 2)));
    std::memcpy(d, s, len + 1);
    return d;
}

void mc_free_owned(void* p) {
    if (!p) return;
    mc_free(checked_wrap(p, "mc_free")->owner, p);
}

void MemError() {
    Thd* t = curr_thd();
    if (t && (t->err.level == LV_MEMORY || t->err.level == LV_SYSTEM)) rk_raise(LV_RERAISE, 0);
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

void destroy_mem(MemCtx* ctx) {
    ctx->clear(ctx);
    mc_free_owned(ctx);
}

void init_mem_mgr() {
    ex_mem_reset();
    init_bin_mem(&cata_mem, SHARED_CHUNK, true, nullptr);
    MemCtx* c = as_ctx(&cata_mem);
    c->free(c, c->alloc(c, 1024));
    init_bin_mem(&tran_mem, SHARED_CHUNK, true, nullptr);
}
