// Memory contexts against glibc malloc/free for the pattern of a statement:
// many small blocks of 16 to 200 bytes, a few of them grown, then everything
// released at once (a context reset, or free() of every block).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdlib>
#include <random>
#include <vector>

#include "runtime/mem.h"
#include "runtime/mem_layout.h"

using namespace zv::runtime;

namespace {

constexpr int BLOCKS = 400;
constexpr int GROWN = 8;

struct Pattern {
    std::vector<uint32_t> sizes;
    std::vector<int> grown;  // indexes of blocks that are reallocated
    Pattern() {
        std::mt19937 rng(42);
        for (int i = 0; i < BLOCKS; ++i) sizes.push_back(16 + rng() % 185);
        for (int i = 0; i < GROWN; ++i) grown.push_back(static_cast<int>(rng() % BLOCKS));
    }
};

const Pattern& pattern() {
    static Pattern p;
    return p;
}

void BM_GlibcMalloc(benchmark::State& st) {
    const Pattern& p = pattern();
    std::vector<void*> ptrs(BLOCKS);
    for (auto _ : st) {
        for (int i = 0; i < BLOCKS; ++i) {
            ptrs[i] = std::malloc(p.sizes[i]);
            static_cast<char*>(ptrs[i])[0] = 1;
        }
        for (int i : p.grown) ptrs[i] = std::realloc(ptrs[i], p.sizes[i] * 4);
        benchmark::DoNotOptimize(ptrs.data());
        for (void* q : ptrs) std::free(q);
    }
    st.SetItemsProcessed(st.iterations() * BLOCKS);
}

// Allocates the pattern in ctx, then frees every block (free_each) or
// resets the context.
void run_context(benchmark::State& st, MemCtx* ctx, bool free_each = false) {
    const Pattern& p = pattern();
    std::vector<void*> ptrs(BLOCKS);
    for (auto _ : st) {
        for (int i = 0; i < BLOCKS; ++i) {
            ptrs[i] = mc_alloc(ctx, p.sizes[i]);
            static_cast<char*>(ptrs[i])[0] = 1;
        }
        for (int i : p.grown) ptrs[i] = mc_realloc(ctx, ptrs[i], p.sizes[i] * 4);
        benchmark::DoNotOptimize(ptrs.data());
        if (free_each) {
            for (void* q : ptrs) mc_free(ctx, q);
        } else {
            ctx->reset(ctx);
        }
    }
    st.SetItemsProcessed(st.iterations() * BLOCKS);
}

void BM_BinMemReset(benchmark::State& st) {
    BinMem m;
    init_bin_mem(&m, 64 * 1024, false, nullptr);
    run_context(st, as_ctx(&m));
    as_ctx(&m)->clear(as_ctx(&m));
}

void BM_BinMemFreeEach(benchmark::State& st) {
    BinMem m;
    init_bin_mem(&m, 64 * 1024, false, nullptr);
    MemCtx* ctx = as_ctx(&m);
    run_context(st, ctx, true);
    ctx->clear(ctx);
}

void BM_LockedBinMemReset(benchmark::State& st) {
    BinMem m;
    init_bin_mem(&m, 2 * 1024 * 1024, true, nullptr);
    run_context(st, as_ctx(&m));
    as_ctx(&m)->clear(as_ctx(&m));
}

// A statement's LinkMem over the thread's BinMem, as requests use them.
void BM_LinkMemOverBinMemReset(benchmark::State& st) {
    BinMem thread_mem;
    init_bin_mem(&thread_mem, 64 * 1024, false, nullptr);
    LinkMem m;
    init_link_mem(&m, false, as_ctx(&thread_mem));
    run_context(st, as_ctx(&m));
    as_ctx(&m)->clear(as_ctx(&m));
    as_ctx(&thread_mem)->clear(as_ctx(&thread_mem));
}

void BM_LinkMemOnHeapReset(benchmark::State& st) {
    LinkMem m;
    init_link_mem(&m, false, nullptr);
    run_context(st, as_ctx(&m));
    as_ctx(&m)->clear(as_ctx(&m));
}

BENCHMARK(BM_GlibcMalloc);
BENCHMARK(BM_BinMemReset);
BENCHMARK(BM_BinMemFreeEach);
BENCHMARK(BM_LockedBinMemReset);
BENCHMARK(BM_LinkMemOverBinMemReset);
BENCHMARK(BM_LinkMemOnHeapReset);

}  // namespace

int main(int argc, char** argv) { return run_checked_benchmarks(argc, argv, nullptr); }
