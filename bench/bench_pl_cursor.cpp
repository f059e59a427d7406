// Cursor loops of stored code over TCP: our server against PostgreSQL 15
// with PL/pgSQL (both started for the run on free loopback ports, see
// bench_servers.h), doing the same work:
//
//   t holds (a, 0) for a = 1 to --rows (default 10^6), a its primary key;
//   a stored procedure walks a cursor over the rows of a range of a and
//   updates each through an embedded UPDATE by key:
//     FOR r IN (SELECT a FROM t WHERE a BETWEEN lo AND hi)
//       LOOP UPDATE t SET b = b + 1 WHERE a = r.a; END LOOP
//   called once per range of --chunk rows (default 5 x 10^4: one activation
//   of our stored code stops at 10^5 turns of its loops), so every row is
//   updated once a run.
//
//   bench_pl_cursor [--rows N] [--chunk N] [--reps N] [--build DIR]
//
// Both tables are loaded and both procedures created before any timing;
// after each run both SUM(b) must equal runs x rows. Each of --reps runs
// (default 3) times the two servers, the order turning each run; the
// figure is the median ratio of our time to theirs (below 1: faster). The
// load average is printed at the start and the end.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_paired.h"

using namespace zv::client;
using namespace bench_servers;

namespace {

constexpr int64_t LOAD_BATCH = 1000;

bool load_ours(ZcConn* c, int64_t rows) {
    ZcResult r;
    if (!ours_ok(c, "CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER)", &r)) return false;
    for (int64_t lo = 1; lo <= rows; lo += LOAD_BATCH) {
        std::string sql = "INSERT INTO t VALUES ";
        for (int64_t v = lo; v < lo + LOAD_BATCH && v <= rows; ++v)
            sql += (v == lo ? "(" : ", (") + std::to_string(v) + ", 0)";
        if (!ours_ok(c, sql, &r)) return false;
    }
    return ours_ok(c,
                   "CREATE PROCEDURE bump(lo INTEGER, hi INTEGER) IS BEGIN "
                   "FOR r IN (SELECT a FROM t WHERE a BETWEEN lo AND hi) LOOP "
                   "UPDATE t SET b = b + 1 WHERE a = r.a; END LOOP; END;",
                   &r);
}

bool load_pg(PGconn* c, int64_t rows) {
    return pg_ok(c, "CREATE TABLE t (a integer PRIMARY KEY, b integer)", PGRES_COMMAND_OK) &&
           pg_ok(c, "INSERT INTO t SELECT g, 0 FROM generate_series(1, " + std::to_string(rows) + ") g",
                 PGRES_COMMAND_OK) &&
           pg_ok(c, "VACUUM ANALYZE t", PGRES_COMMAND_OK) &&
           pg_ok(c,
                 "CREATE PROCEDURE bump(lo integer, hi integer) AS $$ DECLARE r record; BEGIN "
                 "FOR r IN SELECT a FROM t WHERE a BETWEEN lo AND hi LOOP "
                 "UPDATE t SET b = b + 1 WHERE a = r.a; END LOOP; END $$ LANGUAGE plpgsql",
                 PGRES_COMMAND_OK);
}

// One run: every range once; false when a call failed.
bool run_ours(ZcConn* c, int64_t rows, int64_t chunk) {
    ZcResult r;
    for (int64_t lo = 1; lo <= rows; lo += chunk)
        if (!ours_ok(c, "BEGIN bump(" + std::to_string(lo) + ", " + std::to_string(lo + chunk - 1) + "); END;", &r))
            return false;
    return true;
}

bool run_pg(PGconn* c, int64_t rows, int64_t chunk) {
    for (int64_t lo = 1; lo <= rows; lo += chunk)
        if (!pg_ok(c, "CALL bump(" + std::to_string(lo) + ", " + std::to_string(lo + chunk - 1) + ")",
                   PGRES_COMMAND_OK))
            return false;
    return true;
}

int64_t sum_ours(ZcConn* c) {
    ZcResult r;
    if (!ours_ok(c, "SELECT SUM(b) FROM t", &r) || r.rows.size() != 1 || r.rows[0].empty() || r.rows[0][0].is_null)
        return -1;
    return std::atoll(r.rows[0][0].bytes.c_str());
}

int64_t sum_pg(PGconn* c) {
    PGresult* r = PQexec(c, "SELECT SUM(b) FROM t");
    int64_t v = -1;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) v = std::atoll(PQgetvalue(r, 0, 0));
    PQclear(r);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t rows = 1000000, chunk = 50000;
    int reps = 3;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--chunk")) chunk = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (rows < 1 || chunk < 1 || reps < 1) {
        std::fprintf(stderr, "usage: bench_pl_cursor [--rows N>=1] [--chunk N>=1] [--reps N>=1] [--build DIR]\n");
        return 2;
    }
    print_load("start");
    int rc = 0;
    {
        BenchPair two("bench_pl_cursor", build);
        if (!two.ok() || !load_ours(two.ours, rows) || !load_pg(two.pg, rows)) rc = 1;
        PairedRound round;
        round.ours = [&](int) { return seconds_of([&] { return run_ours(two.ours, rows, chunk); }); };
        round.pg = [&](int) { return seconds_of([&] { return run_pg(two.pg, rows, chunk); }); };
        round.check = [&](int rep) {
            const int64_t want = (rep + 1) * rows, got[2] = {sum_ours(two.ours), sum_pg(two.pg)};
            if (got[0] == want && got[1] == want) return true;
            std::fprintf(stderr, "the sums disagree: ours %lld, PostgreSQL %lld, expected %lld\n",
                         static_cast<long long>(got[0]), static_cast<long long>(got[1]), static_cast<long long>(want));
            return false;
        };
        if (rc == 0 && !paired_rounds("cursor loop with UPDATE", std::to_string(rows) + " rows", reps, round)) rc = 1;
    }
    print_load("end");
    return rc;
}
