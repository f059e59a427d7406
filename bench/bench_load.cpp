// Work right after a bulk load, over TCP against PostgreSQL on the same
// machine, in the same run: both servers started by bench_servers.h, both
// with durable commits, PostgreSQL left to its own statistics (no ANALYZE).
//
//   bench_load [--reps N] [--big N] [--build DIR]
//
// Each repetition, on each engine in turn (the order alternating), on new
// tables: loads SMALL (K INTEGER PRIMARY KEY, W INTEGER) with 100,000 rows
// and BIG (K INTEGER, V INTEGER) with 1,000,000 rows by INSERT ... SELECT
// over a table of ten digits, each load committed; then times
//   - the join at once: SELECT COUNT(*) FROM BIG, SMALL WHERE BIG.K = SMALL.K;
//   - CREATE INDEX on BIG (V) over its 1,000,000 rows;
//   - CREATE INDEX on a table of --big rows (3,000,000 by default: 10M is
//     too heavy for a shared machine) filled the same way.
// Each answer is checked on both. The figures are seconds; the medians of
// the ratios ours/PostgreSQL over the repetitions are printed with the
// load average (below 1: ours is faster).
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_servers.h"
#include "client/zc_client.h"

using namespace zv::client;

namespace {

using namespace bench_servers;

double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One engine behind two calls: run a statement, and run a query of one
// value.
struct Engine {
    std::function<bool(const std::string&)> run;
    std::function<std::string(const std::string&)> value;
};

// n rows (n a multiple of 1,000,000 or below it a power of ten) of keys
// from base: K the row's number, V spread over the rows.
std::vector<std::string> fill_sql(const std::string& t, long n) {
    std::vector<std::string> out;
    const char* digits[] = {"a", "b", "c", "e", "f", "g"};
    int width = 0;
    for (long m = 1; m < std::min(n, 1000000L); m *= 10) ++width;
    for (long base = 0; base < n; base += 1000000) {
        std::string k = std::to_string(base), from;
        long place = 1;
        for (int i = 0; i < width; ++i, place *= 10) {
            k += " + " + std::string(digits[i]) + ".D * " + std::to_string(place);
            from += std::string(i ? ", " : "") + "BL_D " + digits[i];
        }
        // The key reduced first: 10M keys times 397 would overflow an INTEGER.
        out.push_back("INSERT INTO " + t + " SELECT " + k + ", MOD(MOD(" + k + ", 1000003) * 397, 1000003) FROM " +
                      from);
    }
    return out;
}

struct Times {
    double join = 0, index = 0, index_big = 0;
};

bool work(Engine& e, int rep, long big, Times* t) {
    const std::string s = "BL_S" + std::to_string(rep), b = "BL_B" + std::to_string(rep),
                      g = "BL_G" + std::to_string(rep);
    bool ok = e.run("CREATE TABLE " + s + " (K INTEGER PRIMARY KEY, W INTEGER)") &&
              e.run("CREATE TABLE " + b + " (K INTEGER, V INTEGER)") && e.run("CREATE TABLE " + g + " (K INTEGER, V INTEGER)");
    for (const std::string& q : fill_sql(s, 100000)) ok = ok && e.run(q) && e.run("COMMIT");
    for (const std::string& q : fill_sql(b, 1000000)) ok = ok && e.run(q) && e.run("COMMIT");
    if (!ok) return false;
    auto t0 = Clock::now();
    const std::string joined = e.value("SELECT COUNT(*) FROM " + b + ", " + s + " WHERE " + b + ".K = " + s + ".K");
    t->join = secs_since(t0);
    if (joined != "100000") {
        std::fprintf(stderr, "join: %s, not 100000\n", joined.c_str());
        return false;
    }
    t0 = Clock::now();
    ok = e.run("CREATE INDEX " + b + "_V ON " + b + " (V)") && e.run("COMMIT");
    t->index = secs_since(t0);
    for (const std::string& q : fill_sql(g, big)) ok = ok && e.run(q) && e.run("COMMIT");
    t0 = Clock::now();
    ok = ok && e.run("CREATE INDEX " + g + "_V ON " + g + " (V)") && e.run("COMMIT");
    t->index_big = secs_since(t0);
    long under = 0;
    for (long k = 0; k < 1000000; ++k) under += (k * 397) % 1000003 < 1000;
    const std::string counted = e.value("SELECT COUNT(*) FROM " + b + " WHERE V < 1000");
    if (ok && counted != std::to_string(under)) {
        std::fprintf(stderr, "index: %s rows, not %ld\n", counted.c_str(), under);
        return false;
    }
    return ok && e.run("DROP TABLE " + s) && e.run("DROP TABLE " + b) && e.run("DROP TABLE " + g) && e.run("COMMIT");
}

Engine ours_engine(ZcConn* c) {
    return Engine{[c](const std::string& sql) {
                      ZcResult r;
                      return ours_ok(c, sql, &r);
                  },
                  [c](const std::string& sql) {
                      ZcResult r;
                      if (!ours_ok(c, sql, &r) || r.rows.size() != 1) return std::string();
                      return r.rows[0][0].bytes;
                  }};
}

Engine pg_engine(PGconn* c) {
    return Engine{[c](const std::string& sql) { return pg_ok(c, sql, PGRES_COMMAND_OK); },
                  [c](const std::string& sql) {
                      PGresult* r = PQexec(c, sql.c_str());
                      std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
                      if (v.empty()) std::fprintf(stderr, "PostgreSQL: %s: %s\n", sql.c_str(), PQerrorMessage(c));
                      PQclear(r);
                      return v;
                  }};
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 3;
    long big = 3000000;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--big")) big = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (reps < 1 || big < 1000000 || big % 1000000 != 0) {
        std::fprintf(stderr, "usage: bench_load [--reps N>=1] [--big N, a multiple of 1000000] [--build DIR]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    print_load("start");
    const BenchServers servers("bench_load", build);
    if (!servers.up()) return 1;
    ZcConn* zc = connect_ours(servers.our_port);
    PGconn* pc = connect_pg(servers.pg_port);
    if (!zc || !pc) return 1;
    Engine ours = ours_engine(zc), pg = pg_engine(pc);
    std::string digits = "INSERT INTO BL_D VALUES (0)";
    for (int d = 1; d < 10; ++d) digits += ", (" + std::to_string(d) + ")";
    // PostgreSQL commits each statement itself: its COMMIT only warns.
    bool ok = ours.run("SET AUTO COMMIT OFF") && ours.run("CREATE TABLE BL_D (D INTEGER)") && ours.run(digits) &&
              ours.run("COMMIT") && pg.run("CREATE TABLE BL_D (D INTEGER)") && pg.run(digits);
    std::vector<double> join_r, index_r, big_r;
    for (int rep = 0; rep < reps && ok; ++rep) {
        Times a, b;
        ok = rep % 2 ? work(pg, rep, big, &b) && work(ours, rep, big, &a) : work(ours, rep, big, &a) && work(pg, rep, big, &b);
        if (!ok) break;
        std::printf("rep %d: join after the load ours %.3f s, PostgreSQL %.3f s; CREATE INDEX on 1M rows ours %.2f s, "
                    "PostgreSQL %.2f s; on %ld rows ours %.2f s, PostgreSQL %.2f s\n",
                    rep, a.join, b.join, a.index, b.index, big, a.index_big, b.index_big);
        join_r.push_back(a.join / b.join);
        index_r.push_back(a.index / b.index);
        big_r.push_back(a.index_big / b.index_big);
    }
    if (ok)
        std::printf("median over %d: join after the load ours/PostgreSQL %.2f; CREATE INDEX 1M %.2f; CREATE INDEX %ld "
                    "%.2f (below 1 is faster)\n",
                    reps, median(join_r), median(index_r), big, median(big_r));
    print_load("end");
    zc_close(zc);
    delete zc;
    PQfinish(pc);
    return ok ? 0 : 1;
}
