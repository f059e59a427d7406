// FORALL of stored code over TCP: our server against PostgreSQL 15 with
// PL/pgSQL (both started for the run on free loopback ports, see
// bench_servers.h), doing the same work:
//
//   a stored procedure inserts the integers of a range into f, ours with
//     FORALL i IN lo .. hi INSERT INTO f VALUES (i)
//   and PostgreSQL's, which has no FORALL, with the loop it stands for,
//     FOR i IN lo .. hi LOOP INSERT INTO f VALUES (i); END LOOP
//   called once per range of --chunk rows (default 5 x 10^4: one activation
//   of our stored code stops at 10^5 turns of its loops) until --rows rows
//   (default 10^6) are in.
//
//   bench_pl_forall [--rows N] [--chunk N] [--reps N] [--build DIR]
//
// f is emptied before each run, out of the timing; after it both servers
// must hold the rows 1 to --rows. Each of --reps runs (default 3) times the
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

#include "bench_paired.h"

using namespace zv::client;
using namespace bench_servers;

namespace {

bool load_ours(ZcConn* c) {
    ZcResult r;
    return ours_ok(c, "CREATE TABLE f (a INTEGER)", &r) &&
           ours_ok(c, "CREATE PROCEDURE fill(lo INTEGER, hi INTEGER) IS BEGIN "
                      "FORALL i IN lo .. hi INSERT INTO f VALUES (i); END;",
                   &r);
}

bool load_pg(PGconn* c) {
    return pg_ok(c, "CREATE TABLE f (a integer)", PGRES_COMMAND_OK) &&
           pg_ok(c,
                 "CREATE PROCEDURE fill(lo integer, hi integer) AS $$ BEGIN "
                 "FOR i IN lo .. hi LOOP INSERT INTO f VALUES (i); END LOOP; END $$ LANGUAGE plpgsql",
                 PGRES_COMMAND_OK);
}

// One run: every range once; false when a call failed.
bool run_ours(ZcConn* c, int64_t rows, int64_t chunk) {
    ZcResult r;
    for (int64_t lo = 1; lo <= rows; lo += chunk) {
        const int64_t hi = lo + chunk - 1 < rows ? lo + chunk - 1 : rows;
        if (!ours_ok(c, "BEGIN fill(" + std::to_string(lo) + ", " + std::to_string(hi) + "); END;", &r)) return false;
    }
    return true;
}

bool run_pg(PGconn* c, int64_t rows, int64_t chunk) {
    for (int64_t lo = 1; lo <= rows; lo += chunk) {
        const int64_t hi = lo + chunk - 1 < rows ? lo + chunk - 1 : rows;
        if (!pg_ok(c, "CALL fill(" + std::to_string(lo) + ", " + std::to_string(hi) + ")", PGRES_COMMAND_OK))
            return false;
    }
    return true;
}

// COUNT(*) and SUM(a) of f as "count/sum"; empty when the query failed.
std::string seen_ours(ZcConn* c) {
    ZcResult r;
    if (!ours_ok(c, "SELECT CAST(COUNT(*) AS VARCHAR(20)) || '/' || CAST(SUM(a) AS VARCHAR(30)) FROM f", &r) ||
        r.rows.size() != 1 || r.rows[0].empty() || r.rows[0][0].is_null)
        return "";
    return r.rows[0][0].bytes;
}

std::string seen_pg(PGconn* c) {
    PGresult* r = PQexec(c, "SELECT COUNT(*) || '/' || SUM(a) FROM f");
    std::string v;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) v = PQgetvalue(r, 0, 0);
    PQclear(r);
    return v;
}

bool empty_both(ZcConn* ours, PGconn* pg) {
    ZcResult r;
    return ours_ok(ours, "DELETE FROM f", &r) && pg_ok(pg, "TRUNCATE f", PGRES_COMMAND_OK);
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
        std::fprintf(stderr, "usage: bench_pl_forall [--rows N>=1] [--chunk N>=1] [--reps N>=1] [--build DIR]\n");
        return 2;
    }
    print_load("start");
    int rc = 0;
    {
        BenchPair two("bench_pl_forall", build);
        if (!two.ok() || !load_ours(two.ours) || !load_pg(two.pg)) rc = 1;
        const std::string want = std::to_string(rows) + "/" + std::to_string(rows * (rows + 1) / 2);
        PairedRound round;
        round.prepare = [&](int) { return empty_both(two.ours, two.pg); };
        round.ours = [&](int) { return seconds_of([&] { return run_ours(two.ours, rows, chunk); }); };
        round.pg = [&](int) { return seconds_of([&] { return run_pg(two.pg, rows, chunk); }); };
        round.check = [&](int) {
            const std::string got[2] = {seen_ours(two.ours), seen_pg(two.pg)};
            if (got[0] == want && got[1] == want) return true;
            std::fprintf(stderr, "the rows disagree: ours %s, PostgreSQL %s, expected %s\n", got[0].c_str(),
                         got[1].c_str(), want.c_str());
            return false;
        };
        if (rc == 0 && !paired_rounds("FORALL INSERT", std::to_string(rows) + " rows", reps, round)) rc = 1;
    }
    print_load("end");
    return rc;
}
