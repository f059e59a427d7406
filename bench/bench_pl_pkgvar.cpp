// Reading a package variable in a loop over TCP: our server against
// PostgreSQL 15 (both started for the run on free loopback ports, see
// bench_servers.h). One call of a stored function adds a value to a sum
// --loops times (default 10^6), the value read each turn from
//
//   ours: a package variable (pv.k)  against a local variable of the function
//   PostgreSQL: a session setting (current_setting('pv.k')), its nearest
//               equivalent of a package variable, against a local variable
//               of a PL/pgSQL function
//
//   bench_pl_pkgvar [--loops N] [--reps N] [--build DIR]
//
// The reads are made by calls of at most CALL_READS turns each (the
// server's default loop limit, max_loop_num, stops a routine at 10^5), the
// same calls on both servers.
//
// Everything is created, and every sum checked, before the timing. Each of
// --reps runs (default 5) times the four calls, the order turning each
// run; the figures are the medians of our package read against our local
// read (the goal: within 2), and of each of ours against PostgreSQL's. The
// load average is printed at the start and the end.
#include <libpq-fe.h>

#include <algorithm>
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

bool setup_ours(ZcConn* c) {
    ZcResult r;
    return ours_ok(c, "CREATE PACKAGE pv IS k INTEGER := 1; END;", &r) &&
           ours_ok(c,
                   "CREATE FUNCTION loop_pkg(n INTEGER) RETURN BIGINT IS s BIGINT := 0; BEGIN "
                   "FOR i IN 1..n LOOP s := s + pv.k; END LOOP; RETURN s; END;",
                   &r) &&
           ours_ok(c,
                   "CREATE FUNCTION loop_local(n INTEGER) RETURN BIGINT IS s BIGINT := 0; k INTEGER := 1; BEGIN "
                   "FOR i IN 1..n LOOP s := s + k; END LOOP; RETURN s; END;",
                   &r);
}

bool setup_pg(PGconn* c) {
    return pg_ok(c, "SELECT set_config('pv.k', '1', false)", PGRES_TUPLES_OK) &&
           pg_ok(c,
                 "CREATE FUNCTION loop_pkg(n integer) RETURNS bigint AS $$ DECLARE s bigint := 0; BEGIN "
                 "FOR i IN 1..n LOOP s := s + current_setting('pv.k')::integer; END LOOP; RETURN s; END $$ "
                 "LANGUAGE plpgsql",
                 PGRES_COMMAND_OK) &&
           pg_ok(c,
                 "CREATE FUNCTION loop_local(n integer) RETURNS bigint AS $$ DECLARE s bigint := 0; k integer := 1; "
                 "BEGIN FOR i IN 1..n LOOP s := s + k; END LOOP; RETURN s; END $$ LANGUAGE plpgsql",
                 PGRES_COMMAND_OK);
}

constexpr int64_t CALL_READS = 50000;

// The sum a call returns; -1 when it failed.
int64_t call_ours(ZcConn* c, const char* fn, int64_t loops) {
    ZcResult r;
    const std::string sql = std::string("SELECT CAST(") + fn + "(" + std::to_string(loops) + ") AS VARCHAR(30))";
    if (!ours_ok(c, sql, &r) || r.rows.size() != 1 || r.rows[0].size() != 1 || r.rows[0][0].is_null) return -1;
    return std::atoll(r.rows[0][0].bytes.c_str());
}

int64_t call_pg(PGconn* c, const char* fn, int64_t loops) {
    const std::string sql = std::string("SELECT ") + fn + "(" + std::to_string(loops) + ")";
    PGresult* r = PQexec(c, sql.c_str());
    int64_t v = -1;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) v = std::atoll(PQgetvalue(r, 0, 0));
    else std::fprintf(stderr, "PostgreSQL: %s", PQerrorMessage(c));
    PQclear(r);
    return v;
}

// The sum of the calls that make loops reads; -1 when one failed.
template <class Call>
int64_t read_all(Call call, int64_t loops) {
    int64_t sum = 0;
    for (int64_t done = 0; done < loops;) {
        const int64_t n = std::min(CALL_READS, loops - done);
        const int64_t s = call(n);
        if (s < 0) return -1;
        sum += s;
        done += n;
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t loops = 1000000;
    int reps = 5;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--loops")) loops = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (loops < 1 || loops > 2000000000 || reps < 1) {
        std::fprintf(stderr, "usage: bench_pl_pkgvar [--loops 1..2e9] [--reps N>=1] [--build DIR]\n");
        return 2;
    }
    print_load("start");
    int rc = 0;
    {
        BenchPair two("bench_pl_pkgvar", build);
        ZcConn* ours = two.ours;
        PGconn* pg = two.pg;
        if (!two.ok() || !setup_ours(ours) || !setup_pg(pg)) rc = 1;
        // ours package, ours local, PostgreSQL setting, PostgreSQL local.
        const char* const names[4] = {"ours pv.k", "ours local", "PostgreSQL setting", "PostgreSQL local"};
        std::vector<double> pkg_local, pkg_pg, local_pg;
        for (int rep = 0; rep < reps && rc == 0; ++rep) {
            double t[4] = {};
            for (int k = 0; k < 4 && rc == 0; ++k) {
                const int e = (k + rep) % 4;
                const auto t0 = Clock::now();
                const char* fn = e % 2 == 0 ? "loop_pkg" : "loop_local";
                const int64_t sum = e < 2 ? read_all([&](int64_t n) { return call_ours(ours, fn, n); }, loops)
                                          : read_all([&](int64_t n) { return call_pg(pg, fn, n); }, loops);
                t[e] = std::chrono::duration<double>(Clock::now() - t0).count();
                if (sum != loops) {
                    std::fprintf(stderr, "%s summed %lld, expected %lld\n", names[e], static_cast<long long>(sum),
                                 static_cast<long long>(loops));
                    rc = 1;
                }
            }
            if (rc) break;
            pkg_local.push_back(t[0] / t[1]);
            pkg_pg.push_back(t[0] / t[2]);
            local_pg.push_back(t[1] / t[3]);
            std::printf("rep %d (%lld reads): %s %.3f s, %s %.3f s, %s %.3f s, %s %.3f s\n", rep,
                        static_cast<long long>(loops), names[0], t[0], names[1], t[1], names[2], t[2], names[3], t[3]);
        }
        if (rc == 0) {
            std::printf("package variable / local variable (ours): median %.3f (goal <= 2)\n", median(pkg_local));
            std::printf("package variable / PostgreSQL setting: median %.3f\n", median(pkg_pg));
            std::printf("local variable / PostgreSQL local: median %.3f\n", median(local_pg));
        }
    }
    print_load("end");
    return rc;
}
