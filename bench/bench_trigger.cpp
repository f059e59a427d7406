// Row triggers over TCP: our server against PostgreSQL 15 with PL/pgSQL
// (both started for the run on free loopback ports, see bench_servers.h),
// doing the same work:
//
//   --rows INSERTs (default 10^5) of one row each into t, by a prepared
//   statement with the key and value bound, in one transaction; an AFTER
//   INSERT row trigger on t inserts the row's key and value into t_log
//
//   bench_trigger [--rows N] [--reps N] [--build DIR]
//
// Both sides get fresh tables for each run, and the two logs are shown to
// hold every row (count and sum of the keys). Each of --reps runs (default
// 3) times the two servers, the order turning each run; the figure is the
// median ratio of our time to theirs (below 1: faster). The load average
// is printed at the start and the end.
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

const char* const COUNT_QUERY = "SELECT COUNT(*), SUM(k) FROM t_log";

// "count|sum" of the log as each server returns it; empty on a failure.
std::string log_ours(ZcConn* c) {
    ZcResult r;
    if (!ours_ok(c, COUNT_QUERY, &r) || r.rows.size() != 1 || r.rows[0].size() != 2) return "";
    return r.rows[0][0].bytes + "|" + r.rows[0][1].bytes;
}

std::string log_pg(PGconn* c) {
    PGresult* r = PQexec(c, COUNT_QUERY);
    std::string v;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
        v = std::string(PQgetvalue(r, 0, 0)) + "|" + PQgetvalue(r, 0, 1);
    else
        std::fprintf(stderr, "PostgreSQL: %s", PQerrorMessage(c));
    PQclear(r);
    return v;
}

// Fresh tables and trigger on our server (those of an earlier run
// dropped), then the timed INSERTs; seconds, or -1 on a failure.
double run_ours(ZcConn* c, int64_t rows, bool again) {
    ZcResult r;
    std::string err;
    if (again && (!ours_ok(c, "DROP TABLE t", &r) || !ours_ok(c, "DROP TABLE t_log", &r))) return -1;
    if (!ours_ok(c, "CREATE TABLE t (k INTEGER PRIMARY KEY, v INTEGER)", &r) ||
        !ours_ok(c, "CREATE TABLE t_log (k INTEGER, v INTEGER)", &r) ||
        !ours_ok(c, "CREATE TRIGGER t_audit AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO t_log VALUES (NEW.k, "
                    "NEW.v); END;",
                 &r))
        return -1;
    if (!zc_prepare(c, "ins", "INSERT INTO t VALUES (?, ?)", &r, &err) || !r.ok) {
        std::fprintf(stderr, "ours: prepare: %s\n", err.empty() ? r.error.c_str() : err.c_str());
        return -1;
    }
    const auto t0 = Clock::now();
    if (!ours_ok(c, "BEGIN", &r)) return -1;
    for (int64_t k = 1; k <= rows; ++k) {
        const std::vector<ZcParam> p{zc_param_int(static_cast<int32_t>(k)), zc_param_int(static_cast<int32_t>(k % 97))};
        if (!zc_execute(c, "ins", p, &r, &err) || !r.ok) {
            std::fprintf(stderr, "ours: execute: %s\n", err.empty() ? r.error.c_str() : err.c_str());
            return -1;
        }
    }
    if (!ours_ok(c, "COMMIT", &r)) return -1;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // The statement is made anew for the next run's tables.
    return ours_ok(c, "DEALLOCATE ins", &r) ? s : -1;
}

double run_pg(PGconn* c, int64_t rows, bool again) {
    if (again && (!pg_ok(c, "DROP TABLE t", PGRES_COMMAND_OK) || !pg_ok(c, "DROP TABLE t_log", PGRES_COMMAND_OK))) return -1;
    if (!pg_ok(c, "CREATE TABLE t (k integer PRIMARY KEY, v integer)", PGRES_COMMAND_OK) ||
        !pg_ok(c, "CREATE TABLE t_log (k integer, v integer)", PGRES_COMMAND_OK) ||
        !pg_ok(c, "CREATE OR REPLACE FUNCTION t_audit() RETURNS trigger AS $$ BEGIN INSERT INTO t_log VALUES (NEW.k, "
                  "NEW.v); RETURN NEW; END $$ LANGUAGE plpgsql",
               PGRES_COMMAND_OK) ||
        !pg_ok(c, "CREATE TRIGGER t_audit AFTER INSERT ON t FOR EACH ROW EXECUTE FUNCTION t_audit()", PGRES_COMMAND_OK))
        return -1;
    PGresult* p = PQprepare(c, "ins", "INSERT INTO t VALUES ($1, $2)", 2, nullptr);
    const bool prepared = PQresultStatus(p) == PGRES_COMMAND_OK;
    PQclear(p);
    if (!prepared) {
        std::fprintf(stderr, "PostgreSQL: prepare: %s", PQerrorMessage(c));
        return -1;
    }
    const auto t0 = Clock::now();
    if (!pg_ok(c, "BEGIN", PGRES_COMMAND_OK)) return -1;
    for (int64_t k = 1; k <= rows; ++k) {
        const std::string a = std::to_string(k), b = std::to_string(k % 97);
        const char* vals[2] = {a.c_str(), b.c_str()};
        PGresult* r = PQexecPrepared(c, "ins", 2, vals, nullptr, nullptr, 0);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) {
            std::fprintf(stderr, "PostgreSQL: execute: %s", PQerrorMessage(c));
            return -1;
        }
    }
    if (!pg_ok(c, "COMMIT", PGRES_COMMAND_OK)) return -1;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // The statement is made anew for the next run's tables.
    return pg_ok(c, "DEALLOCATE ins", PGRES_COMMAND_OK) ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t rows = 100000;
    int reps = 3;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (rows < 1 || rows > 2000000000 || reps < 1) {
        std::fprintf(stderr, "usage: bench_trigger [--rows N>=1] [--reps N>=1] [--build DIR]\n");
        return 2;
    }
    print_load("start");
    int rc = 0;
    {
        BenchPair two("bench_trigger", build);
        const std::string want = std::to_string(rows) + "|" + std::to_string(rows * (rows + 1) / 2);
        PairedRound round;
        round.ours = [&](int rep) { return run_ours(two.ours, rows, rep > 0); };
        round.pg = [&](int rep) { return run_pg(two.pg, rows, rep > 0); };
        round.check = [&](int) {
            const std::string got[2] = {log_ours(two.ours), log_pg(two.pg)};
            if (got[0] == want && got[1] == want) return true;
            std::fprintf(stderr, "the logs disagree: ours %s, PostgreSQL %s, expected %s\n", got[0].c_str(),
                         got[1].c_str(), want.c_str());
            return false;
        };
        if (!two.ok() || !paired_rounds("INSERT with a row trigger", std::to_string(rows) + " INSERTs", reps, round))
            rc = 1;
    }
    print_load("end");
    return rc;
}
