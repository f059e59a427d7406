// The emergency pool: a 1 MB arena with its own bins, used by the one thread
// in emergency mode (the heap ran dry during its request) until its request
// ends. ex_mutex is held for the whole of that mode.
#include <cstring>

#include "runtime/error.h"
#include "runtime/mem_block.h"

namespace zv::runtime {

pthread_mutex_t ex_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr uint32_t EX_ARENA_SIZE = 1048576;

struct ExMem {
    alignas(16) unsigned char arena[EX_ARENA_SIZE];
    BinSet bins;
    uint32_t max_b_i;  // the last bin searched
};

ExMem ex_mem;

// The arena's one block starts 8 bytes in, so that its data is aligned to 16.
constexpr uint32_t EX_BLOCK_SPACE = EX_ARENA_SIZE - 16;

}  // namespace

bool in_ex_pool(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    auto base = reinterpret_cast<uintptr_t>(ex_mem.arena);
    return a >= base && a < base + EX_ARENA_SIZE;
}

bool in_ex_mode() {
    Thd* t = curr_thd();
    return t && t->ex_mode;
}

void ex_mem_reset() {
    bins_init(&ex_mem.bins);
    ex_mem.max_b_i = BIN_COUNT - 1;
    MemBlk* b = reinterpret_cast<MemBlk*>(ex_mem.arena + 8);
    b->prev_size = 0;
    b->size_flags = EX_BLOCK_SPACE;
    bin_put(&ex_mem.bins, b, false);
}

void* ex_mem_alloc(uint64_t size) {
    uint32_t s = blk_size_for(size);
    if (s == 0 || s > EX_BLOCK_SPACE) return nullptr;
    MemBlk* b = bins_take(&ex_mem.bins, ex_mem.max_b_i, s);
    return b ? blk_data(b) : nullptr;
}

void ex_mem_free(void* p) {
    if (!p) return;
    bool was_rem;
    MemBlk* b = blk_release(&ex_mem.bins, blk_of(p), &was_rem);
    bin_put(&ex_mem.bins, b, was_rem);
}

void* ex_mem_realloc(void* p, uint64_t size) {
    if (!p) return ex_mem_alloc(size);
    // A heap block from before emergency mode: its size is unknown here, so
    // the request is refused rather than guessed.
    if (!in_ex_pool(p)) return nullptr;
    uint32_t s = blk_size_for(size);
    if (s == 0 || s > EX_BLOCK_SPACE) return nullptr;
    MemBlk* b = blk_of(p);
    uint32_t cur = blk_size(b);
    if (s <= cur) {
        blk_shrink(&ex_mem.bins, b, s);
        return p;
    }
    if (blk_grow_forward(&ex_mem.bins, b, s)) return p;
    if (MemBlk* nb = blk_grow_backward(&ex_mem.bins, b, s)) return blk_data(nb);
    void* q = ex_mem_alloc(size);
    if (!q) return nullptr;
    std::memcpy(q, p, cur - BLK_HEAD);
    ex_mem_free(p);
    return q;
}

void stop_ex_mode() {
    Thd* t = curr_thd();
    if (!t || !t->ex_mode) return;
    // Everything taken from the pool during the request counts as released
    // now; the thread's own context must not hand any of it out again.
    drop_pool_memory(&t->own_mem);
    ex_mem_reset();
    t->ex_mode = 0;
    pthread_mutex_unlock(&ex_mutex);
}

}  // namespace zv::runtime
