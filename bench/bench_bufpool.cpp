// The shared buffer pool against the obvious alternatives:
// - pin, read and unpin of cached blocks by 1, 4 and 8 threads, against a
//   hash map of the same blocks guarded by one std::shared_mutex (a shared
//   lock held while the block is read) and against 64 such maps each under
//   its own mutex (a sharded map); the pool with its default 4 groups and
//   with 64; and, as the machine's load makes separate runs of one thread
//   differ more than the pools do, a pool of 4 groups and one of 64 read
//   in turn, in short batches timed by the thread's CPU clock;
// - a sequential scan of a table four times the pool's size, so that every
//   block is read and evicted again, against pread of the same file.
// same_reads() first shows both sides read the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "bench_main.h"
#include "runtime/mem.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"
#include "storage/buffer/buff.h"
#include "storage/buffer/buff_pool.h"
#include "storage/buffer/buff_wb.h"
#include "storage/buffer/lbuff.h"
#include "storage/file/mount.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"

using namespace zv::storage;

namespace {

constexpr uint32_t HOT_BLOCKS = 4096;     // 32 MB of cached blocks
constexpr uint32_t SCAN_BLOCKS = 4096;    // the table scanned: 32 MB
constexpr uint32_t SCAN_POOL_MB = 8;      // a quarter of it
constexpr uint32_t HOT_POOL_MB = 64;
constexpr uint32_t SHARDS = 64;

// The calling thread's record, made on first use.
struct BenchThd {
    Thd thd;
    BenchThd() {
        init_thd(&thd, THD_MAIN, 32 * 1024);
        set_curr_thd(&thd);
    }
};
thread_local std::unique_ptr<BenchThd> t_thd;
void ensure_thd() {
    if (!t_thd) t_thd = std::make_unique<BenchThd>();
}

// Where block k keeps its number: a row in the middle of the block, at an
// offset that differs from block to block, as rows do (one fixed offset in
// every 8 KB frame would put all the reads in a few cache sets).
uint32_t row_of(uint32_t k) { return 64 + (k % 120) * 64; }

uint64_t word(const uint8_t* frame, uint32_t k) {
    uint64_t v;
    std::memcpy(&v, frame + row_of(k), sizeof v);
    return v;
}

// A data tablespace over one file in a fresh folder.
struct Env {
    std::string top;
    std::string file;
    Tablespace* space = nullptr;
    uint32_t base = 0;  // first slotted page
    int fd = -1;        // the file, for pread
    std::unordered_map<uint64_t, uint8_t*> map;
    std::shared_mutex map_mutex;
    // The sharded map: block k in shard k % SHARDS.
    struct alignas(64) Shard {
        std::shared_mutex mutex;
        std::unordered_map<uint64_t, uint8_t*> map;
    };
    Shard shards[SHARDS];
    int groups = 0;
    bool scan_started = false;

    Env() {
        init_mem_mgr();
        ensure_thd();
        char tmpl[] = "/tmp/zv_bench_XXXXXX";
        top = ::mkdtemp(tmpl);
        for (const char* d : {"/bin", "/SETUP", "/DATA"}) ::mkdir((top + d).c_str(), 0700);
        FILE* m = std::fopen((top + "/SETUP/mount.ini").c_str(), "w");
        std::fprintf(m, "/DATA %s/DATA\n", top.c_str());
        std::fclose(m);
        std::string why;
        load_mount_info((top + "/bin").c_str(), &why);
        g_data_block_size = 8192;
        init_space_mgr();
        DataFile* f = create_data_file("/DATA/BENCH.DBF", 128 * MB, 128 * MB, 64 * MB);
        space = new_tablespace(SPACE_DATA, DATA_SPACE_ID, nullptr);
        add_space_file_rec(space, f);
        register_tablespace(space);
        base = blks_per_unit();
        std::vector<uint8_t> img(blk_size(), 0);
        for (uint32_t k = 0; k < SCAN_BLOCKS; ++k) {
            std::memset(img.data(), 0, img.size());
            std::memcpy(img.data() + row_of(k), &k, sizeof k);
            write_blk(space, base + k, img.data(), blk_size());
        }
        file = top + "/DATA/BENCH.DBF";
        fd = ::open(file.c_str(), O_RDONLY);
        for (uint32_t k = 0; k < HOT_BLOCKS; ++k) {
            uint8_t* copy = static_cast<uint8_t*>(std::malloc(blk_size()));
            ::pread(fd, copy, blk_size(), static_cast<off_t>(base + k) * blk_size());
            map[key(base + k)] = copy;
            shards[(base + k) % SHARDS].map[key(base + k)] = copy;
        }
        g_write_back_thd_num = 2;
        init_lbuff_mgr(4);
        init_buff_io();
        set_buff_loops(g_storage_up);
    }
    ~Env() {
        if (std::system(("rm -rf '" + top + "'").c_str()) != 0) std::perror("rm");
    }
    static uint64_t key(uint32_t blk) { return uint64_t{DATA_SPACE_ID} << 32 | blk; }

    // The pool with this many groups and every hot block cached; never
    // once the scan has started the buffer threads, which use the pool.
    void pool_for_hot(int n) {
        if (groups == n || scan_started) return;
        groups = n;
        init_buff_mgr(HOT_POOL_MB, n);
        for (uint32_t k = 0; k < HOT_BLOCKS; ++k) unlock_buff(lock_space_buff(space, base + k, BUF_LOCK_S), 1);
    }
};

Env& env() {
    static Env e;
    return e;
}

// Thread-private random block numbers.
struct Rand {
    uint64_t s;
    explicit Rand(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 16);
    }
};

uint64_t pool_read(uint32_t blk) {
    Buffer* b = lock_space_buff(env().space, blk, BUF_LOCK_S);
    uint64_t v = word(b->frame, blk - env().base);
    unlock_buff(b, 1);
    return v;
}

uint64_t map_read(uint32_t blk) {
    Env& e = env();
    std::shared_lock<std::shared_mutex> g(e.map_mutex);
    return word(e.map.find(Env::key(blk))->second, blk - e.base);
}

uint64_t sharded_read(uint32_t blk) {
    Env& e = env();
    Env::Shard& sh = e.shards[blk % SHARDS];
    std::shared_lock<std::shared_mutex> g(sh.mutex);
    return word(sh.map.find(Env::key(blk))->second, blk - e.base);
}

void setup_hot(const benchmark::State& st) { env().pool_for_hot(static_cast<int>(st.range(0))); }

void BM_PoolPin(benchmark::State& st) {
    ensure_thd();
    Env& e = env();
    if (e.scan_started) {
        st.SkipWithError("the pin runs must come before the scan (no random interleaving)");
        return;
    }
    Rand r(static_cast<uint64_t>(st.thread_index()) + 1);
    uint64_t sum = 0;
    for (auto _ : st) sum += pool_read(e.base + r.next() % HOT_BLOCKS);
    benchmark::DoNotOptimize(sum);
    st.SetItemsProcessed(st.iterations());
}

void BM_SharedMutexMapPin(benchmark::State& st) {
    Env& e = env();
    Rand r(static_cast<uint64_t>(st.thread_index()) + 1);
    uint64_t sum = 0;
    for (auto _ : st) sum += map_read(e.base + r.next() % HOT_BLOCKS);
    benchmark::DoNotOptimize(sum);
    st.SetItemsProcessed(st.iterations());
}

void BM_ShardedMapPin(benchmark::State& st) {
    Env& e = env();
    Rand r(static_cast<uint64_t>(st.thread_index()) + 1);
    uint64_t sum = 0;
    for (auto _ : st) sum += sharded_read(e.base + r.next() % HOT_BLOCKS);
    benchmark::DoNotOptimize(sum);
    st.SetItemsProcessed(st.iterations());
}

// The anchors' argument only keeps the pool built as it was.
BENCHMARK(BM_PoolPin)->Setup(setup_hot)->Arg(4)->Arg(64)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_SharedMutexMapPin)->Setup(setup_hot)->Arg(4)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_ShardedMapPin)->Setup(setup_hot)->Arg(4)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Two pools of their own beside the shared one, as built by
// init_buff_mgr, each with every hot block cached.
BuffPool g_pair[2];
constexpr int PAIR_GROUPS[2] = {4, 64};

void setup_pair(const benchmark::State&) {
    Env& e = env();
    static bool built = false;
    if (built) return;
    built = true;
    for (int i = 0; i < 2; ++i) {
        init_pool(&g_pair[i], uint64_t{HOT_POOL_MB} << 20, PAIR_GROUPS[i], static_cast<int32_t>(blk_size()),
                  HOT_POOL_MB * 128, HOT_POOL_MB * 128, false);
        for (uint32_t k = 0; k < HOT_BLOCKS; ++k) pool_unlock(pool_lock(&g_pair[i], e.space, e.base + k, BUF_LOCK_S, false, false), 1);
    }
}

double thread_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Counts the 64-group pool's CPU time per hit over the 4-group pool's
// (below 1: the 64 groups are the faster).
void BM_PairedGroupHits(benchmark::State& st) {
    ensure_thd();
    Env& e = env();
    constexpr int BATCH = 2000;
    Rand r[2] = {Rand(7), Rand(7)};  // the same blocks in the same order
    double ns[2] = {};
    uint64_t sum = 0;
    int first = 0;
    for (auto _ : st) {
        // Each goes first every other time: what the one leaves in the
        // caches meets both alike.
        first ^= 1;
        for (int side = 0; side < 2; ++side) {
            const int i = side ^ first;
            const double t0 = thread_ns();
            for (int n = 0; n < BATCH; ++n) {
                const uint32_t blk = e.base + r[i].next() % HOT_BLOCKS;
                Buffer* b = pool_lock(&g_pair[i], e.space, blk, BUF_LOCK_S, false, false);
                sum += word(b->frame, blk - e.base);
                pool_unlock(b, 1);
            }
            ns[i] += thread_ns() - t0;
        }
    }
    benchmark::DoNotOptimize(sum);
    st.counters["ns_hit_4"] = ns[0] / (static_cast<double>(st.iterations()) * BATCH);
    st.counters["ns_hit_64"] = ns[1] / (static_cast<double>(st.iterations()) * BATCH);
    st.counters["ratio_64_4"] = ns[0] > 0 ? ns[1] / ns[0] : 0;
}
BENCHMARK(BM_PairedGroupHits)->Setup(setup_pair)->MinTime(3.0);

// The scan needs the maintainers and writers: the pool is too small. Setup
// runs before every run of a benchmark; the pool is rebuilt only once, as
// the threads run from then on.
void setup_scan(const benchmark::State&) {
    if (env().scan_started) return;
    env().scan_started = true;
    env().groups = 0;
    init_buff_mgr(SCAN_POOL_MB, 4);
    start_buff_thds();
}

void BM_PoolScan(benchmark::State& st) {
    ensure_thd();
    Env& e = env();
    uint64_t sum = 0;
    for (auto _ : st) {
        for (uint32_t k = 0; k < SCAN_BLOCKS; ++k) {
            Buffer* b = lock_space_buff(e.space, e.base + k, BUF_LOCK_S);
            sum += word(b->frame, k);
            unlock_buff(b, KEEP_SHORTEST);
        }
    }
    benchmark::DoNotOptimize(sum);
    st.SetBytesProcessed(st.iterations() * int64_t{SCAN_BLOCKS} * blk_size());
}

void BM_PreadScan(benchmark::State& st) {
    Env& e = env();
    std::vector<uint8_t> buf(blk_size());
    uint64_t sum = 0;
    for (auto _ : st) {
        for (uint32_t k = 0; k < SCAN_BLOCKS; ++k) {
            if (::pread(e.fd, buf.data(), buf.size(), static_cast<off_t>(e.base + k) * blk_size()) != static_cast<ssize_t>(buf.size()))
                st.SkipWithError("pread");
            sum += word(buf.data(), k);
        }
    }
    benchmark::DoNotOptimize(sum);
    st.SetBytesProcessed(st.iterations() * int64_t{SCAN_BLOCKS} * blk_size());
}

BENCHMARK(BM_PoolScan)->Setup(setup_scan)->UseRealTime();
BENCHMARK(BM_PreadScan)->UseRealTime();

// Both sides of the pin benchmark read the same word of every block.
void same_reads() {
    Env& e = env();
    e.pool_for_hot(4);
    for (uint32_t k = 0; k < HOT_BLOCKS; ++k) {
        if (pool_read(e.base + k) != map_read(e.base + k) || map_read(e.base + k) != k ||
            sharded_read(e.base + k) != k) {
            std::fprintf(stderr, "block %u differs\n", k);
            std::exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) { return run_checked_benchmarks(argc, argv, same_reads); }
