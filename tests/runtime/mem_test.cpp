// Memory contexts: wrapped blocks, LinkMem, BinMem (bins, chunks, big
// blocks), the process-wide context's size limit and emergency mode, the
// spare chunks kept for reuse, the scoped switch of the current context and
// the statistics of a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "log_dir.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/mem_block.h"
#include "runtime/mem_layout.h"
#include "runtime/trace.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

// A parent context over malloc that counts what it is asked.
struct CountingCtx {
    MemCtx head;
    int allocs = 0;
    int frees = 0;
    int reallocs = 0;
    uint32_t last_size = 0;
};

CountingCtx* counting(MemCtx* c) { return reinterpret_cast<CountingCtx*>(c); }

void init_counting(CountingCtx* c) {
    c->head = MemCtx{};
    c->head.alloc = [](MemCtx* m, uint32_t n) -> void* {
        counting(m)->allocs++;
        counting(m)->last_size = n;
        return std::malloc(n);
    };
    c->head.realloc = [](MemCtx* m, void* p, uint32_t n) -> void* {
        counting(m)->reallocs++;
        counting(m)->last_size = n;
        return std::realloc(p, n);
    };
    c->head.free = [](MemCtx* m, void* p) {
        if (!p) return;
        counting(m)->frees++;
        std::free(p);
    };
    c->head.raw_alloc = c->head.alloc;
}

uint32_t wrapped_size(void* p) { return reinterpret_cast<MemWrap*>(static_cast<char*>(p) - sizeof(MemWrap))->size; }

bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Walks every chunk of m and checks the block chain: sizes add up to the
// chunk, previous-size words and flags agree, no two free blocks touch, and
// every free block is in a bin. Returns the number of free blocks seen.
int check_chunks(BinMem* m) {
    int free_blocks = 0;
    for (MemLink* l = m->chunks.next; l != &m->chunks; l = l->next) {
        auto* b = reinterpret_cast<MemBlk*>(reinterpret_cast<char*>(l) + CHUNK_HEAD);
        uint32_t total = 0;
        uint32_t prev = 0;
        bool prev_free = false;
        for (;;) {
            EXPECT_EQ(b->prev_size, prev);
            EXPECT_EQ(blk_size(b) % 16, 0u);
            EXPECT_EQ((b->size_flags & BLK_PREV) != 0, total != 0);
            bool is_free = !blk_used(b);
            EXPECT_FALSE(is_free && prev_free) << "two free blocks touch";
            free_blocks += is_free;
            prev_free = is_free;
            prev = blk_size(b);
            total += blk_size(b);
            if (!(b->size_flags & BLK_NEXT)) break;
            b = blk_next(b);
        }
        EXPECT_EQ(total, m->chunk_size);
    }
    int binned = 0;
    for (MemLink& bin : m->bins.list)
        for (MemLink* e = bin.next; e != &bin; e = e->next) ++binned;
    EXPECT_EQ(binned, free_blocks);
    return free_blocks;
}

struct MemTest : ::testing::Test {
    TestThd t;
    CountingCtx parent;
    void SetUp() override { init_counting(&parent); }

    // Destroys c: every block taken from the parent has gone back.
    void destroy_and_check(MemCtx* c) {
        destroy_mem(c);
        EXPECT_EQ(parent.allocs, parent.frees);
    }
    // n blocks of size bytes come from the chunk c kept, without the parent,
    // and are given back.
    void expect_kept_chunk_serves(MemCtx* c, int n, uint32_t size) {
        int allocs = parent.allocs;
        std::vector<void*> ps;
        for (int i = 0; i < n; ++i) ps.push_back(mc_alloc(c, size));
        EXPECT_EQ(parent.allocs, allocs);
        for (void* p : ps) mc_free(c, p);
    }
};

TEST_F(MemTest, ZeroSizeReservesFourZeroedBytes) {
    void* p = mc_alloc(&parent.head, 0);
    EXPECT_EQ(parent.last_size, 4 + MEM_WRAP_EXTRA);
    EXPECT_EQ(wrapped_size(p), 4u);
    uint32_t first;
    std::memcpy(&first, p, 4);
    EXPECT_EQ(first, 0u);
    EXPECT_TRUE(aligned16(p));
    EXPECT_EQ(parent.head.allocated, 4u);
    mc_free(&parent.head, p);
    EXPECT_EQ(parent.head.freed, 4u);
    EXPECT_EQ(parent.frees, 1);
}

TEST_F(MemTest, StrdupSizes) {
    char* a = mc_strdup(&parent.head, "abc");
    EXPECT_STREQ(a, "abc");
    EXPECT_EQ(wrapped_size(a), 5u);
    char* e = mc_strdup(&parent.head, "");
    EXPECT_STREQ(e, "");
    EXPECT_EQ(wrapped_size(e), 4u);
    int before = parent.allocs;
    EXPECT_EQ(mc_strdup(&parent.head, nullptr), nullptr);
    EXPECT_EQ(parent.allocs, before);
    mc_free_owned(a);
    mc_free_owned(e);
    EXPECT_EQ(parent.frees, 2);
}

TEST_F(MemTest, Alloc0ZeroesAndReallocKeepsData) {
    auto* p = static_cast<unsigned char*>(mc_alloc0(&parent.head, 100));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
    std::memset(p, 0xab, 100);
    auto* q = static_cast<unsigned char*>(mc_realloc(&parent.head, p, 5000));
    EXPECT_EQ(wrapped_size(q), 5000u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], 0xab);
    EXPECT_EQ(parent.head.allocated, 5100u);
    EXPECT_EQ(parent.head.freed, 100u);
    mc_free(&parent.head, q);
}

TEST_F(MemTest, DamagedTrailerOrDoubleFreeRaises) {
    BinMem* m = create_bin_mem(&parent.head, 4096, false);
    auto* p = static_cast<char*>(mc_alloc(as_ctx(m), 10));
    p[10] = 'x';
    EXPECT_EQ(raised_level([&] { mc_free(as_ctx(m), p); }), LV_SYSTEM);
    EXPECT_EQ(t.thd.err.row, ERR_MEM_FREE);
    // The message names the whole address of the block's size word.
    char want[64];
    std::snprintf(want, sizeof want, "damaged memory block at %p (mc_free)", static_cast<void*>(p - 8));
    EXPECT_STREQ(t.thd.err.text, want);
    EXPECT_EQ(raised_level([&] { mc_realloc(as_ctx(m), p, 40); }), LV_SYSTEM);
    EXPECT_EQ(t.thd.err.row, ERR_MEM_FREE);

    void* q = mc_alloc(as_ctx(m), 32);
    mc_free(as_ctx(m), q);
    EXPECT_EQ(raised_level([&] { mc_free(as_ctx(m), q); }), LV_SYSTEM);
    EXPECT_EQ(t.thd.err.row, ERR_MEM_FREE);
    // A block that merged into the free block before it keeps its header
    // bytes untouched by the bins: its second free is caught all the same.
    void* first = mc_alloc(as_ctx(m), 64);
    void* second = mc_alloc(as_ctx(m), 64);
    void* after = mc_alloc(as_ctx(m), 64);  // keeps second from the chunk's free rest
    mc_free(as_ctx(m), first);
    mc_free(as_ctx(m), second);
    EXPECT_EQ(raised_level([&] { mc_free(as_ctx(m), second); }), LV_SYSTEM);
    EXPECT_EQ(t.thd.err.row, ERR_MEM_FREE);
    mc_free(as_ctx(m), after);
    destroy_and_check(as_ctx(m));
}

TEST_F(MemTest, MemErrorLevels) {
    EXPECT_EQ(raised_level([] { MemError(); }), LV_MEMORY);
    EXPECT_EQ(t.thd.err.row, ERR_MEM_ALLOC);
    SetErr(LV_SYSTEM, ERR_MALLOC_OVER_MAX, 7);
    EXPECT_EQ(raised_level([] { MemError(); }), LV_SYSTEM);
    EXPECT_EQ(t.thd.err.row, 569);
    t.thd.err = ErrState{};
    SetErr(LV_ERROR, ERR_DATA_LEN);
    EXPECT_EQ(raised_level([] { MemError(); }), LV_MEMORY);
    EXPECT_EQ(t.thd.err.row, ERR_MEM_ALLOC);
}

TEST_F(MemTest, BigBlockThreshold) {
    constexpr uint32_t chunk = 32 * 1024;
    BinMem* m = create_bin_mem(&parent.head, chunk, false);
    MemCtx* c = as_ctx(m);
    // Block size chunk - 32 (the largest that leaves a minimal rest): carved.
    void* carved = c->alloc(c, chunk - 32 - BLK_HEAD);
    EXPECT_EQ(parent.last_size, chunk + CHUNK_HEAD);
    EXPECT_TRUE(mem_list_empty(&m->big_blocks));
    // Block size chunk - 16, past chunk - 24: a big block of its own.
    void* big = c->alloc(c, chunk - 16 - BLK_HEAD);
    EXPECT_EQ(parent.last_size, chunk - 16 + CHUNK_HEAD);
    EXPECT_FALSE(mem_list_empty(&m->big_blocks));
    EXPECT_TRUE(aligned16(carved));
    EXPECT_TRUE(aligned16(big));
    int frees = parent.frees;
    c->free(c, big);
    EXPECT_EQ(parent.frees, frees + 1);
    c->free(c, carved);
    EXPECT_EQ(parent.frees, frees + 1);  // the last chunk stays
    check_chunks(m);
    destroy_and_check(c);
}

TEST_F(MemTest, FreeingTwoChunksKeepsOne) {
    BinMem* m = create_bin_mem(&parent.head, 4096, false);
    MemCtx* c = as_ctx(m);
    int base = parent.allocs;
    std::vector<void*> blocks;
    while (parent.allocs < base + 2) blocks.push_back(mc_alloc(c, 600));
    EXPECT_EQ(parent.allocs, base + 2);
    int frees = parent.frees;
    for (void* p : blocks) mc_free(c, p);
    EXPECT_EQ(parent.frees, frees + 1);
    EXPECT_EQ(check_chunks(m), 1);
    // The kept chunk serves again without the parent.
    expect_kept_chunk_serves(c, 1, 600);
    destroy_and_check(c);
}

TEST_F(MemTest, ResetKeepsOneChunkAndReleasesTheRest) {
    BinMem* m = create_bin_mem(&parent.head, 4096, false);
    MemCtx* c = as_ctx(m);
    int base = parent.allocs;
    for (int i = 0; i < 40; ++i) mc_alloc(c, 300);
    mc_alloc(c, 10000);
    int taken = parent.allocs - base;
    EXPECT_GT(taken, 2);
    int frees = parent.frees;
    c->reset(c);
    EXPECT_EQ(parent.frees, frees + taken - 1);
    EXPECT_EQ(check_chunks(m), 1);
    expect_kept_chunk_serves(c, 10, 300);
    destroy_and_check(c);
}

// A context reset and used again, as a statement's context is on every
// execution: free blocks filed in bins of many sizes before the reset are
// never handed out after it, over several rounds.
TEST_F(MemTest, ResetForgetsEveryFiledBlock) {
    BinMem* m = create_bin_mem(&parent.head, 4096, false);
    MemCtx* c = as_ctx(m);
    const uint32_t sizes[] = {8, 40, 100, 200, 300, 470, 600, 1000};
    c->free(c, c->alloc(c, 8));  // the chunk that stays
    for (int round = 0; round < 4; ++round) {
        // Fill the kept chunk, then free every other block: the freed ones
        // cannot merge and stay filed by size.
        std::vector<void*> held;
        const int base = parent.allocs;
        for (int i = 0; parent.allocs == base; ++i) held.push_back(c->alloc(c, sizes[(i + round) % 8]));
        held.pop_back();
        for (size_t i = 0; i < held.size(); i += 2) c->free(c, held[i]);
        EXPECT_GT(check_chunks(m), 3);
        c->reset(c);
        EXPECT_EQ(check_chunks(m), 1);
        // Everything handed out now is disjoint, and fills the one chunk.
        std::vector<std::pair<char*, uint32_t>> got;
        const int before = parent.allocs;
        for (int i = 0; parent.allocs == before; ++i) {
            const uint32_t n = sizes[(i * 3 + round) % 8];
            got.emplace_back(static_cast<char*>(c->alloc(c, n)), n);
        }
        got.pop_back();  // the block that took a new chunk
        std::sort(got.begin(), got.end());
        for (size_t i = 1; i < got.size(); ++i)
            ASSERT_LE(got[i - 1].first + got[i - 1].second, got[i].first) << "round " << round;
        check_chunks(m);
        c->reset(c);
    }
    destroy_and_check(c);
}

// A context reused for one block each time skips its reset only while
// that block is all it holds; any other block, a context made on it or
// emergency mode resets it.
TEST_F(MemTest, ResetButKeepsOnlyALoneBlock) {
    struct Case {
        const char* what;
        void (*act)(MemCtx* c, void*& block, TestThd& t);
        bool kept;
    };
    const Case cases[] = {
        {"the block alone", [](MemCtx*, void*&, TestThd&) {}, true},
        {"another freed again", [](MemCtx* c, void*&, TestThd&) { mc_free(c, mc_alloc(c, 500)); }, true},
        {"another still out", [](MemCtx* c, void*&, TestThd&) { mc_alloc(c, 24); }, false},
        {"a big block out", [](MemCtx* c, void*&, TestThd&) { mc_alloc(c, 9000); }, false},
        {"a context made on it", [](MemCtx* c, void*&, TestThd&) { create_link_mem(c, false); }, false},
        {"no block", [](MemCtx*, void*& b, TestThd&) { b = nullptr; }, false},
        {"emergency mode", [](MemCtx*, void*&, TestThd& th) { th.thd.ex_mode = 1; }, false},
    };
    for (const Case& k : cases) {
        BinMem* m = create_bin_mem(&parent.head, 4096, false);
        MemCtx* c = as_ctx(m);
        void* block = mc_alloc(c, 64);
        std::memset(block, 0x5A, 64);
        void* kept = block;
        k.act(c, block, t);
        EXPECT_EQ(mem_reset_but(c, block), k.kept) << k.what;
        t.thd.ex_mode = 0;
        if (k.kept) {
            EXPECT_EQ(mem_stats(c).blocks, 1u) << k.what;
            EXPECT_EQ(static_cast<unsigned char*>(kept)[63], 0x5A) << k.what;
            // The kept block is not handed out again.
            auto* other = static_cast<char*>(mc_alloc(c, 64));
            EXPECT_TRUE(other + 64 <= kept || static_cast<char*>(kept) + 64 <= other) << k.what;
        } else {
            EXPECT_EQ(mem_stats(c).blocks, 0u) << k.what;
            EXPECT_EQ(c->first_child, nullptr) << k.what;
        }
        check_chunks(m);
        destroy_and_check(c);
    }
}

TEST_F(MemTest, BinReallocInPlaceAndBackward) {
    BinMem* m = create_bin_mem(&parent.head, 8192, false);
    MemCtx* c = as_ctx(m);
    auto* a = static_cast<char*>(c->alloc(c, 1000));
    auto* b = static_cast<char*>(c->alloc(c, 1000));
    auto* guard = c->alloc(c, 100);
    std::memset(b, 'b', 1000);
    // Shrinking keeps the place.
    EXPECT_EQ(c->realloc(c, b, 200), b);
    check_chunks(m);
    // Growing moves down into the free block before it.
    c->free(c, a);
    auto* g = static_cast<char*>(c->realloc(c, b, 900));
    EXPECT_EQ(g, a);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(g[i], 'b');
    check_chunks(m);
    c->free(c, g);
    c->free(c, guard);
    EXPECT_EQ(check_chunks(m), 1);
    destroy_mem(c);
}

TEST_F(MemTest, LinkMemReleasesEveryBlock) {
    LinkMem* m = create_link_mem(&parent.head, false);
    MemCtx* c = as_ctx(m);
    int base = parent.allocs;
    std::vector<char*> ps;
    for (int i = 0; i < 20; ++i) {
        ps.push_back(static_cast<char*>(mc_alloc(c, 10 + i)));
        EXPECT_TRUE(aligned16(ps.back()));
        std::memset(ps.back(), i, 10 + i);
    }
    ps[3] = static_cast<char*>(mc_realloc(c, ps[3], 4000));
    for (int i = 0; i < 13; ++i) ASSERT_EQ(ps[3][i], 3);
    mc_free(c, ps[5]);
    EXPECT_EQ(parent.allocs - base, 20);
    c->reset(c);
    EXPECT_EQ(parent.frees, 20);
    destroy_and_check(c);
}

// Random allocations, reallocations and frees against a shadow copy of every
// block's contents.
void random_workout(MemCtx* c, uint32_t seed, BinMem* bin) {
    std::mt19937 rng(seed);
    struct Shadow { uint32_t size; unsigned char fill; };
    std::map<unsigned char*, Shadow> live;
    auto check = [&](unsigned char* p, const Shadow& s) {
        ASSERT_TRUE(aligned16(p));
        for (uint32_t i = 0; i < s.size; ++i) ASSERT_EQ(p[i], s.fill) << "offset " << i;
    };
    auto pick_size = [&]() -> uint32_t {
        switch (rng() % 8) {
            case 0: return rng() % 8;
            case 1: return 4000 + rng() % 6000;
            default: return 8 + rng() % 500;
        }
    };
    for (int step = 0; step < 6000; ++step) {
        unsigned op = rng() % 10;
        if (live.empty() || op < 5) {
            uint32_t n = pick_size();
            auto* p = static_cast<unsigned char*>(mc_alloc(c, n));
            ASSERT_EQ(live.count(p), 0u);
            auto fill = static_cast<unsigned char>(rng());
            std::memset(p, fill, n);
            live[p] = {n, fill};
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            unsigned char* p = it->first;
            Shadow s = it->second;
            check(p, s);
            live.erase(it);
            if (op < 8) {
                mc_free(c, p);
            } else {
                uint32_t n = pick_size();
                auto* q = static_cast<unsigned char*>(mc_realloc(c, p, n));
                check(q, {std::min(n, s.size), s.fill});
                std::memset(q, s.fill, n);
                live[q] = {n, s.fill};
            }
        }
        if (bin && step % 100 == 0) check_chunks(bin);
    }
    for (auto& [p, s] : live) {
        check(p, s);
        mc_free(c, p);
    }
}

TEST_F(MemTest, RandomBinMemAgainstShadow) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        BinMem* m = create_bin_mem(&parent.head, 8192, false);
        random_workout(as_ctx(m), seed, m);
        EXPECT_EQ(check_chunks(m), 1);
        EXPECT_TRUE(mem_list_empty(&m->big_blocks));
        EXPECT_EQ(as_ctx(m)->allocated, as_ctx(m)->freed);
        destroy_mem(as_ctx(m));
    }
    EXPECT_EQ(parent.allocs, parent.frees);
}

TEST_F(MemTest, RandomLinkMemOverBinMem) {
    BinMem* bin = create_bin_mem(&parent.head, 16384, false);
    LinkMem* m = create_link_mem(as_ctx(bin), false);
    random_workout(as_ctx(m), 7, bin);
    destroy_mem(as_ctx(m));
    EXPECT_EQ(check_chunks(bin), 1);
    destroy_and_check(as_ctx(bin));
}

// Four threads allocate and free in one locked context at once.
void hammer(MemCtx* c) {
    std::vector<std::thread> ts;
    for (int k = 0; k < 4; ++k) {
        ts.emplace_back([c, k] {
            TestThd own;
            std::vector<unsigned char*> ps;
            for (int i = 0; i < 2000; ++i) {
                auto* p = static_cast<unsigned char*>(mc_alloc(c, 16 + (i * 37 + k) % 700));
                p[0] = static_cast<unsigned char>(k);
                ps.push_back(p);
                if (i % 3 == 0) {
                    ASSERT_EQ(ps.front()[0], k);
                    mc_free(c, ps.front());
                    ps.erase(ps.begin());
                }
            }
            for (unsigned char* p : ps) mc_free(c, p);
        });
    }
    for (auto& th : ts) th.join();
    EXPECT_EQ(c->allocated, c->freed);
}

TEST_F(MemTest, LockedContextsAcrossThreads) {
    BinMem* m = create_bin_mem(&parent.head, 16384, true);
    hammer(as_ctx(m));
    EXPECT_EQ(check_chunks(m), 1);
    LinkMem* l = create_link_mem(as_ctx(m), true);
    hammer(as_ctx(l));
    EXPECT_TRUE(mem_list_empty(&l->blocks));
    destroy_mem(as_ctx(l));
    destroy_and_check(as_ctx(m));
}

// The statistics of a tree of contexts: blocks and bytes out, their peak,
// children listed under their parent until they or the parent go.
TEST_F(MemTest, StatisticsOfAContextTree) {
    BinMem* root = create_bin_mem(&parent.head, 8192, false);
    mem_set_name(as_ctx(root), "root");
    LinkMem* a = create_link_mem(as_ctx(root), false);
    mem_set_name(as_ctx(a), "a");
    BinMem* b = create_bin_mem(as_ctx(root), 4096, true);
    LinkMem* c = create_link_mem(as_ctx(a), false);
    void* r1 = mc_alloc(as_ctx(root), 10);
    mc_alloc(as_ctx(root), 20);
    mc_free(as_ctx(root), r1);
    void* a1 = mc_alloc(as_ctx(a), 100);
    mc_alloc(as_ctx(a), 50);
    mc_free(as_ctx(a), a1);
    mc_realloc(as_ctx(b), mc_alloc(as_ctx(b), 8), 300);
    mc_strdup(as_ctx(c), "abc");

    using Row = std::tuple<int, std::string, uint64_t, uint64_t, uint64_t>;
    auto tree = [&] {
        std::vector<Row> rows;
        mem_stats_walk(
            as_ctx(root),
            [](int depth, const MemStats& st, void* arg) {
                static_cast<std::vector<Row>*>(arg)->emplace_back(depth, st.name, st.blocks, st.bytes, st.peak);
            },
            &rows);
        return rows;
    };
    // The context storage of a, b and c is itself a block of its parent.
    const uint64_t link_size = sizeof(LinkMem), bin_size = sizeof(BinMem);
    EXPECT_EQ(tree(), (std::vector<Row>{
                          {0, "root", 3, 20 + link_size + bin_size, 10 + 20 + link_size + bin_size},
                          {1, "BinMem", 1, 300, 300},
                          {1, "a", 2, 50 + link_size, 100 + 50 + link_size},
                          {2, "LinkMem", 1, 5, 5},
                      }));
    // The same tree in the trace log, indented by depth.
    TempLogDir dir;
    init_err_mgr(dir.path.c_str());
    trace_mem_stats(as_ctx(a));
    close_err_mgr();
    const std::string trace = dir.read("TRACE.LOG");
    for (const std::string& line : {"\ta: blocks 2, bytes " + std::to_string(50 + link_size) + ", peak " +
                                        std::to_string(150 + link_size) + "\r\n",
                                    std::string("\t  LinkMem: blocks 1, bytes 5, peak 5\r\n")}) {
        EXPECT_NE(trace.find(line), std::string::npos) << line << " in\n" << trace;
    }
    // A reset releases the children with the blocks; the peak stays.
    as_ctx(a)->reset(as_ctx(a));
    destroy_mem(as_ctx(b));
    EXPECT_EQ(tree(), (std::vector<Row>{
                          {0, "root", 2, 20 + link_size, 10 + 20 + link_size + bin_size},
                          {1, "a", 0, 0, 100 + 50 + link_size},
                      }));
    destroy_mem(as_ctx(a));
    destroy_and_check(as_ctx(root));
}

TEST_F(MemTest, CurrMemFollowsThread) {
    EXPECT_EQ(curr_mem(), as_ctx(&t.thd.own_mem));
    std::thread([] { EXPECT_EQ(curr_mem(), &g_mem); }).join();
}

// A switch gives the current context back when its scope ends, also when an
// error unwinds through it: the catching code already sees the context of
// the scope it returns to, before its frame restores anything.
TEST_F(MemTest, SwitchRestoresTheContextOnUnwinding) {
    LinkMem* a = create_link_mem(&parent.head, false);
    LinkMem* b = create_link_mem(&parent.head, false);
    MemCtx* base = curr_mem();
    {
        MemSwitch to_a(as_ctx(a));
        ExFrame fr;
        try {
            MemSwitch to_b(as_ctx(b));
            EXPECT_EQ(curr_mem(), as_ctx(b));
            rk_throw(LV_ERROR, ERR_DIV_ZERO);
        } catch (const RkError& e) {
            fr.caught(e);
            EXPECT_EQ(curr_mem(), as_ctx(a));
        }
    }
    EXPECT_EQ(curr_mem(), base);
    destroy_mem(as_ctx(b));
    destroy_and_check(as_ctx(a));
}

// The system heap as tests see it: counts calls and fails on demand.
std::atomic<int> g_heap_calls{0};
std::atomic<bool> g_heap_fails{false};

void* test_malloc(size_t n) {
    g_heap_calls++;
    return g_heap_fails ? nullptr : std::malloc(n);
}

void* test_realloc(void* p, size_t n) {
    g_heap_calls++;
    return g_heap_fails ? nullptr : std::realloc(p, n);
}

struct HeapTest : MemTest {
    int32_t saved_limit = g_max_malloc_once_mb;
    void SetUp() override {
        MemTest::SetUp();
        g_heap_calls = 0;
        g_heap_fails = false;
        g_sys_malloc = test_malloc;
        g_sys_realloc = test_realloc;
    }
    void TearDown() override {
        g_sys_malloc = std::malloc;
        g_sys_realloc = std::realloc;
        g_max_malloc_once_mb = saved_limit;
    }
};

TEST_F(HeapTest, OverLimitFailsWithoutTouchingTheHeap) {
    g_max_malloc_once_mb = 64;
    constexpr uint32_t limit = 64u * 1048576;
    EXPECT_EQ(g_mem.alloc(&g_mem, limit + 1), nullptr);
    EXPECT_EQ(t.thd.err.level, LV_SYSTEM);
    EXPECT_EQ(t.thd.err.row, 569);
    EXPECT_STREQ(t.thd.err.text, "a single allocation exceeds the maximum (64 megabytes)");
    EXPECT_EQ(g_heap_calls, 0);
    // Through mc_alloc the error is raised with its own row.
    t.thd.err = ErrState{};
    EXPECT_EQ(raised_level([] { mc_alloc(&g_mem, limit); }), LV_SYSTEM);
    EXPECT_EQ(t.thd.err.row, 569);
    EXPECT_EQ(g_heap_calls, 0);
    // Exactly the limit reaches the heap.
    void* p = g_mem.alloc(&g_mem, limit);
    EXPECT_EQ(g_heap_calls, 1);
    g_mem.free(&g_mem, p);
}

TEST_F(HeapTest, EmergencyModeServesTheRequestAndMakesOthersWait) {
    MemCtx* own = curr_mem();
    BinMem* shared = create_bin_mem(nullptr, 16384, true);
    g_heap_fails = true;
    int first = g_heap_calls;
    EXPECT_EQ(raised_level([&] { mc_alloc(own, 100000); }), LV_MEMORY);
    EXPECT_EQ(t.thd.err.row, ERR_MEM_ALLOC);
    EXPECT_EQ(t.thd.ex_mode, 1u);
    EXPECT_EQ(g_heap_calls - first, 2);

    // The request goes on with pool memory in its own context and the
    // contexts built on it; longer-lived contexts get none of it.
    auto* a = static_cast<char*>(mc_alloc(own, 200000));
    auto* b = static_cast<char*>(mc_alloc(own, 100));
    EXPECT_TRUE(in_ex_pool(a) && in_ex_pool(b));
    std::memset(a, 1, 200000);
    a = static_cast<char*>(mc_realloc(own, a, 300000));
    for (int i = 0; i < 200000; i += 999) ASSERT_EQ(a[i], 1);
    LinkMem* stmt = create_link_mem(own, false);
    void* s = mc_alloc(as_ctx(stmt), 50000);
    EXPECT_TRUE(in_ex_pool(s));
    destroy_mem(as_ctx(stmt));
    EXPECT_EQ(raised_level([&] { mc_alloc(as_ctx(shared), 20000); }), LV_MEMORY);
    EXPECT_EQ(raised_level([&] { mc_alloc(&g_mem, 5000); }), LV_MEMORY);
    EXPECT_EQ(raised_level([&] { mc_alloc(own, 2000000); }), LV_MEMORY);  // larger than the pool

    // A second thread whose heap fails twice waits for the end of the request.
    std::atomic<bool> done{false};
    std::atomic<uint32_t> other_mode{99};
    int calls = g_heap_calls;
    std::thread other([&] {
        TestThd o;
        void* p = mc_alloc(curr_mem(), 100000);
        other_mode = o.thd.ex_mode;
        mc_free(curr_mem(), p);
        done = true;
    });
    while (g_heap_calls == calls) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    g_heap_fails = false;
    stop_ex_mode();
    other.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(other_mode, 0u);
    EXPECT_EQ(t.thd.ex_mode, 0u);

    // Pool blocks counted as released; the own context goes on from the heap.
    mc_free(own, b);
    void* c = mc_alloc(own, 100);
    EXPECT_FALSE(in_ex_pool(c));
    own->reset(own);
    destroy_mem(as_ctx(shared));
}

int chunk_count(BinMem* m) {
    int n = 0;
    for (MemLink* l = m->chunks.next; l != &m->chunks; l = l->next) ++n;
    return n;
}

// Fills c with 600-byte blocks until it holds n chunks.
void fill_chunks(BinMem* m, int n) {
    while (chunk_count(m) < n) mc_alloc(as_ctx(m), 600);
}

constexpr uint64_t SPARE_4K = 4096 + CHUNK_HEAD;

struct SpareTest : HeapTest {
    void TearDown() override {
        set_spare_chunk_limit(0);
        HeapTest::TearDown();
    }
};

// A context on the heap that is reset gives its chunks to the spares up to
// the bound and takes them back before the heap; the rest goes to the heap.
TEST_F(SpareTest, ResetChunksAreKeptWithinTheBoundAndReused) {
    set_spare_chunk_limit(3 * SPARE_4K + 100);
    BinMem* m = create_bin_mem(nullptr, 4096, false);
    MemCtx* c = as_ctx(m);
    int calls = g_heap_calls;
    fill_chunks(m, 5);
    EXPECT_EQ(g_heap_calls - calls, 5);
    c->reset(c);  // one chunk stays, three are kept, one goes to the heap
    EXPECT_EQ(chunk_count(m), 1);
    SpareInfo kept = spare_chunk_info();
    EXPECT_EQ(kept.chunks, 3u);
    EXPECT_EQ(kept.bytes, 3 * SPARE_4K);
    calls = g_heap_calls;
    fill_chunks(m, 5);
    EXPECT_EQ(g_heap_calls - calls, 1);
    EXPECT_EQ(spare_chunk_info().chunks, 0u);
    check_chunks(m);
    // A chunk freed whole while others remain is kept as well.
    c->reset(c);
    void* a = mc_alloc(c, 3000);
    void* b = mc_alloc(c, 3000);
    EXPECT_EQ(chunk_count(m), 2);
    EXPECT_EQ(spare_chunk_info().chunks, 2u);
    mc_free(c, b);
    EXPECT_EQ(spare_chunk_info().chunks, 3u);
    mc_free(c, a);
    destroy_mem(c);
    EXPECT_EQ(spare_chunk_info().chunks, 3u);  // the last chunk found no room
    // Lowering the bound frees the spares above it.
    set_spare_chunk_limit(SPARE_4K);
    EXPECT_EQ(spare_chunk_info().chunks, 1u);
    set_spare_chunk_limit(0);
    EXPECT_EQ(spare_chunk_info().bytes, 0u);
}

// Spares serve only chunks of their own size; chunks of a context on a
// parent never become spares; a size past the four kept lists goes to the
// heap.
TEST_F(SpareTest, SparesServeTheirOwnSizeOnly) {
    set_spare_chunk_limit(64 * SPARE_4K);
    BinMem* small = create_bin_mem(nullptr, 4096, false);
    fill_chunks(small, 2);
    destroy_mem(as_ctx(small));
    EXPECT_EQ(spare_chunk_info().chunks, 2u);
    BinMem* other = create_bin_mem(nullptr, 8192, false);
    int calls = g_heap_calls;
    fill_chunks(other, 2);
    EXPECT_EQ(g_heap_calls - calls, 2);
    destroy_mem(as_ctx(other));
    EXPECT_EQ(spare_chunk_info().chunks, 4u);
    BinMem* child = create_bin_mem(&parent.head, 4096, false);
    fill_chunks(child, 3);
    destroy_and_check(as_ctx(child));
    EXPECT_EQ(spare_chunk_info().chunks, 4u);
    for (uint32_t size : {12288u, 16384u, 20480u}) {
        BinMem* b = create_bin_mem(nullptr, size, false);
        fill_chunks(b, 1);
        destroy_mem(as_ctx(b));
    }
    // Four sizes are listed (4K, 8K, 12K, 16K); 20K found no list.
    EXPECT_EQ(spare_chunk_info().chunks, 6u);
    EXPECT_EQ(spare_chunk_info().bytes, 2 * SPARE_4K + 2 * (8192 + CHUNK_HEAD) + 12288 + 16384 + 2 * CHUNK_HEAD);
}

// Threads filling and resetting their contexts share the spares: the bound
// holds throughout and every chunk taken back is whole.
TEST_F(SpareTest, ThreadsShareTheSparesWithinTheBound) {
    const uint64_t limit = 10 * SPARE_4K;
    set_spare_chunk_limit(limit);
    std::atomic<bool> over{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            TestThd o;
            BinMem* m = create_bin_mem(nullptr, 4096, false);
            for (int round = 0; round < 50; ++round) {
                fill_chunks(m, 2 + (round + k) % 6);
                check_chunks(m);
                as_ctx(m)->reset(as_ctx(m));
                if (spare_chunk_info().bytes > limit) over = true;
            }
            destroy_mem(as_ctx(m));
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_FALSE(over);
    EXPECT_LE(spare_chunk_info().bytes, limit);
    EXPECT_GT(spare_chunk_info().chunks, 0u);
}

}  // namespace
