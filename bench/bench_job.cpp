// Scheduling overhead over TCP: --jobs (default 10^4) jobs, each the empty
// block BEGIN NULL; END;, all due at the same second on an otherwise idle
// server. The jobs are made once through ZV_JOB (disabled); each run gives
// them one daily time about 20 s ahead and enables them in one
// transaction (the time that takes is printed), then waits until every
// job's LAST_RUN_T (the moment its run started) is set. The figure is the
// spread: the last start minus the common start time, which should stay
// within 1 s.
//
// The reference is PostgreSQL 15 running the same empty blocks as DO
// blocks sent one after another by one client (it has no scheduler): the
// time to start and run as many blocks. Each of --reps runs (default 3)
// times both; the ratio printed is the median of our spread over its time
// (below 1: our scheduler started them all sooner than one client could
// run them). The load average is printed at the start and the end.
//
//   bench_job [--jobs N] [--reps N] [--build DIR]
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "bench_servers.h"

using namespace zv::client;
using namespace bench_servers;

namespace {

// Jobs made or changed per request: the block's loop stays far below the
// interpreter's loop guard.
constexpr int CHUNK = 1000;
// How far ahead the common start lies: enough to enable every job first.
constexpr int AHEAD_S = 20;

// Microseconds of a DATETIME's text "YYYY-MM-DD HH:MM:SS[.ffffff]"; -1
// when it does not read.
int64_t us_of(const std::string& text) {
    std::tm tm{};
    int frac = 0;
    char digits[8] = {};
    const int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%6s", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                              &tm.tm_min, &tm.tm_sec, digits);
    if (n < 6) return -1;
    if (n == 7) {
        std::string d(digits);
        d.resize(6, '0');
        frac = std::atoi(d.c_str());
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<int64_t>(::timegm(&tm)) * 1000000 + frac;
}

// A count sent as text; -1 for none.
int32_t int_of(const std::string& b) { return b.empty() ? -1 : std::atoi(b.c_str()); }

// The one value of a query on our server; "" on a failure.
std::string ours_text(ZcConn* c, const std::string& sql) {
    ZcResult r;
    if (!ours_ok(c, sql, &r) || r.rows.size() != 1 || r.rows[0].empty() || r.rows[0][0].is_null) return "";
    return r.rows[0][0].bytes;
}

// For every job of [1, n] in chunks: body names the job 'BJ' || i.
bool each_job(ZcConn* c, int n, const std::string& decl, const std::string& body) {
    for (int lo = 1; lo <= n; lo += CHUNK) {
        const int hi = std::min(n, lo + CHUNK - 1);
        ZcResult r;
        if (!ours_ok(c, decl + "BEGIN FOR i IN " + std::to_string(lo) + ".." + std::to_string(hi) + " LOOP " + body +
                            " END LOOP; END;",
                     &r))
            return false;
    }
    return true;
}

// One run of ours: the spread in seconds, or -1.
double run_ours(ZcConn* c, int n) {
    const std::string due = ours_text(c, "SELECT CAST(ZV_JOB.GET_NEXT_RUNTIME('FREQ=SECONDLY;INTERVAL=" +
                                             std::to_string(AHEAD_S) + ";', SYSDATE) AS VARCHAR)");
    const int64_t due_us = us_of(due);
    if (due_us < 0) return -1;
    // Due once a day at that time of day (which the clock reaches first at
    // due), all of them in one transaction: every job is queued at its
    // commit.
    const std::string rule = "FREQ=DAILY;BYHOUR=" + std::to_string(std::atoi(due.c_str() + 11)) +
                             ";BYMINUTE=" + std::to_string(std::atoi(due.c_str() + 14)) +
                             ";BYSECOND=" + std::to_string(std::atoi(due.c_str() + 17)) + ";";
    ZcResult r;
    const auto t0 = Clock::now();
    if (!ours_ok(c, "BEGIN FOR i IN 1.." + std::to_string(n) +
                        " LOOP ZV_JOB.SET_SET_STR_ATTRIBUTE('BJ' || i, 'REPEAT_INTERVAL', '" + rule +
                        "'); ZV_JOB.ENABLE_JOB('BJ' || i); END LOOP; END;",
                 &r))
        return -1;
    std::printf("ours: %d jobs given their time and enabled in one transaction in %.3f s\n", n,
                std::chrono::duration<double>(Clock::now() - t0).count());
    const std::string started = "SELECT CAST(COUNT(*) AS VARCHAR) FROM SYS_JOBS WHERE LAST_RUN_T >= CAST('" + due +
                                "' AS DATETIME)";
    const bool all = wait_for(
        [&] {
            return int_of(ours_text(c, started)) == n;
        },
        (AHEAD_S + 60) * 1000);
    const int64_t last = us_of(ours_text(c, "SELECT CAST(MAX(LAST_RUN_T) AS VARCHAR) FROM SYS_JOBS"));
    if (!all || last < 0) {
        std::fprintf(stderr, "ours: %d of %d jobs started by %s (rule %s)\n", int_of(ours_text(c, started)), n,
                     due.c_str(), rule.c_str());
        return -1;
    }
    // Off again for the next run, once the last runs have ended.
    if (!each_job(c, n, "", "ZV_JOB.DISABLE_JOB('BJ' || i);")) return -1;
    wait_for([&] { return int_of(ours_text(c, "SELECT CAST(COUNT(*) AS VARCHAR) FROM SYS_JOBS WHERE STATE <> 'IDLE'")) == 0; },
             30000);
    return static_cast<double>(last - due_us) / 1e6;
}

// One run of the reference: seconds for n DO blocks, or -1.
double run_pg(PGconn* pg, int n) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        if (!pg_ok(pg, "DO $$ BEGIN NULL; END $$", PGRES_COMMAND_OK)) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 10000;
    int reps = 3;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--jobs")) jobs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (jobs < 1 || reps < 1) {
        std::fprintf(stderr, "usage: bench_job [--jobs N>=1] [--reps N>=1] [--build DIR]\n");
        return 2;
    }
    print_load("start");
    int rc = 0;
    {
        BenchServers servers("bench_job", build);
        ZcConn* ours = servers.up() ? connect_ours(servers.our_port) : nullptr;
        PGconn* pg = ours ? connect_pg(servers.pg_port) : nullptr;
        if (!pg) rc = 1;
        // The jobs, disabled, once.
        if (rc == 0 && !each_job(ours, jobs, "",
                                 "ZV_JOB.CREATE_JOB('BJ' || i, 'PLSQL_BLOCK', 'BEGIN NULL; END;', 0, NULL, "
                                 "'FREQ=DAILY;', NULL, NULL, FALSE, FALSE, NULL);"))
            rc = 1;
        std::vector<double> ratios;
        for (int rep = 0; rep < reps && rc == 0; ++rep) {
            double ours_s = 0, pg_s = 0;
            for (int k = 0; k < 2 && rc == 0; ++k) {
                if ((k + rep) % 2 == 0) ours_s = run_ours(ours, jobs);
                else pg_s = run_pg(pg, jobs);
                if (ours_s < 0 || pg_s < 0) rc = 1;
            }
            if (rc != 0) break;
            std::printf("rep %d (%d jobs): ours, last start %.3f s after the due time%s; PostgreSQL, %d DO blocks "
                        "%.3f s\n",
                        rep, jobs, ours_s, ours_s <= 1.0 ? "" : " (over 1 s)", jobs, pg_s);
            ratios.push_back(ours_s / pg_s);
        }
        if (rc == 0) std::printf("median ratio ours / PostgreSQL %.3f\n", median(ratios));
        if (pg) PQfinish(pg);
        if (ours) {
            zc_close(ours);
            delete ours;
        }
    }
    print_load("end");
    return rc;
}
