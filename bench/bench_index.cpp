// Index work over TCP against PostgreSQL on the same machine, in the same
// run: our server and a PostgreSQL 15 cluster made by initdb, each started
// on a free loopback port in a temporary folder (bench_servers.h), both
// with durable commits.
//
//   bench_index [--rows N] [--reps N] [--build DIR]
//
// The bulk load with a primary key: one connection runs N single-row
// INSERTs of a statement prepared once with two bound parameters into a
// new table (K INTEGER PRIMARY KEY, V INTEGER), keys ascending, all in one
// transaction, then commits; the figure is the time from the first INSERT
// to the end of the commit. Then CREATE INDEX on V (values spread over
// the rows, few repeats) over those N rows, timed from the request to its
// answer. A count of the rows and a count through a range of V check each
// engine's work. Each is repeated --reps times (default 1), the engines
// alternating, and the median ratios printed.
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_servers.h"
#include "client/zc_client.h"

using namespace zv::client;

namespace {

using namespace bench_servers;

double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// V of key k: spread over the rows, few repeats.
int v_of(int k) { return static_cast<int>((static_cast<int64_t>(k) * 7919) % 1000003); }

// --- Our server -----------------------------------------------------------------

bool ours_count(ZcConn* c, const std::string& sql, long want) {
    ZcResult r;
    if (!ours_ok(c, sql, &r)) return false;
    if (r.rows.size() == 1 && r.rows[0][0].bytes == std::to_string(want)) return true;
    std::fprintf(stderr, "ours: %s: not %ld\n", sql.c_str(), want);
    return false;
}

// The load and the index build on table t; false on a failure.
bool work_ours(int port, const std::string& t, int n, double* load, double* index) {
    ZcConn* c = connect_ours(port);
    if (!c) return false;
    ZcResult r;
    std::string err;
    bool ok = ours_ok(c, "CREATE TABLE " + t + " (K INTEGER PRIMARY KEY, V INTEGER)", &r) &&
              ours_ok(c, "SET AUTO COMMIT OFF", &r);
    if (ok && (!zc_prepare(c, "ins", "INSERT INTO " + t + " VALUES (?, ?)", &r, &err) || !r.ok)) {
        std::fprintf(stderr, "ours: prepare: %s\n", err.empty() ? r.error.c_str() : err.c_str());
        ok = false;
    }
    auto t0 = Clock::now();
    for (int k = 0; k < n && ok; ++k) {
        ok = zc_execute(c, "ins", {zc_param_int(k), zc_param_int(v_of(k))}, &r, &err) && r.ok;
        if (!ok) std::fprintf(stderr, "ours: insert %d: %s\n", k, err.empty() ? r.error.c_str() : err.c_str());
    }
    ok = ok && ours_ok(c, "COMMIT", &r);
    *load = secs_since(t0);
    t0 = Clock::now();
    ok = ok && ours_ok(c, "CREATE INDEX " + t + "_V ON " + t + " (V)", &r) && ours_ok(c, "COMMIT", &r);
    *index = secs_since(t0);
    ok = ok && ours_count(c, "SELECT COUNT(*) FROM " + t, n);
    long in_range = 0;
    for (int k = 0; k < n; ++k) in_range += v_of(k) < 1000;
    ok = ok && ours_count(c, "SELECT COUNT(*) FROM " + t + " WHERE V < 1000", in_range);
    zc_close(c);
    delete c;
    return ok;
}

// --- PostgreSQL -----------------------------------------------------------------

bool pg_count(PGconn* c, const std::string& sql, long want) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && std::to_string(want) == PQgetvalue(r, 0, 0);
    if (!ok) std::fprintf(stderr, "PostgreSQL: %s: not %ld\n", sql.c_str(), want);
    PQclear(r);
    return ok;
}

bool work_pg(int port, const std::string& t, int n, double* load, double* index) {
    PGconn* c = connect_pg(port);
    if (!c) return false;
    bool ok = pg_ok(c, "CREATE TABLE " + t + " (K INTEGER PRIMARY KEY, V INTEGER)", PGRES_COMMAND_OK);
    if (ok) {
        PGresult* p = PQprepare(c, "ins", ("INSERT INTO " + t + " VALUES ($1, $2)").c_str(), 2, nullptr);
        ok = PQresultStatus(p) == PGRES_COMMAND_OK;
        PQclear(p);
    }
    auto t0 = Clock::now();
    ok = ok && pg_ok(c, "BEGIN", PGRES_COMMAND_OK);
    for (int k = 0; k < n && ok; ++k) {
        const std::string a = std::to_string(k), b = std::to_string(v_of(k));
        const char* vals[2] = {a.c_str(), b.c_str()};
        PGresult* r = PQexecPrepared(c, "ins", 2, vals, nullptr, nullptr, 0);
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    ok = ok && pg_ok(c, "COMMIT", PGRES_COMMAND_OK);
    *load = secs_since(t0);
    t0 = Clock::now();
    ok = ok && pg_ok(c, "CREATE INDEX " + t + "_V ON " + t + " (V)", PGRES_COMMAND_OK);
    *index = secs_since(t0);
    ok = ok && pg_count(c, "SELECT COUNT(*) FROM " + t, n);
    long in_range = 0;
    for (int k = 0; k < n; ++k) in_range += v_of(k) < 1000;
    ok = ok && pg_count(c, "SELECT COUNT(*) FROM " + t + " WHERE V < 1000", in_range);
    PQfinish(c);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000, reps = 1;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (rows < 1 || reps < 1) {
        std::fprintf(stderr, "usage: bench_index [--rows N>=1] [--reps N>=1] [--build DIR]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    print_load("start");
    const BenchServers servers("bench_index", build);
    const int our_port = servers.our_port, pg_port = servers.pg_port;
    int rc = servers.up() ? 0 : 1;
    std::vector<double> load_ratio, index_ratio;
    for (int rep = 0; rep < reps && rc == 0; ++rep) {
        const std::string t = "BI" + std::to_string(rep);
        double la = 0, ia = 0, lb = 0, ib = 0;
        if (!work_ours(our_port, t, rows, &la, &ia) || !work_pg(pg_port, t, rows, &lb, &ib)) {
            rc = 1;
            break;
        }
        std::printf("load of %d rows with a primary key, one transaction: ours %.2f s (%.0f rows/s); PostgreSQL "
                    "%.2f s (%.0f rows/s)\n",
                    rows, la, rows / la, lb, rows / lb);
        std::printf("CREATE INDEX on %d rows: ours %.2f s; PostgreSQL %.2f s\n", rows, ia, ib);
        load_ratio.push_back(la / lb);
        index_ratio.push_back(ia / ib);
    }
    if (rc == 0)
        std::printf("median over %d: load time ours/PostgreSQL %.2f; CREATE INDEX time ours/PostgreSQL %.2f "
                    "(below 1 is faster)\n",
                    reps, median(load_ratio), median(index_ratio));
    print_load("end");
    return rc;
}
