// Collections filled and summed inside one routine over TCP: our server
// against PostgreSQL 15 (both started for the run on free loopback ports,
// see bench_servers.h). One call of a stored function fills a collection
// with the integers 1..n (default 10^6) and sums them back:
//
//   ours index-by:  t(i) := i in a TABLE OF INTEGER INDEX BY INTEGER
//   ours nested:    t.EXTEND; t(i) := i in a TABLE OF INTEGER
//   PostgreSQL:     t[i] := i, and t := array_append(t, i), in an
//                   integer[] of a PL/pgSQL function
//
//   bench_pl_coll [--count N] [--reps N] [--build DIR]
//
// The whole fill and sum is one call, so our server's loop guard is lifted
// first (SET g_max_loop_num TO 0); PostgreSQL has none. Every sum is
// checked. Each of --reps runs (default 5) times the four calls, the order
// turning each run; the figures are the medians of ours against
// PostgreSQL's for each kind (the goal: at most 1). The load average is
// printed at the start and the end.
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

bool setup_ours(ZcConn* c) {
    ZcResult r;
    return ours_ok(c, "SET g_max_loop_num TO 0", &r) &&
           ours_ok(c,
                   "CREATE FUNCTION fill_itab(n INTEGER) RETURN BIGINT IS "
                   "TYPE itab IS TABLE OF INTEGER INDEX BY INTEGER; t itab; s BIGINT := 0; BEGIN "
                   "FOR i IN 1..n LOOP t(i) := i; END LOOP; "
                   "FOR i IN 1..n LOOP s := s + t(i); END LOOP; RETURN s; END;",
                   &r) &&
           ours_ok(c,
                   "CREATE FUNCTION fill_tab(n INTEGER) RETURN BIGINT IS "
                   "TYPE ntab IS TABLE OF INTEGER; t ntab := ntab(); s BIGINT := 0; BEGIN "
                   "FOR i IN 1..n LOOP t.EXTEND; t(i) := i; END LOOP; "
                   "FOR i IN 1..n LOOP s := s + t(i); END LOOP; RETURN s; END;",
                   &r);
}

bool setup_pg(PGconn* c) {
    return pg_ok(c,
                 "CREATE FUNCTION fill_itab(n integer) RETURNS bigint AS $$ DECLARE t integer[] := '{}'; "
                 "s bigint := 0; BEGIN FOR i IN 1..n LOOP t[i] := i; END LOOP; "
                 "FOR i IN 1..n LOOP s := s + t[i]; END LOOP; RETURN s; END $$ LANGUAGE plpgsql",
                 PGRES_COMMAND_OK) &&
           pg_ok(c,
                 "CREATE FUNCTION fill_tab(n integer) RETURNS bigint AS $$ DECLARE t integer[] := '{}'; "
                 "s bigint := 0; BEGIN FOR i IN 1..n LOOP t := array_append(t, i); END LOOP; "
                 "FOR i IN 1..n LOOP s := s + t[i]; END LOOP; RETURN s; END $$ LANGUAGE plpgsql",
                 PGRES_COMMAND_OK);
}

// The sum a call returns; -1 when it failed.
int64_t call_ours(ZcConn* c, const char* fn, int64_t n) {
    ZcResult r;
    const std::string sql = std::string("SELECT CAST(") + fn + "(" + std::to_string(n) + ") AS VARCHAR(30))";
    if (!ours_ok(c, sql, &r) || r.rows.size() != 1 || r.rows[0].size() != 1 || r.rows[0][0].is_null) return -1;
    return std::atoll(r.rows[0][0].bytes.c_str());
}

int64_t call_pg(PGconn* c, const char* fn, int64_t n) {
    const std::string sql = std::string("SELECT ") + fn + "(" + std::to_string(n) + ")";
    PGresult* r = PQexec(c, sql.c_str());
    int64_t v = -1;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) v = std::atoll(PQgetvalue(r, 0, 0));
    else std::fprintf(stderr, "PostgreSQL: %s", PQerrorMessage(c));
    PQclear(r);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t count = 1000000;
    int reps = 5;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count")) count = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (count < 1 || count > 100000000 || reps < 1) {
        std::fprintf(stderr, "usage: bench_pl_coll [--count 1..1e8] [--reps N>=1] [--build DIR]\n");
        return 2;
    }
    print_load("start");
    int rc = 0;
    {
        BenchServers servers("bench_pl_coll", build);
        ZcConn* ours = servers.up() ? connect_ours(servers.our_port) : nullptr;
        PGconn* pg = ours ? connect_pg(servers.pg_port) : nullptr;
        if (!pg || !setup_ours(ours) || !setup_pg(pg)) rc = 1;
        const char* const names[4] = {"ours index-by", "ours nested", "PostgreSQL t[i]", "PostgreSQL array_append"};
        const char* const fns[4] = {"fill_itab", "fill_tab", "fill_itab", "fill_tab"};
        const int64_t want = count * (count + 1) / 2;
        std::vector<double> itab_pg, tab_pg;
        for (int rep = 0; rep < reps && rc == 0; ++rep) {
            double t[4] = {};
            for (int k = 0; k < 4 && rc == 0; ++k) {
                const int e = (k + rep) % 4;
                const auto t0 = Clock::now();
                const int64_t sum = e < 2 ? call_ours(ours, fns[e], count) : call_pg(pg, fns[e], count);
                t[e] = std::chrono::duration<double>(Clock::now() - t0).count();
                if (sum != want) {
                    std::fprintf(stderr, "%s summed %lld, expected %lld\n", names[e], static_cast<long long>(sum),
                                 static_cast<long long>(want));
                    rc = 1;
                }
            }
            if (rc) break;
            itab_pg.push_back(t[0] / t[2]);
            tab_pg.push_back(t[1] / t[3]);
            std::printf("rep %d (%lld integers): %s %.3f s, %s %.3f s, %s %.3f s, %s %.3f s\n", rep,
                        static_cast<long long>(count), names[0], t[0], names[1], t[1], names[2], t[2], names[3], t[3]);
        }
        if (rc == 0) {
            std::printf("index-by table / PostgreSQL array: median %.3f (goal <= 1)\n", median(itab_pg));
            std::printf("nested table / PostgreSQL array_append: median %.3f (goal <= 1)\n", median(tab_pg));
        }
        if (pg) PQfinish(pg);
        if (ours) {
            zc_close(ours);
            delete ours;
        }
    }
    print_load("end");
    return rc;
}
