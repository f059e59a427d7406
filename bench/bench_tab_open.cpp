// The hit path of opening a cached table (the table lock taken and given
// back, the table found in the catalog cache) against the same lock with
// the table found in an unordered_map under a shared_mutex, from 1 and 8
// threads. Both sides look up the same 1,000 cached tables in the same
// order and take the same intention-shared lock; the program checks first
// that both find every table. It prints each side's best rate over three
// runs (million opens a second, all threads together) and best CPU time an
// open, their ratios (above 1: the cache ahead), and the same for the
// lookup alone, without the lock. The files
// go to a fresh folder under the current directory (or $ZV_BENCH_DIR),
// removed at the end.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/table/cata_tab_open.h"
#include "catalog/table/cata_table.h"
#include "crash/crash_db.h"
#include "runtime/mem.h"
#include "test_thd.h"
#include "txn/lock/glock.h"
#include "txn/trans/trans.h"
#include "types/charset/cs_sets.h"
#include "types/type_conver.h"
#include "types/type_table.h"

using namespace zv::catalog;

namespace {

constexpr int32_t DB = 2;
constexpr int TABLES = 1000;
constexpr int OPS = 200000;  // per thread and run
std::string g_dir;
std::unordered_map<uint64_t, CataTable*> g_map;
std::shared_mutex g_map_mutex;
// Best million opens a second (wall clock, all threads together) and best
// CPU nanoseconds an open (summed over the threads): [with lock][side][1 or
// 8 threads]. On a shared machine the threads may not all run at once; the
// CPU time still shows what each open costs, line transfers included.
double g_rate[2][2][2] = {};
double g_cpu_ns[2][2][2] = {};

double thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

CataTable* map_get(int32_t id) {
    std::shared_lock<std::shared_mutex> g(g_map_mutex);
    auto it = g_map.find(table_lock_id(DB, id));
    return it == g_map.end() ? nullptr : it->second;
}

CataTable* open_one(int side, bool with_lock, int32_t id) {
    if (!with_lock) return side == 0 ? table_of_obj(cache_get_obj(DB, id)) : map_get(id);
    if (side == 0) {
        CataTable* t = open_table(DB, id, LOCK_IS);
        gunlock(table_lock_id(DB, id), LOCK_IS);
        return t;
    }
    glock(table_lock_id(DB, id), LOCK_IS, -1);
    CataTable* t = map_get(id);
    gunlock(table_lock_id(DB, id), LOCK_IS);
    return t;
}

struct RunResult {
    double rate;    // million opens a second
    double cpu_ns;  // CPU an open
};

// One run: n threads, each in a transaction of its own, open OPS tables.
RunResult run_once(int side, bool with_lock, int n) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<long> missed{0};
    std::atomic<double> cpu{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < n; ++k)
        threads.emplace_back([&, k] {
            TestThd thd;
            take_own_trans(&thd.thd);
            ++ready;
            while (!go.load()) std::this_thread::yield();
            long miss = 0;
            const double c0 = thread_cpu_ns();
            for (int i = 0; i < OPS; ++i) {
                const int32_t id = 1000 + (i * 7 + k * 131) % TABLES;
                miss += open_one(side, with_lock, id) == nullptr;
            }
            cpu.fetch_add(thread_cpu_ns() - c0);
            missed += miss;
            give_back_own_trans(&thd.thd);
        });
    while (ready.load() != n) std::this_thread::yield();
    const auto t0 = std::chrono::steady_clock::now();
    go = true;
    for (std::thread& t : threads) t.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (missed.load()) {
        std::fprintf(stderr, "a side missed %ld tables\n", missed.load());
        std::exit(1);
    }
    return {static_cast<double>(OPS) * n / s / 1e6, cpu.load() / (static_cast<double>(OPS) * n)};
}

void run_side(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const bool with_lock = state.range(1) != 0;
    const int n = static_cast<int>(state.range(2));
    for (auto _ : state) {
        const RunResult r = run_once(side, with_lock, n);
        double& best = g_rate[with_lock][side][n == 1 ? 0 : 1];
        double& cpu = g_cpu_ns[with_lock][side][n == 1 ? 0 : 1];
        if (r.rate > best) best = r.rate;
        if (cpu == 0 || r.cpu_ns < cpu) cpu = r.cpu_ns;
    }
}

BENCHMARK(run_side)
    ->ArgsProduct({{0, 1}, {1, 0}, {1, 8}})
    ->ArgNames({"map", "lock", "threads"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void make_tables() {
    for (int i = 0; i < TABLES; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "T%d", i);
        CataTable* t = new_cata_table(as_ctx(&cata_mem), name, 1);
        t->tab.db_id = DB;
        t->tab.id = static_cast<uint32_t>(1000 + i);
        t->obj.obj_id = 1000 + i;
        t->obj.db_id = DB;
        t->obj.schema_id = 1;
        cache_add_obj(DB, 1, name, &t->obj);
        g_map.emplace(table_lock_id(DB, 1000 + i), t);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* base = std::getenv("ZV_BENCH_DIR");
    std::string tmpl = std::string(base ? base : ".") + "/zv_bench_tab_open_XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    char full[4096];
    g_dir = realpath(tmpl.c_str(), full) ? full : tmpl;
    static TestThd main_thd;
    init_charsets();
    init_dtype_tab();
    init_converts_map();
    g_types_up = types_upcalls();
    crash_env(g_dir);
    take_own_trans(&main_thd.thd);
    crash_open(16);
    init_catalog_cache();
    make_tables();
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < TABLES; ++i)
            if (open_one(side, true, 1000 + i) != g_map[table_lock_id(DB, 1000 + i)]) {
                std::printf("side %d did not find table %d\n", side, 1000 + i);
                return 1;
            }
    std::printf("%d cached tables, %d opens a thread and run\n", TABLES, OPS);
    print_load("start");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int lock = 1; lock >= 0; --lock)
        for (int th = 0; th < 2; ++th)
            std::printf("%s, %d thread%s: cache %.2f, map %.2f million a second, ratio %.2f; "
                        "CPU an open: cache %.0f ns, map %.0f ns, ratio (map / cache) %.2f\n",
                        lock ? "open with lock" : "lookup alone", th ? 8 : 1, th ? "s" : "", g_rate[lock][0][th],
                        g_rate[lock][1][th], g_rate[lock][0][th] / g_rate[lock][1][th], g_cpu_ns[lock][0][th],
                        g_cpu_ns[lock][1][th], g_cpu_ns[lock][1][th] / g_cpu_ns[lock][0][th]);
    print_load("end");
    std::fflush(stdout);
    std::system(("rm -rf '" + g_dir + "'").c_str());
    ::_exit(0);
}
