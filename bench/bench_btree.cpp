// B-tree lets against SQLite's B-tree on the same keys, in process and in
// the same run: a million BIGINT keys (a shuffled 0 .. N-1, each with an
// 8-byte row position) inserted in one durable transaction, then a million
// point lookups in random order, then 10 000 range scans of 100 keys each.
// SQLite keeps the same (key, position) pairs in the B-tree of a WITHOUT
// ROWID table (its index form), with PRAGMA synchronous=FULL and a page
// cache as large as our buffer pool (96 MB); lookups and ranges run one
// prepared statement each, inside one read transaction on both sides. Both sides must give the same positions, which
// is checked before the times are kept. Each phase runs three times (the
// inserts into a fresh let and a fresh table each time) and the best is
// kept, in thread CPU time (the machine may be shared) with the wall time
// beside it; the ratios (ours / SQLite: below 1 is faster) are printed at
// the end, with the load average at the start and at the end.
// $ZV_BENCH_ROWS sets another key count; the files go to a fresh folder
// under the current directory (or $ZV_BENCH_DIR), removed at the end.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "access/btree/btree.h"
#include "access/store/store.h"
#include "crash/crash_db.h"
#include "test_thd.h"
#include "txn/trans/trans.h"
#include "types/type_table.h"

using namespace zv::access;

namespace {

int64_t ROWS = 1000000;
constexpr int RANGES = 10000;
constexpr int RANGE_KEYS = 100;

std::string g_dir;
std::vector<int64_t> g_keys;     // insertion order
std::vector<int64_t> g_probes;   // lookup order
Store* g_let = nullptr;
sqlite3* g_db = nullptr;
const uint8_t g_types[1] = {static_cast<uint8_t>(TypeID::BigInt)};

enum { INSERT, LOOKUP, RANGE, PHASES };
double g_cpu[2][PHASES], g_wall[2][PHASES];  // best of each side (0 ours, 1 SQLite)
uint64_t g_sum[2][PHASES];                   // what each side found

uint64_t pos_of(int64_t key) { return static_cast<uint64_t>(key) * 7 + 3; }

struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu0 = cpu_ms();
    static double cpu_ms() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    }
    void keep(int side, int phase) const {
        const double c = cpu_ms() - cpu0;
        const double w = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
        if (g_cpu[side][phase] == 0 || c < g_cpu[side][phase]) g_cpu[side][phase] = c;
        if (g_wall[side][phase] == 0 || w < g_wall[side][phase]) g_wall[side][phase] = w;
    }
};

void found(int side, int phase, uint64_t sum, benchmark::State& state) {
    if (g_sum[side][phase] && g_sum[side][phase] != sum) state.SkipWithError("results changed between runs");
    g_sum[side][phase] = sum;
}

// A Key of one BIGINT value.
struct OneKey {
    KeyField f{};
    Key k{1, &f};
    explicit OneKey(int64_t v) {
        f.type = g_types[0];
        var_set<int64_t>(&f.value, v);
    }
};

void BM_LetInsert(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        if (g_let) drop_store(g_let->store_no);
        g_let = create_store(0, 64 * 1024 * 1024, STO_DATA, STA_PRIMARY);
        commit_trans();
        state.ResumeTiming();
        const Clock clk;
        begin_command(false);
        std::vector<uint8_t> row;
        ZVVar cell{};
        const ZVVar* cells[1] = {&cell};
        for (int64_t key : g_keys) {
            var_set<int64_t>(&cell, key);
            make_bt_lrow(cells, 1, pos_of(key), row);
            if (btlet_insert(g_let, reinterpret_cast<const BtLRow*>(row.data()), g_types, 1) != BT_OK)
                state.SkipWithError("let full");
        }
        end_command();
        commit_trans();
        free_trans_locks(0);
        clk.keep(0, INSERT);
        found(0, INSERT, static_cast<uint64_t>(btlet_count_irow_num(g_let)), state);
    }
}

void BM_LetLookup(benchmark::State& state) {
    for (auto _ : state) {
        const Clock clk;
        begin_command(true);
        uint64_t sum = 0;
        std::vector<uint64_t> out;
        for (int64_t key : g_probes) {
            const OneKey k(key);
            out.clear();
            btlet_get_rowposs(g_let, &k.k, 1, out);
            for (uint64_t p : out) sum += p;
        }
        commit_trans();
        clk.keep(0, LOOKUP);
        found(0, LOOKUP, sum, state);
    }
}

void BM_LetRange(benchmark::State& state) {
    for (auto _ : state) {
        const Clock clk;
        begin_command(true);
        uint64_t sum = 0;
        std::vector<uint64_t> out;
        for (int i = 0; i < RANGES; ++i) {
            const OneKey lo(g_probes[static_cast<size_t>(i)]), hi(g_probes[static_cast<size_t>(i)] + RANGE_KEYS - 1);
            out.clear();
            btlet_get_rowposs(g_let, &lo.k, &hi.k, 1, out);
            for (uint64_t p : out) sum += p;
        }
        commit_trans();
        clk.keep(0, RANGE);
        found(0, RANGE, sum, state);
    }
}

void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(g_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
        std::exit(1);
    }
}

void BM_SqliteInsert(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        exec("DROP TABLE IF EXISTS t");
        exec("CREATE TABLE t (k INTEGER, pos INTEGER, PRIMARY KEY (k, pos)) WITHOUT ROWID");
        state.ResumeTiming();
        const Clock clk;
        exec("BEGIN");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(g_db, "INSERT INTO t VALUES (?, ?)", -1, &st, nullptr);
        for (int64_t key : g_keys) {
            sqlite3_bind_int64(st, 1, key);
            sqlite3_bind_int64(st, 2, static_cast<int64_t>(pos_of(key)));
            if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("sqlite insert");
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec("COMMIT");
        clk.keep(1, INSERT);
        found(1, INSERT, static_cast<uint64_t>(g_keys.size()), state);
    }
}

uint64_t sqlite_sum(sqlite3_stmt* st) {
    uint64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) sum += static_cast<uint64_t>(sqlite3_column_int64(st, 0));
    sqlite3_reset(st);
    return sum;
}

void BM_SqliteLookup(benchmark::State& state) {
    for (auto _ : state) {
        const Clock clk;
        sqlite3_stmt* st = nullptr;
        exec("BEGIN");
        sqlite3_prepare_v2(g_db, "SELECT pos FROM t WHERE k = ?", -1, &st, nullptr);
        uint64_t sum = 0;
        for (int64_t key : g_probes) {
            sqlite3_bind_int64(st, 1, key);
            sum += sqlite_sum(st);
        }
        sqlite3_finalize(st);
        exec("COMMIT");
        clk.keep(1, LOOKUP);
        found(1, LOOKUP, sum, state);
    }
}

void BM_SqliteRange(benchmark::State& state) {
    for (auto _ : state) {
        const Clock clk;
        sqlite3_stmt* st = nullptr;
        exec("BEGIN");
        sqlite3_prepare_v2(g_db, "SELECT pos FROM t WHERE k BETWEEN ? AND ?", -1, &st, nullptr);
        uint64_t sum = 0;
        for (int i = 0; i < RANGES; ++i) {
            sqlite3_bind_int64(st, 1, g_probes[static_cast<size_t>(i)]);
            sqlite3_bind_int64(st, 2, g_probes[static_cast<size_t>(i)] + RANGE_KEYS - 1);
            sum += sqlite_sum(st);
        }
        sqlite3_finalize(st);
        exec("COMMIT");
        clk.keep(1, RANGE);
        found(1, RANGE, sum, state);
    }
}

BENCHMARK(BM_LetInsert)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LetLookup)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLookup)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LetRange)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRange)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const char* rows = std::getenv("ZV_BENCH_ROWS")) ROWS = std::max<int64_t>(RANGE_KEYS + RANGES, std::atoll(rows));
    const char* base = std::getenv("ZV_BENCH_DIR");
    std::string tmpl = std::string(base ? base : ".") + "/zv_bench_btree_XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    char full[4096];
    g_dir = realpath(tmpl.c_str(), full) ? full : tmpl;
    print_load("start");
    std::mt19937_64 rng(42);
    g_keys.resize(static_cast<size_t>(ROWS));
    std::iota(g_keys.begin(), g_keys.end(), 0);
    std::shuffle(g_keys.begin(), g_keys.end(), rng);
    g_probes = g_keys;
    std::shuffle(g_probes.begin(), g_probes.end(), rng);
    // Range starts leave room for 100 keys above them.
    for (int64_t& p : g_probes) p = std::min(p, ROWS - RANGE_KEYS);
    static TestThd main_thd;
    crash_env(g_dir);
    take_own_trans(&main_thd.thd);
    init_dtype_tab();
    init_btree_xlog();
    // The log holds every insert until the commit: about 80 bytes a key.
    crash_open(std::max<int64_t>(64, ROWS * 80 / (1 << 20)));
    if (sqlite3_open((g_dir + "/sqlite.db").c_str(), &g_db) != SQLITE_OK) return 1;
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA cache_size=-98304");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sqlite3_close(g_db);
    int bad = 0;
    const char* names[PHASES] = {"insert", "lookup", "range"};
    for (int ph = 0; ph < PHASES; ++ph) {
        if (g_sum[0][ph] != g_sum[1][ph]) {
            std::printf("%s: the two sides disagree (%llu and %llu)\n", names[ph],
                        static_cast<unsigned long long>(g_sum[0][ph]), static_cast<unsigned long long>(g_sum[1][ph]));
            bad = 1;
        }
        std::printf("%-6s best CPU ms: let %.0f, SQLite %.0f, ratio %.2f; wall ms: let %.0f, SQLite %.0f, ratio %.2f\n",
                    names[ph], g_cpu[0][ph], g_cpu[1][ph], g_cpu[0][ph] / g_cpu[1][ph], g_wall[0][ph], g_wall[1][ph],
                    g_wall[0][ph] / g_wall[1][ph]);
    }
    print_load("end");
    std::fflush(stdout);
    std::system(("rm -rf '" + g_dir + "'").c_str());
    ::_exit(bad);
}
