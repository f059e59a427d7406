// Loops of procedural code over TCP: our anonymous blocks against
// PostgreSQL 15's DO blocks (both servers started for the run on free
// loopback ports, see bench_servers.h), and against SQLite's recursive SQL
// in process, doing the same work:
//
//   sum     the sum of the integers 1 to --turns (default 10^7) in a loop
//   strings --turns / 10 calls of built-in string functions in a loop
//           (LENGTH(UPPER(SUBSTR(text, 1 + i % 5, 3))) added up)
//   fib     --fib (default 4) times Fibonacci(25) by a recursive function:
//           ours declared in the block, PostgreSQL's created for the run
//           and called from its DO block (242785 calls each; SQLite has no
//           recursive functions and sits this one out)
//
//   bench_pl [--turns N] [--fib N] [--reps N] [--build DIR]
//
// Our interpreter stops a run after 100000 loop turns (the loop guard), so
// every engine gets the work in requests of CHUNK turns, each over its own
// range, and the client adds their results up: the same requests, round
// trips and arithmetic on each side. Our block returns its sum as an OUT
// parameter, PostgreSQL's DO block as a notice; SQLite's query returns it.
// Before any timing the three are shown to agree. Each of --reps runs
// (default 3) times every engine, the order turning each run; the figures
// are the median ratios of our time to theirs (below 1: faster). The load
// average is printed at the start and the end.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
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

constexpr int64_t CHUNK = 50000;

// The statement of one chunk [lo, hi] on each engine.
std::string ours_sum(int64_t lo, int64_t hi) {
    return "DECLARE s BIGINT := 0; BEGIN FOR i IN " + std::to_string(lo) + ".." + std::to_string(hi) +
           " LOOP s := s + i; END LOOP; :1 := s; END;";
}
std::string ours_strings(int64_t lo, int64_t hi) {
    return "DECLARE s BIGINT := 0; t CHAR(10) := 'abcdefgh'; BEGIN FOR i IN " + std::to_string(lo) + ".." +
           std::to_string(hi) + " LOOP s := s + LENGTH(UPPER(SUBSTR(t, 1 + i % 5, 3))); END LOOP; :1 := s; END;";
}
std::string pg_sum(int64_t lo, int64_t hi) {
    return "DO $$ DECLARE s bigint := 0; BEGIN FOR i IN " + std::to_string(lo) + ".." + std::to_string(hi) +
           " LOOP s := s + i; END LOOP; RAISE NOTICE '%', s; END $$";
}
std::string pg_strings(int64_t lo, int64_t hi) {
    return "DO $$ DECLARE s bigint := 0; t varchar(10) := 'abcdefgh'; BEGIN FOR i IN " + std::to_string(lo) + ".." +
           std::to_string(hi) +
           " LOOP s := s + length(upper(substr(t, 1 + i % 5, 3))); END LOOP; RAISE NOTICE '%', s; END $$";
}
std::string ours_fib(int64_t lo, int64_t hi) {
    return "DECLARE FUNCTION fib(n INTEGER) RETURN INTEGER IS BEGIN IF n < 2 THEN RETURN n; END IF; "
           "RETURN fib(n - 1) + fib(n - 2); END; s BIGINT := 0; BEGIN FOR i IN " +
           std::to_string(lo) + ".." + std::to_string(hi) + " LOOP s := s + fib(25); END LOOP; :1 := s; END;";
}
std::string pg_fib(int64_t lo, int64_t hi) {
    return "DO $$ DECLARE s bigint := 0; BEGIN FOR i IN " + std::to_string(lo) + ".." + std::to_string(hi) +
           " LOOP s := s + bench_fib(25); END LOOP; RAISE NOTICE '%', s; END $$";
}
const char* const PG_FIB =
    "CREATE FUNCTION bench_fib(n integer) RETURNS integer LANGUAGE plpgsql AS $$ BEGIN IF n < 2 THEN RETURN n; "
    "END IF; RETURN bench_fib(n - 1) + bench_fib(n - 2); END $$";
std::string lite_sum(int64_t lo, int64_t hi) {
    return "WITH RECURSIVE c(i) AS (SELECT " + std::to_string(lo) + " UNION ALL SELECT i + 1 FROM c WHERE i < " +
           std::to_string(hi) + ") SELECT sum(i) FROM c";
}
std::string lite_strings(int64_t lo, int64_t hi) {
    return "WITH RECURSIVE c(i) AS (SELECT " + std::to_string(lo) + " UNION ALL SELECT i + 1 FROM c WHERE i < " +
           std::to_string(hi) + ") SELECT sum(length(upper(substr('abcdefgh', 1 + i % 5, 3)))) FROM c";
}

using Maker = std::string (*)(int64_t, int64_t);

struct Work {
    const char* name;
    int64_t turns;
    Maker ours, pg, lite;  // lite null: SQLite has no such work
};

// The sum one request of each engine returns; -1 when it failed.
int64_t run_ours(ZcConn* c, const std::string& sql) {
    ZcResult r;
    std::string err;
    if (!zc_query(c, sql, {zc_param_null(6)}, &r, &err) || !r.ok || r.out_params.size() != 1 ||
        r.out_params[0].value.bytes.size() != 8) {
        std::fprintf(stderr, "ours: %s\n", err.empty() ? r.error.c_str() : err.c_str());
        return -1;
    }
    int64_t v = 0;
    for (unsigned char b : r.out_params[0].value.bytes) v = v << 8 | b;
    return v;
}

int64_t g_notice = -1;
void take_notice(void*, const char* message) {
    // "NOTICE:  <sum>\n"
    const char* colon = std::strchr(message, ':');
    g_notice = colon ? std::atoll(colon + 1) : -1;
}

int64_t run_pg(PGconn* c, const std::string& sql) {
    g_notice = -1;
    return pg_ok(c, sql, PGRES_COMMAND_OK) ? g_notice : -1;
}

int64_t run_lite(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    int64_t v = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
}

// The seconds one engine takes for the whole work, and its total; a
// negative time when a request failed.
template <class Run>
double timed(const Work& w, Maker make, Run run, int64_t* total) {
    *total = 0;
    const auto t0 = Clock::now();
    for (int64_t lo = 1; lo <= w.turns; lo += CHUNK) {
        const int64_t v = run(make(lo, std::min(w.turns, lo + CHUNK - 1)));
        if (v < 0) return -1;
        *total += v;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int64_t turns = 10000000;
    int64_t fibs = 4;
    int reps = 3;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--turns")) turns = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--fib")) fibs = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (turns < 10 || fibs < 1 || reps < 1) {
        std::fprintf(stderr, "usage: bench_pl [--turns N>=10] [--fib N>=1] [--reps N>=1] [--build DIR]\n");
        return 2;
    }
    print_load("start");
    int rc = 0;
    {
        BenchServers servers("bench_pl", build);
        ZcConn* ours = servers.up() ? connect_ours(servers.our_port) : nullptr;
        PGconn* pg = ours ? connect_pg(servers.pg_port) : nullptr;
        sqlite3* lite = nullptr;
        if (!pg || sqlite3_open(":memory:", &lite) != SQLITE_OK) rc = 1;
        if (pg) PQsetNoticeProcessor(pg, take_notice, nullptr);
        if (pg && !pg_ok(pg, PG_FIB, PGRES_COMMAND_OK)) rc = 1;
        const Work works[] = {{"sum", turns, ours_sum, pg_sum, lite_sum},
                              {"strings", turns / 10, ours_strings, pg_strings, lite_strings},
                              {"fib", fibs, ours_fib, pg_fib, nullptr}};
        for (const Work& w : works) {
            if (rc != 0) break;
            std::vector<double> to_pg, to_lite;
            for (int rep = 0; rep < reps && rc == 0; ++rep) {
                double t[3] = {};
                int64_t totals[3] = {};
                const int engines = w.lite ? 3 : 2;
                for (int k = 0; k < engines && rc == 0; ++k) {
                    const int e = (k + rep) % engines;
                    if (e == 0) t[0] = timed(w, w.ours, [&](const std::string& s) { return run_ours(ours, s); }, &totals[0]);
                    if (e == 1) t[1] = timed(w, w.pg, [&](const std::string& s) { return run_pg(pg, s); }, &totals[1]);
                    if (e == 2) t[2] = timed(w, w.lite, [&](const std::string& s) { return run_lite(lite, s); }, &totals[2]);
                    if (t[e] < 0) rc = 1;
                }
                if (rc != 0) break;
                if (!w.lite) totals[2] = totals[0];
                if (totals[0] != totals[1] || totals[0] != totals[2]) {
                    std::fprintf(stderr, "%s: the engines disagree: %lld, %lld, %lld\n", w.name,
                                 static_cast<long long>(totals[0]), static_cast<long long>(totals[1]),
                                 static_cast<long long>(totals[2]));
                    rc = 1;
                    break;
                }
                to_pg.push_back(t[0] / t[1]);
                if (w.lite) to_lite.push_back(t[0] / t[2]);
                std::printf("%s rep %d (%lld turns): ours %.3f s, PostgreSQL %.3f s", w.name, rep,
                            static_cast<long long>(w.turns), t[0], t[1]);
                if (w.lite) std::printf(", SQLite %.3f s", t[2]);
                std::printf("\n");
            }
            if (rc == 0 && w.lite)
                std::printf("%s: median ratio ours / PostgreSQL %.3f, ours / SQLite %.3f\n", w.name, median(to_pg),
                            median(to_lite));
            else if (rc == 0)
                std::printf("%s: median ratio ours / PostgreSQL %.3f\n", w.name, median(to_pg));
        }
        if (lite) sqlite3_close(lite);
        if (pg) PQfinish(pg);
        if (ours) {
            zc_close(ours);
            delete ours;
        }
    }
    print_load("end");
    return rc;
}
