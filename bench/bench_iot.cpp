// Index-organized tables against heap tables with a primary-key index, over
// TCP on our server, and against SQLite's WITHOUT ROWID table in process:
//
//   bench_iot [--rows N] [--clients N] [--points N] [--ranges N] [--reps N] [--build DIR]
//
// Two tables of the same rows (K 0..rows-1, V = K % 1000, S a short text)
// are loaded on our server, one ORGANIZATION INDEX, one a heap table with
// its primary key; SQLite gets the same rows in a WITHOUT ROWID table of a
// file in the run's folder (journal_mode WAL, synchronous FULL, 64 MB of
// cache, as our data_buff_mem). Then N clients, each on a connection of its
// own (SQLite: each thread on its own connection), run statements prepared
// once with keys drawn at random:
//
// - point lookups: SELECT V FROM T WHERE K = ?
// - 100-row range scans: SELECT K, V FROM T WHERE K BETWEEN ? AND ? (the
//   key and the key + 99)
//
// Each is repeated --reps times (default 3), the three sides alternating
// and taking turns going first; the figures are statements per second over
// all clients, and the medians of the ratios index-organized / heap and
// index-organized / SQLite are printed (above 1: the index-organized table
// is faster). Our clients reach the server over loopback TCP; SQLite's run
// in process, so the second ratio also carries the round trips.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "bench_servers.h"
#include "client/zc_client.h"

using namespace zv::client;
using namespace bench_servers;

namespace {

constexpr int RANGE_ROWS = 100;

// One client's statements on one side: prepare on its connection, then
// run one with a key; false on a failure or a wrong row count.
struct Side {
    const char* name;
    std::function<void*(bool range)> open;
    std::function<bool(void*, int key, bool range)> run;
    std::function<void(void*)> close;
};

Side ours(int port, const std::string& table) {
    return {table == "IT" ? "index-organized" : "heap",
            [port, table](bool range) -> void* {
                ZcConn* c = connect_ours(port);
                if (!c) return nullptr;
                ZcResult r;
                std::string err;
                const std::string sql = range ? "SELECT K, V FROM " + table + " WHERE K BETWEEN ? AND ?"
                                              : "SELECT V FROM " + table + " WHERE K = ?";
                if (!zc_prepare(c, "q", sql, &r, &err) || !r.ok) {
                    std::fprintf(stderr, "ours: prepare: %s\n", err.empty() ? r.error.c_str() : err.c_str());
                    zc_close(c);
                    delete c;
                    return nullptr;
                }
                return c;
            },
            [](void* p, int key, bool range) {
                ZcResult r;
                std::string err;
                std::vector<ZcParam> params{zc_param_int(key)};
                if (range) params.push_back(zc_param_int(key + RANGE_ROWS - 1));
                return zc_execute(static_cast<ZcConn*>(p), "q", params, &r, &err) && r.ok &&
                       r.rows.size() == (range ? static_cast<size_t>(RANGE_ROWS) : 1u);
            },
            [](void* p) {
                zc_close(static_cast<ZcConn*>(p));
                delete static_cast<ZcConn*>(p);
            }};
}

struct LiteConn {
    sqlite3* db;
    sqlite3_stmt* st;
};

Side lite(const std::string& path) {
    return {"SQLite",
            [path](bool range) -> void* {
                auto* c = new LiteConn{nullptr, nullptr};
                const char* sql = range ? "SELECT K, V FROM T WHERE K BETWEEN ?1 AND ?1 + 99" : "SELECT V FROM T WHERE K = ?1";
                if (sqlite3_open_v2(path.c_str(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
                        SQLITE_OK ||
                    sqlite3_exec(c->db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr) != SQLITE_OK ||
                    sqlite3_prepare_v2(c->db, sql, -1, &c->st, nullptr) != SQLITE_OK) {
                    std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(c->db));
                    sqlite3_close(c->db);
                    delete c;
                    return nullptr;
                }
                return c;
            },
            [](void* p, int key, bool range) {
                auto* c = static_cast<LiteConn*>(p);
                sqlite3_bind_int(c->st, 1, key);
                int rows = 0;
                int64_t sum = 0;
                while (sqlite3_step(c->st) == SQLITE_ROW) {
                    ++rows;
                    sum += sqlite3_column_int(c->st, 0);
                }
                sqlite3_reset(c->st);
                benchmark::DoNotOptimize(sum);
                return rows == (range ? RANGE_ROWS : 1);
            },
            [](void* p) {
                auto* c = static_cast<LiteConn*>(p);
                sqlite3_finalize(c->st);
                sqlite3_close(c->db);
                delete c;
            }};
}

// clients connections each run n statements; statements per second, or -1.
double run_side(const Side& s, int clients, int n, int rows, bool range) {
    std::vector<void*> conns(static_cast<size_t>(clients));
    for (void*& c : conns)
        if (!(c = s.open(range))) return -1;
    std::atomic<bool> failed{false}, go{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            std::mt19937 rng(static_cast<unsigned>(i) * 7919u + 1u);
            std::uniform_int_distribution<int> key(0, rows - (range ? RANGE_ROWS : 1));
            for (int w = 0; w < 50; ++w) s.run(conns[i], key(rng), range);
            ++ready;
            while (!go) std::this_thread::yield();
            for (int q = 0; q < n && !failed; ++q)
                if (!s.run(conns[i], key(rng), range)) failed = true;
        });
    while (ready < clients) std::this_thread::yield();
    const auto t0 = Clock::now();
    go = true;
    for (auto& t : threads) t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    for (void* c : conns) s.close(c);
    if (failed) {
        std::fprintf(stderr, "%s: a statement failed or gave a wrong row count\n", s.name);
        return -1;
    }
    return clients * static_cast<double>(n) / secs;
}

bool load_ours(int port, const std::string& table, const char* org, int rows) {
    ZcConn* c = connect_ours(port);
    if (!c) return false;
    ZcResult r;
    bool ok = ours_ok(c, "CREATE TABLE " + table + " (K INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(20))" + org, &r) &&
              ours_ok(c, "SET AUTO COMMIT OFF", &r);
    const auto t0 = Clock::now();
    for (int k = 0; ok && k < rows; k += 1000) {
        std::string sql = "INSERT INTO " + table + " VALUES ";
        for (int i = k; i < std::min(rows, k + 1000); ++i)
            sql += (i > k ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 1000) + ",'row " +
                   std::to_string(i) + "')";
        ok = ours_ok(c, sql, &r);
    }
    ok = ok && ours_ok(c, "COMMIT", &r) && ours_ok(c, "SELECT COUNT(*) FROM " + table, &r) && r.rows.size() == 1 &&
         r.rows[0][0].bytes == std::to_string(rows);
    if (ok)
        std::printf("loaded %d rows into %s in %.1f s\n", rows, table.c_str(),
                    std::chrono::duration<double>(Clock::now() - t0).count());
    zc_close(c);
    delete c;
    return ok;
}

bool load_lite(const std::string& path, int rows) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db,
                           "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                           "CREATE TABLE T (K INTEGER PRIMARY KEY, V INTEGER, S TEXT) WITHOUT ROWID; BEGIN",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?1, ?2, ?3)", -1, &st, nullptr) == SQLITE_OK;
    for (int k = 0; ok && k < rows; ++k) {
        const std::string s = "row " + std::to_string(k);
        sqlite3_bind_int(st, 1, k);
        sqlite3_bind_int(st, 2, k % 1000);
        sqlite3_bind_text(st, 3, s.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "SQLite load: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000, clients = 8, points = 20000, ranges = 2000, reps = 3;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--clients")) clients = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--points")) points = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--ranges")) ranges = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (rows < 2 * RANGE_ROWS || clients < 1 || points < 1 || ranges < 1 || reps < 1) {
        std::fprintf(stderr, "usage: bench_iot [--rows N>=200] [--clients N] [--points N] [--ranges N] [--reps N] "
                             "[--build DIR]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    print_load("start");
    std::string dir = "/tmp/zv_bench_iot_XXXXXX";
    if (!::mkdtemp(dir.data())) return 1;
    const std::string cpus = server_cpus();
    const int port = free_port();
    const pid_t pid = start_ours(build, dir + "/zv", port, cpus);
    int rc = 1;
    if (pid > 0) {
        pin_clients(cpus);
        const std::string lite_path = dir + "/lite.db";
        if (load_ours(port, "IT", " ORGANIZATION INDEX", rows) && load_ours(port, "HT", "", rows) &&
            load_lite(lite_path, rows)) {
            rc = 0;
            const Side sides[3] = {ours(port, "IT"), ours(port, "HT"), lite(lite_path)};
            for (const bool range : {false, true}) {
                const int n = range ? ranges : points;
                std::vector<double> vs_heap, vs_lite;
                for (int rep = 0; rep < reps && rc == 0; ++rep) {
                    double rate[3];
                    for (int j = 0; j < 3 && rc == 0; ++j) {
                        const int s = (rep + j) % 3;
                        rate[s] = run_side(sides[s], clients, n, rows, range);
                        if (rate[s] < 0) rc = 1;
                    }
                    if (rc) break;
                    std::printf("%s, %d clients x %d: index-organized %.0f/s, heap %.0f/s, SQLite %.0f/s\n",
                                range ? "100-row range scans" : "point lookups", clients, n, rate[0], rate[1], rate[2]);
                    vs_heap.push_back(rate[0] / rate[1]);
                    vs_lite.push_back(rate[0] / rate[2]);
                }
                if (rc == 0)
                    std::printf("median over %d: %s per second index-organized/heap %.2f, index-organized/SQLite %.2f "
                                "(above 1 is faster)\n",
                                reps, range ? "range scans" : "point lookups", median(vs_heap), median(vs_lite));
            }
        }
        stop_ours(pid);
    }
    run("rm -rf '" + dir + "'");
    print_load("end");
    return rc;
}
