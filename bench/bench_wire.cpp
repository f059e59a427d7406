// Requests over TCP against PostgreSQL on the same machine, in the same run:
// our server and a PostgreSQL 15 cluster made by initdb are each started on
// a free loopback port in a temporary folder, both with durable commits,
// and the same client work is timed on each, alternating.
//
//   bench_wire [--clients N] [--queries N] [--inserts N] [--points N] [--reps N]
//              [--build DIR]
//
// The trivial query loop: N clients, each on its own connection, ask for one
// row of a constant ("SELECT 1", which reads DUAL here) over and over; the
// figures are requests per second over all clients and the 99th percentile
// of one request's time.
//
// The bulk load: one connection runs N single-row INSERTs of a statement
// prepared once with two bound parameters, all in one transaction, then
// commits it (our session with auto-commit off, PostgreSQL between BEGIN
// and COMMIT); the figure is the time from the first INSERT to the end of
// the commit, and a count of the table's rows checks the load. --inserts 0
// leaves it out; a smaller N makes a quick run.
//
// Each is repeated --reps times (default 3), the engines alternating and
// taking turns going first, and the median ratio printed; where perf may
// count them, each loop also prints the futex calls, context switches,
// system calls and processor time of each server per request.
//
// The point selects (the shape of pgbench -S): a table of N rows (--points,
// 0 leaves it out) with an INTEGER primary key, filled on each engine
// before the timing; then each client runs a statement prepared once,
// "SELECT V FROM PT WHERE K = ?", with keys drawn at random, and the
// figures are those of the trivial query loop.
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "bench_servers.h"
#include "client/zc_client.h"

using namespace zv::client;

namespace {

using namespace bench_servers;

struct Figures {
    double per_second = 0;
    double p99_us = 0;
    KernelCounts kernel;  // the server's, over the timed requests
    double requests = 0;
};

// One client's loop on one engine: connect, run n requests, time each.
struct Engine {
    std::function<void*()> connect;                  // null on failure
    std::function<bool(void*, const char*)> request;  // one request, its rows read
    std::function<void(void*)> close;
};

Engine ours(int port) {
    return {[port]() -> void* { return connect_ours(port); },
            [](void* c, const char* sql) {
                ZcResult r;
                std::string err;
                return zc_query(static_cast<ZcConn*>(c), sql, &r, &err) && r.ok && r.rows.size() == 1;
            },
            [](void* c) {
                zc_close(static_cast<ZcConn*>(c));
                delete static_cast<ZcConn*>(c);
            }};
}

Engine postgres(int port) {
    return {[port]() -> void* { return connect_pg(port); },
            [](void* c, const char* sql) {
                PGresult* r = PQexec(static_cast<PGconn*>(c), sql);
                const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
                PQclear(r);
                return ok;
            },
            [](void* c) { PQfinish(static_cast<PGconn*>(c)); }};
}

// clients connections each run queries requests of sql, the kernel events
// of the server's processes (pids, asked once the clients are connected)
// counted meanwhile; false when a request failed.
bool query_loop(const Engine& e, const std::function<std::vector<pid_t>()>& pids, int clients, int queries,
                const char* sql, Figures* out) {
    std::vector<std::vector<double>> lat(clients);
    std::vector<void*> conns(clients);
    for (int i = 0; i < clients; ++i)
        if (!(conns[i] = e.connect())) return false;
    std::atomic<bool> failed{false};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    Clock::time_point t0;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            for (int w = 0; w < 100; ++w) e.request(conns[i], sql);
            ++ready;
            while (!go) std::this_thread::yield();
            lat[i].reserve(queries);
            for (int q = 0; q < queries && !failed; ++q) {
                const auto a = Clock::now();
                if (!e.request(conns[i], sql)) failed = true;
                lat[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
            }
        });
    while (ready < clients) std::this_thread::yield();
    PerfStat perf;
    perf.start(pids(), "/tmp/zv_bench_wire_perf_" + std::to_string(::getpid()) + ".txt");
    t0 = Clock::now();
    go = true;
    for (auto& t : threads) t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    out->kernel = perf.stop();
    for (void* c : conns) e.close(c);
    if (failed) return false;
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    out->per_second = static_cast<double>(all.size()) / secs;
    out->p99_us = all[all.size() * 99 / 100];
    out->requests = static_cast<double>(all.size());
    return true;
}

// A connection of ours; null after a failed login.
ZcConn* connect_ours(int port) { return static_cast<ZcConn*>(ours(port).connect()); }

bool ours_ok(ZcConn* c, const std::string& sql, ZcResult* r) {
    std::string err;
    if (zc_query(c, sql, r, &err) && r->ok) return true;
    std::fprintf(stderr, "ours: %s: %s\n", sql.c_str(), err.empty() ? r->error.c_str() : err.c_str());
    return false;
}

// n prepared INSERTs into a new table, in one transaction; the seconds
// they and the commit took, or -1.
double load_ours(int port, const std::string& table, int n) {
    ZcConn* c = connect_ours(port);
    if (!c) return -1;
    ZcResult r;
    std::string err;
    double secs = -1;
    if (ours_ok(c, "CREATE TABLE " + table + " (K INTEGER, V INTEGER)", &r) &&
        ours_ok(c, "SET AUTO COMMIT OFF", &r)) {
        if (!zc_prepare(c, "bulk_ins", "INSERT INTO " + table + " VALUES (?, ?)", &r, &err) || !r.ok) {
            std::fprintf(stderr, "ours: prepare: %s\n", err.empty() ? r.error.c_str() : err.c_str());
        } else {
            const auto t0 = Clock::now();
            bool ok = true;
            for (int k = 0; k < n && ok; ++k) {
                ok = zc_execute(c, "bulk_ins", {zc_param_int(k), zc_param_int(k % 1000)}, &r, &err) && r.ok;
                if (!ok) std::fprintf(stderr, "ours: insert %d: %s\n", k, err.empty() ? r.error.c_str() : err.c_str());
            }
            if (ok && ours_ok(c, "COMMIT", &r)) {
                secs = std::chrono::duration<double>(Clock::now() - t0).count();
                if (!ours_ok(c, "SELECT COUNT(*) FROM " + table, &r) || r.rows.size() != 1 ||
                    r.rows[0][0].bytes != std::to_string(n)) {
                    std::fprintf(stderr, "ours: the table does not hold %d rows\n", n);
                    secs = -1;
                }
            }
        }
    }
    zc_close(c);
    delete c;
    return secs;
}

double load_pg(int port, const std::string& table, int n) {
    auto* c = static_cast<PGconn*>(postgres(port).connect());
    if (!c) return -1;
    double secs = -1;
    if (pg_ok(c, "CREATE TABLE " + table + " (K INTEGER, V INTEGER)", PGRES_COMMAND_OK)) {
        PGresult* p = PQprepare(c, "bulk_ins", ("INSERT INTO " + table + " VALUES ($1, $2)").c_str(), 2, nullptr);
        const bool prepared = PQresultStatus(p) == PGRES_COMMAND_OK;
        PQclear(p);
        if (prepared && pg_ok(c, "BEGIN", PGRES_COMMAND_OK)) {
            const auto t0 = Clock::now();
            bool ok = true;
            for (int k = 0; k < n && ok; ++k) {
                const std::string a = std::to_string(k), b = std::to_string(k % 1000);
                const char* vals[2] = {a.c_str(), b.c_str()};
                PGresult* r = PQexecPrepared(c, "bulk_ins", 2, vals, nullptr, nullptr, 0);
                ok = PQresultStatus(r) == PGRES_COMMAND_OK;
                PQclear(r);
            }
            if (ok && pg_ok(c, "COMMIT", PGRES_COMMAND_OK)) {
                secs = std::chrono::duration<double>(Clock::now() - t0).count();
                PGresult* r = PQexec(c, ("SELECT COUNT(*) FROM " + table).c_str());
                if (PQresultStatus(r) != PGRES_TUPLES_OK || std::to_string(n) != PQgetvalue(r, 0, 0)) {
                    std::fprintf(stderr, "PostgreSQL: the table does not hold %d rows\n", n);
                    secs = -1;
                }
                PQclear(r);
            } else if (!ok) {
                std::fprintf(stderr, "PostgreSQL: an insert failed: %s\n", PQerrorMessage(c));
            }
        } else if (!prepared) {
            std::fprintf(stderr, "PostgreSQL: prepare: %s\n", PQerrorMessage(c));
        }
    }
    PQfinish(c);
    return secs;
}

// --- Point selects ------------------------------------------------------------

const char* POINT_SQL = "SELECT V FROM PT WHERE K = ";

// A connection with its prepared point select and its own key sequence.
template <class C>
struct PointConn {
    C* conn;
    std::mt19937 rng;
};

int next_key(std::mt19937& rng, int rows) { return std::uniform_int_distribution<int>(0, rows - 1)(rng); }

// The rows 0 .. n-1 in statements of 1000 rows, one transaction.
bool fill_points_ours(int port, int n) {
    ZcConn* c = connect_ours(port);
    if (!c) return false;
    ZcResult r;
    bool ok = ours_ok(c, "CREATE TABLE PT (K INTEGER PRIMARY KEY, V INTEGER)", &r) && ours_ok(c, "SET AUTO COMMIT OFF", &r);
    for (int k = 0; ok && k < n; k += 1000) {
        std::string sql = "INSERT INTO PT VALUES ";
        for (int i = k; i < std::min(n, k + 1000); ++i)
            sql += (i > k ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 1000) + ")";
        ok = ours_ok(c, sql, &r);
    }
    ok = ok && ours_ok(c, "COMMIT", &r) && ours_ok(c, "SELECT COUNT(*) FROM PT", &r) && r.rows.size() == 1 &&
         r.rows[0][0].bytes == std::to_string(n);
    zc_close(c);
    delete c;
    return ok;
}

bool fill_points_pg(int port, int n) {
    auto* c = static_cast<PGconn*>(postgres(port).connect());
    if (!c) return false;
    const bool ok = pg_ok(c, "CREATE TABLE PT (K INTEGER PRIMARY KEY, V INTEGER)", PGRES_COMMAND_OK) &&
                    pg_ok(c, "INSERT INTO PT SELECT g, g % 1000 FROM generate_series(0, " + std::to_string(n - 1) + ") g",
                          PGRES_COMMAND_OK) &&
                    pg_ok(c, "VACUUM ANALYZE PT", PGRES_COMMAND_OK);
    PQfinish(c);
    return ok;
}

Engine ours_points(int port, int rows) {
    const Engine base = ours(port);
    return {[base]() -> void* {
                auto* c = static_cast<ZcConn*>(base.connect());
                if (!c) return nullptr;
                ZcResult r;
                std::string err;
                if (!zc_prepare(c, "pt_sel", std::string(POINT_SQL) + "?", &r, &err) || !r.ok) {
                    std::fprintf(stderr, "ours: prepare: %s\n", err.empty() ? r.error.c_str() : err.c_str());
                    base.close(c);
                    return nullptr;
                }
                return new PointConn<ZcConn>{c, std::mt19937(static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)))};
            },
            [rows](void* p, const char*) {
                auto* pc = static_cast<PointConn<ZcConn>*>(p);
                ZcResult r;
                std::string err;
                return zc_execute(pc->conn, "pt_sel", {zc_param_int(next_key(pc->rng, rows))}, &r, &err) && r.ok &&
                       r.rows.size() == 1;
            },
            [base](void* p) {
                auto* pc = static_cast<PointConn<ZcConn>*>(p);
                base.close(pc->conn);
                delete pc;
            }};
}

Engine pg_points(int port, int rows) {
    const Engine base = postgres(port);
    return {[base]() -> void* {
                auto* c = static_cast<PGconn*>(base.connect());
                if (!c) return nullptr;
                PGresult* p = PQprepare(c, "pt_sel", (std::string(POINT_SQL) + "$1").c_str(), 1, nullptr);
                const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
                PQclear(p);
                if (!ok) {
                    std::fprintf(stderr, "PostgreSQL: prepare: %s\n", PQerrorMessage(c));
                    base.close(c);
                    return nullptr;
                }
                return new PointConn<PGconn>{c, std::mt19937(static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)))};
            },
            [rows](void* p, const char*) {
                auto* pc = static_cast<PointConn<PGconn>*>(p);
                const std::string k = std::to_string(next_key(pc->rng, rows));
                const char* vals[1] = {k.c_str()};
                PGresult* r = PQexecPrepared(pc->conn, "pt_sel", 1, vals, nullptr, nullptr, 0);
                const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
                PQclear(r);
                return ok;
            },
            [base](void* p) {
                auto* pc = static_cast<PointConn<PGconn>*>(p);
                base.close(pc->conn);
                delete pc;
            }};
}


}  // namespace

int main(int argc, char** argv) {
    int clients = 8, queries = 20000, inserts = 1000000, points = 1000000, reps = 3;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--clients")) clients = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--queries")) queries = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--inserts")) inserts = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--points")) points = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (clients < 1 || queries < 100 || inserts < 0 || points < 0 || reps < 1) {
        std::fprintf(stderr, "usage: bench_wire [--clients N>=1] [--queries N>=100] [--inserts N>=0] [--points N>=0] "
                             "[--reps N>=1] [--build DIR]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, also into a file
    print_load("start");
    const BenchServers servers("bench_wire", build);
    const int our_port = servers.our_port, pg_port = servers.pg_port;
    int rc = 0;
    // Both engines' loops of one repetition, either first in turn (so that
    // neither always meets the other's leftovers), and the kernel events
    // per request of each.
    const auto pair = [&](int rep, const Engine& mine, const Engine& theirs, const char* sql, Figures* a, Figures* b) {
        const auto run_a = [&] {
            return query_loop(mine, [&] { return with_children(servers.pid); }, clients, queries, sql, a);
        };
        const auto run_b = [&] {
            return query_loop(theirs, [&] { return pg_pids(servers.dir + "/pgtop"); }, clients, queries, sql, b);
        };
        if (!(rep % 2 == 0 ? run_a() && run_b() : run_b() && run_a())) return false;
        for (const Figures* f : {a, b})
            if (f->kernel.ok)
                std::printf("  %s per request: %.2f futex calls, %.2f context switches, %.2f system calls, "
                            "%.1f us of processor\n",
                            f == a ? "ours" : "PostgreSQL", f->kernel.futex / f->requests,
                            f->kernel.switches / f->requests, f->kernel.syscalls / f->requests,
                            f->kernel.cpu_ms * 1000 / f->requests);
        return true;
    };
    if (servers.up()) {
        std::vector<double> rate_ratio, p99_ratio;
        for (int rep = 0; rep < reps && rc == 0; ++rep) {
            Figures a, b;
            if (!pair(rep, ours(our_port), postgres(pg_port), "SELECT 1", &a, &b)) {
                std::fprintf(stderr, "a request failed\n");
                rc = 1;
                break;
            }
            std::printf("trivial query, %d clients x %d: ours %.0f/s p99 %.0f us; PostgreSQL %.0f/s p99 %.0f us\n",
                        clients, queries, a.per_second, a.p99_us, b.per_second, b.p99_us);
            rate_ratio.push_back(a.per_second / b.per_second);
            p99_ratio.push_back(a.p99_us / b.p99_us);
        }
        if (rc == 0)
            std::printf("median over %d: requests per second ours/PostgreSQL %.2f; p99 ours/PostgreSQL %.2f "
                        "(below 1 is faster)\n",
                        reps, median(rate_ratio), median(p99_ratio));
        if (rc == 0 && points > 0 && !(fill_points_ours(our_port, points) && fill_points_pg(pg_port, points))) {
            std::fprintf(stderr, "the point-select table could not be filled\n");
            rc = 1;
        }
        std::vector<double> point_ratio;
        for (int rep = 0; rep < reps && rc == 0 && points > 0; ++rep) {
            Figures a, b;
            if (!pair(rep, ours_points(our_port, points), pg_points(pg_port, points), POINT_SQL, &a, &b)) {
                std::fprintf(stderr, "a point select failed\n");
                rc = 1;
                break;
            }
            std::printf("point selects by primary key over %d rows, %d clients x %d: ours %.0f/s p99 %.0f us; "
                        "PostgreSQL %.0f/s p99 %.0f us\n",
                        points, clients, queries, a.per_second, a.p99_us, b.per_second, b.p99_us);
            point_ratio.push_back(a.per_second / b.per_second);
        }
        if (rc == 0 && points > 0)
            std::printf("median over %d: point selects per second ours/PostgreSQL %.2f\n", reps, median(point_ratio));
        std::vector<double> load_ratio;
        for (int rep = 0; rep < reps && rc == 0 && inserts > 0; ++rep) {
            const std::string table = "BULK" + std::to_string(rep);
            const double a = load_ours(our_port, table, inserts), b = load_pg(pg_port, table, inserts);
            if (a < 0 || b < 0) {
                rc = 1;
                break;
            }
            std::printf("prepared INSERTs, %d in one transaction: ours %.2f s (%.0f rows/s); PostgreSQL %.2f s "
                        "(%.0f rows/s)\n",
                        inserts, a, inserts / a, b, inserts / b);
            load_ratio.push_back(a / b);
        }
        if (rc == 0 && inserts > 0)
            std::printf("median over %d: load time ours/PostgreSQL %.2f (below 1 is faster)\n", reps, median(load_ratio));
    } else {
        rc = 1;
    }
    print_load("end");
    return rc;
}
