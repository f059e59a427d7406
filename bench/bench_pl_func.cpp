// Stored functions called from SQL over TCP: our server against
// PostgreSQL 15 with PL/pgSQL (both started for the run on free loopback
// ports, see bench_servers.h), doing the same work:
//
//   SELECT SUM(f(a)) FROM t     t holds the integers 1 to --rows (default
//                               10^6), f(x) returns x + 1: one call a row
//
//   bench_pl_func [--rows N] [--reps N] [--build DIR]
//
// Both tables are loaded and both functions created before any timing, and
// the two sums are shown to agree. Each of --reps runs (default 5) times the
// two servers, the order turning each run; the figure is the median ratio
// of our time to theirs (below 1: faster). The load average is printed at
// the start and the end.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_servers.h"

using namespace zv::client;
using namespace bench_servers;

namespace {

constexpr int64_t LOAD_BATCH = 1000;

bool load_ours(ZcConn* c, int64_t rows) {
    ZcResult r;
    if (!ours_ok(c, "CREATE TABLE t (a INTEGER)", &r)) return false;
    for (int64_t lo = 1; lo <= rows; lo += LOAD_BATCH) {
        std::string sql = "INSERT INTO t VALUES ";
        for (int64_t v = lo; v < lo + LOAD_BATCH && v <= rows; ++v)
            sql += (v == lo ? "(" : ", (") + std::to_string(v) + ")";
        if (!ours_ok(c, sql, &r)) return false;
    }
    return ours_ok(c, "CREATE FUNCTION f(x INTEGER) RETURN INTEGER IS BEGIN RETURN x + 1; END;", &r);
}

bool load_pg(PGconn* c, int64_t rows) {
    return pg_ok(c, "CREATE TABLE t (a integer)", PGRES_COMMAND_OK) &&
           pg_ok(c, "INSERT INTO t SELECT generate_series(1, " + std::to_string(rows) + ")", PGRES_COMMAND_OK) &&
           pg_ok(c, "VACUUM ANALYZE t", PGRES_COMMAND_OK) &&
           pg_ok(c, "CREATE FUNCTION f(x integer) RETURNS integer AS $$ BEGIN RETURN x + 1; END $$ LANGUAGE plpgsql",
                 PGRES_COMMAND_OK);
}

const char* const QUERY = "SELECT SUM(f(a)) FROM t";

// The sum each server returns; -1 when the query failed.
int64_t sum_ours(ZcConn* c) {
    ZcResult r;
    if (!ours_ok(c, QUERY, &r) || r.rows.size() != 1 || r.rows[0].size() != 1 || r.rows[0][0].is_null) return -1;
    // SUM of integers comes back as a NUMERIC, in text.
    return std::atoll(r.rows[0][0].bytes.c_str());
}

int64_t sum_pg(PGconn* c) {
    PGresult* r = PQexec(c, QUERY);
    int64_t v = -1;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) v = std::atoll(PQgetvalue(r, 0, 0));
    else std::fprintf(stderr, "PostgreSQL: %s", PQerrorMessage(c));
    PQclear(r);
    return v;
}

template <class Run>
double timed(Run run, int64_t* sum) {
    const auto t0 = Clock::now();
    *sum = run();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int64_t rows = 1000000;
    int reps = 5;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (rows < 1 || reps < 1) {
        std::fprintf(stderr, "usage: bench_pl_func [--rows N>=1] [--reps N>=1] [--build DIR]\n");
        return 2;
    }
    print_load("start");
    int rc = 0;
    {
        BenchServers servers("bench_pl_func", build);
        ZcConn* ours = servers.up() ? connect_ours(servers.our_port) : nullptr;
        PGconn* pg = ours ? connect_pg(servers.pg_port) : nullptr;
        if (!pg || !load_ours(ours, rows) || !load_pg(pg, rows)) rc = 1;
        const int64_t want = rows * (rows + 1) / 2 + rows;
        std::vector<double> ratios;
        for (int rep = 0; rep < reps && rc == 0; ++rep) {
            double t[2] = {};
            int64_t sums[2] = {};
            for (int k = 0; k < 2; ++k) {
                const int e = (k + rep) % 2;
                if (e == 0) t[0] = timed([&] { return sum_ours(ours); }, &sums[0]);
                else t[1] = timed([&] { return sum_pg(pg); }, &sums[1]);
            }
            if (sums[0] != want || sums[1] != want) {
                std::fprintf(stderr, "the sums disagree: ours %lld, PostgreSQL %lld, expected %lld\n",
                             static_cast<long long>(sums[0]), static_cast<long long>(sums[1]),
                             static_cast<long long>(want));
                rc = 1;
                break;
            }
            ratios.push_back(t[0] / t[1]);
            std::printf("rep %d (%lld calls): ours %.3f s, PostgreSQL %.3f s\n", rep, static_cast<long long>(rows),
                        t[0], t[1]);
        }
        if (rc == 0) std::printf("SUM(f(a)): median ratio ours / PostgreSQL %.3f\n", median(ratios));
        if (pg) PQfinish(pg);
        if (ours) {
            zc_close(ours);
            delete ours;
        }
    }
    print_load("end");
    return rc;
}
