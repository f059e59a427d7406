// Spare chunks: the chunks that bin contexts on the system heap give back,
// kept for the next chunk of the same size instead of going to the heap.
// A request that fills megabytes of a thread's context hands its chunks
// back when the task ends; the heap would return that memory to the system
// (its top is trimmed past a small threshold) and the next such request
// would fault every page in again. The spares are bounded in bytes
// (g_spare_chunk_limit); past the bound a chunk goes to the heap as before.
#include <pthread.h>

#include "runtime/guard.h"
#include "runtime/mem_block.h"

namespace zv::runtime {

namespace {

// Chunk sizes in use are few (one per kind of context on the heap): a list
// for each of the first few sizes met, a chunk of another size is not kept.
constexpr int SPARE_SIZES = 4;

// A spare chunk links to the next of its size through its first word.
struct Spare {
    Spare* next;
};

struct Spares {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    uint64_t size[SPARE_SIZES] = {};
    Spare* top[SPARE_SIZES] = {};
    uint64_t bytes = 0;
    uint64_t chunks = 0;
};

Spares spares;

// Frees spare chunks, under the mutex, until at most keep bytes are kept.
void trim_spares(uint64_t keep) {
    for (int i = 0; i < SPARE_SIZES && spares.bytes > keep; ++i) {
        while (spares.top[i] && spares.bytes > keep) {
            Spare* s = spares.top[i];
            spares.top[i] = s->next;
            spares.bytes -= spares.size[i];
            --spares.chunks;
            top_mem_free(s);
        }
    }
}

}  // namespace

std::atomic<uint64_t> g_spare_chunk_limit{0};

void* spare_chunk_take(uint64_t size) {
    if (g_spare_chunk_limit.load(std::memory_order_relaxed) == 0) return nullptr;
    MutexGuard g(&spares.mutex);
    for (int i = 0; i < SPARE_SIZES; ++i) {
        if (spares.size[i] != size || !spares.top[i]) continue;
        Spare* s = spares.top[i];
        spares.top[i] = s->next;
        spares.bytes -= size;
        --spares.chunks;
        return s;
    }
    return nullptr;
}

bool spare_chunk_keep(void* chunk, uint64_t size) {
    const uint64_t limit = g_spare_chunk_limit.load(std::memory_order_relaxed);
    if (size > limit) return false;
    MutexGuard g(&spares.mutex);
    if (spares.bytes + size > limit) return false;
    int slot = -1;
    for (int i = 0; i < SPARE_SIZES && slot < 0; ++i)
        if (spares.size[i] == size) slot = i;
    for (int i = 0; i < SPARE_SIZES && slot < 0; ++i)
        if (!spares.top[i]) slot = i;
    if (slot < 0) return false;
    spares.size[slot] = size;
    Spare* s = static_cast<Spare*>(chunk);
    s->next = spares.top[slot];
    spares.top[slot] = s;
    spares.bytes += size;
    ++spares.chunks;
    return true;
}

void set_spare_chunk_limit(uint64_t bytes) {
    MutexGuard g(&spares.mutex);
    g_spare_chunk_limit.store(bytes, std::memory_order_relaxed);
    trim_spares(bytes);
}

SpareInfo spare_chunk_info() {
    MutexGuard g(&spares.mutex);
    return SpareInfo{spares.chunks, spares.bytes};
}

}  // namespace zv::runtime
