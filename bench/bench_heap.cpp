// Heap rows against SQLite: one durable transaction inserting a million
// rows (an 8-byte key and a 16-byte text), then a full scan reading every
// row back; SQLite in process on a file table with PRAGMA
// synchronous=FULL and a page cache as large as our buffer pool, once in
// its rollback-journal mode and once in its write-ahead-log mode, the same
// rows in one transaction, and a SELECT of all rows. Our log's ring has the
// server's default size. At the end the times are printed as ratios (ours
// / SQLite: below 1 is faster). The files go to a fresh folder under the current directory
// (or $ZV_BENCH_DIR), removed at the end. $ZV_BENCH_ROWS sets another row
// count (a smaller one for a run under callgrind), and the insert's time is
// also printed split into the rows and the commit.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "access/heap/heap.h"
#include "access/heap/heap_scan.h"
#include "access/heap/heap_tup.h"
#include "runtime/setup.h"
#include "crash/crash_db.h"
#include "test_thd.h"
#include "txn/trans/trans.h"

using namespace zv::access;

namespace {

int ROWS = 1000000;

std::string g_dir;
Store* g_store = nullptr;
double g_ms[2] = {};          // heap insert, heap scan
double g_sqlite_ms[2][2] = {};  // [journal mode][insert, scan]

// SQLite's journal modes compared, by the name PRAGMA journal_mode takes.
constexpr const char* JOURNAL[2] = {"delete", "wal"};
// Our buffer pool's size in the crash test's database, which SQLite's page
// cache gets too.
constexpr int POOL_MB = 96;

std::string text_of(int i) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "value-%010d", i);
    return std::string(buf, 16);
}

// The stored row of (key, text).
std::vector<uint8_t> heap_row(int64_t key, const std::string& text) {
    std::vector<uint8_t> row(20 + 1 + 2 + 24, 0);
    std::memset(row.data(), 0xFF, 6);
    put_row_hdr(row.data(), 2);
    row[21] = 24;  // data length
    row[22] = 8;   // start of field 1
    std::memcpy(row.data() + 23, &key, 8);
    std::memcpy(row.data() + 31, text.data(), 16);
    return row;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_HeapInsert(benchmark::State& state) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        begin_command(false);
        for (int i = 0; i < ROWS; ++i) {
            std::vector<uint8_t> row = heap_row(i, text_of(i));
            RowId id{};
            if (insert_heap_row(g_store, row.data(), 0, &id) != HEAP_OK) state.SkipWithError("store full");
        }
        end_command();
        const double rows_ms = ms_since(t0);
        commit_trans();
        free_trans_locks(0);
        g_ms[0] = ms_since(t0);
        std::printf("heap insert: rows %.0f ms, commit %.0f ms\n", rows_ms, g_ms[0] - rows_ms);
    }
}

void BM_HeapScan(benchmark::State& state) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        begin_command(true);
        HeapScan sc;
        heap_scan_begin(sc, g_store);
        int64_t n = 0, sum = 0;
        while (heap_scan_next(sc)) {
            int64_t key;
            std::memcpy(&key, sc.row.data() + 23, 8);
            sum += key;
            ++n;
        }
        commit_trans();
        if (n != ROWS) state.SkipWithError("row count");
        benchmark::DoNotOptimize(sum);
        g_ms[1] = ms_since(t0);
    }
}

sqlite3* g_db[2] = {};  // one database per journal mode

void BM_SqliteInsert(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    sqlite3* db = g_db[mode];
    state.SetLabel(std::string("journal_mode=") + JOURNAL[mode]);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &st, nullptr);
        for (int i = 0; i < ROWS; ++i) {
            const std::string text = text_of(i);
            sqlite3_bind_int64(st, 1, i);
            sqlite3_bind_text(st, 2, text.data(), 16, SQLITE_TRANSIENT);
            if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("sqlite insert");
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("sqlite commit");
        g_sqlite_ms[mode][0] = ms_since(t0);
    }
}

void BM_SqliteScan(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    state.SetLabel(std::string("journal_mode=") + JOURNAL[mode]);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(g_db[mode], "SELECT k, v FROM t", -1, &st, nullptr);
        int64_t n = 0, sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            sum += sqlite3_column_int64(st, 0);
            benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
            ++n;
        }
        sqlite3_finalize(st);
        if (n != ROWS) state.SkipWithError("sqlite row count");
        benchmark::DoNotOptimize(sum);
        g_sqlite_ms[mode][1] = ms_since(t0);
    }
}

BENCHMARK(BM_HeapInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScan)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Opens SQLite's database of a journal mode with the durability and cache
// of ours; false when a setting does not take.
bool open_sqlite(int mode) {
    const std::string path = g_dir + "/sqlite_" + JOURNAL[mode] + ".db";
    if (sqlite3_open(path.c_str(), &g_db[mode]) != SQLITE_OK) return false;
    sqlite3* db = g_db[mode];
    const std::string journal = std::string("PRAGMA journal_mode=") + JOURNAL[mode];
    const std::string cache = "PRAGMA cache_size=-" + std::to_string(POOL_MB * 1024);
    sqlite3_stmt* st = nullptr;
    // The pragma answers with the mode it set.
    if (sqlite3_prepare_v2(db, journal.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    const bool set = sqlite3_step(st) == SQLITE_ROW &&
                     std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == JOURNAL[mode];
    sqlite3_finalize(st);
    return set && sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_exec(db, cache.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_exec(db, "CREATE TABLE t (k INTEGER, v TEXT)", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* rows = std::getenv("ZV_BENCH_ROWS")) ROWS = std::max(1, std::atoi(rows));
    const char* base = std::getenv("ZV_BENCH_DIR");
    std::string tmpl = std::string(base ? base : ".") + "/zv_bench_heap_XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    char full[4096];
    g_dir = realpath(tmpl.c_str(), full) ? full : tmpl;
    static TestThd main_thd;
    crash_env(g_dir);
    g_redo_buff_size = static_cast<int32_t>(find_setup("redo_buff_size")->def_num);
    take_own_trans(&main_thd.thd);
    g_store = crash_open(512);
    for (int mode = 0; mode < 2; ++mode) {
        if (!open_sqlite(mode)) {
            std::fprintf(stderr, "bench_heap: cannot set up SQLite in journal mode %s\n", JOURNAL[mode]);
            return 1;
        }
    }
    std::printf("buffer pool and SQLite page cache %d MB, log ring %d MB\n", POOL_MB, g_redo_buff_size);
    print_load("start");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int mode = 0; mode < 2; ++mode) {
        sqlite3_close(g_db[mode]);
        const double* q = g_sqlite_ms[mode];
        if (q[0] > 0 && q[1] > 0)
            std::printf("ratios (ours / SQLite, journal_mode=%s): insert %.2f, scan %.2f\n", JOURNAL[mode], g_ms[0] / q[0],
                        g_ms[1] / q[1]);
    }
    print_load("end");
    std::fflush(stdout);
    std::system(("rm -rf '" + g_dir + "'").c_str());
    ::_exit(0);
}
