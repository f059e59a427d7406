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
// checked. For each kind, each of --reps runs (default 5) times our call and
// PostgreSQL's, the order turning each run; the figures are the medians of
// ours against PostgreSQL's (the goal: at most 1). The load average is
// printed at the start and the end.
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
        BenchPair two("bench_pl_coll", build);
        if (!two.ok() || !setup_ours(two.ours) || !setup_pg(two.pg)) rc = 1;
        const int64_t want = count * (count + 1) / 2;
        // One paired measurement per kind: the index-by table against t[i],
        // the nested table against array_append.
        const struct {
            const char* figure;
            const char* fn;
        } kinds[] = {{"index-by table / PostgreSQL array (goal <= 1)", "fill_itab"},
                     {"nested table / PostgreSQL array_append (goal <= 1)", "fill_tab"}};
        for (const auto& k : kinds) {
            int64_t got[2] = {};
            PairedRound round;
            round.ours = [&](int) { return seconds_of([&] { return (got[0] = call_ours(two.ours, k.fn, count)) >= 0; }); };
            round.pg = [&](int) { return seconds_of([&] { return (got[1] = call_pg(two.pg, k.fn, count)) >= 0; }); };
            round.check = [&](int) {
                if (got[0] == want && got[1] == want) return true;
                std::fprintf(stderr, "%s: ours summed %lld, PostgreSQL %lld, expected %lld\n", k.fn,
                             static_cast<long long>(got[0]), static_cast<long long>(got[1]), static_cast<long long>(want));
                return false;
            };
            if (rc == 0 && !paired_rounds(k.figure, std::to_string(count) + " integers", reps, round)) rc = 1;
        }
    }
    print_load("end");
    return rc;
}
