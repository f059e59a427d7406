// A snapshot of a large master table refreshed from its change log against
// one refreshed completely:
//
//   bench_snapshot [--rows N] [--changes N] [--reps N] [--xlog-mb N] [--build DIR]
//
// Two of our servers run on loopback ports, pinned to the same processors,
// with the same buffer pool and durable commits; the snapshots' server has
// log files of N megabytes (4096 unless given), since a complete refresh
// deletes and inserts every row in one transaction. The master holds a table
// of N rows (K INTEGER PRIMARY KEY, V INTEGER, S a short text) with a
// materialized-view log; the other server has a link to it and two tables
// of the same columns kept as snapshots of it, one at a time:
//
// - fast: REFRESH FAST every second. Each repetition changes C rows of the
//   master in one transaction (UPDATE ... SET V = V + 1 on every hundredth
//   key, a different hundredth each time) and times the refresh that
//   carries them;
// - complete: each repetition makes a REFRESH COMPLETE snapshot whose first
//   refresh replaces every row of its table by the master's, and times it.
//
// So that the replication job's one-second tick does not count, each
// refresh starts and then waits for a lock another session holds: the
// fast one in its change capture for the master session that made the
// changes, the complete one for a session of the other server holding the
// snapshot's table. The time runs from that session's COMMIT to the
// refresh's commit, seen as the snapshot's progress moving (fast) or the
// row of a key changed on the master before showing its new value
// (complete). After each refresh the snapshot's row count and sum
// of V are checked against the master's. The figures are seconds per
// refresh; the median complete / fast ratio is printed (goal at least 10).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "bench_servers.h"
#include "client/zc_client.h"

using namespace zv::client;
using namespace bench_servers;

namespace {

// The one value of a one-row, one-column query; "" on a failure.
std::string value_of(ZcConn* c, const std::string& sql) {
    ZcResult r;
    if (!ours_ok(c, sql, &r) || r.rows.size() != 1 || r.rows[0].empty()) return "";
    std::string out;
    for (size_t i = 0; i < r.rows[0].size(); ++i) out += (i ? "|" : "") + r.rows[0][i].bytes;
    return out;
}

bool load_master(ZcConn* c, int rows) {
    ZcResult r;
    bool ok = ours_ok(c, "CREATE TABLE MT (K INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(20))", &r) &&
              ours_ok(c, "SET AUTO COMMIT OFF", &r);
    const auto t0 = Clock::now();
    for (int k = 0; ok && k < rows; k += 1000) {
        std::string sql = "INSERT INTO MT VALUES ";
        for (int i = k; i < std::min(rows, k + 1000); ++i)
            sql += (i > k ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 1000) + ",'row " +
                   std::to_string(i) + "')";
        ok = ours_ok(c, sql, &r);
        if (ok && k % 100000 == 99000) ok = ours_ok(c, "COMMIT", &r);
    }
    ok = ok && ours_ok(c, "COMMIT", &r) && ours_ok(c, "SET AUTO COMMIT ON", &r) &&
         ours_ok(c, "CREATE MATERIALIZED VIEW LOG ON MT", &r);
    if (ok) std::printf("loaded %d rows in %.1f s\n", rows, std::chrono::duration<double>(Clock::now() - t0).count());
    return ok;
}

struct Bench {
    ZcConn* master;  // auto-commit off
    ZcConn* local;

    std::string master_sums() { return value_of(master, "SELECT COUNT(*), SUM(V) FROM MT"); }

    // Seconds from t0 until probe's value on the local server leaves
    // before, polled every millisecond (the fast refresh takes tens of
    // them); -1 after ten minutes.
    double until_changed(const std::string& probe, const std::string& before, Clock::time_point t0) {
        for (const auto end = t0 + std::chrono::minutes(10); Clock::now() < end;) {
            if (value_of(local, probe) != before) return std::chrono::duration<double>(Clock::now() - t0).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::fprintf(stderr, "the refresh did not end\n");
        return -1;
    }

    // The fast refresh: the master's table held, with change made in the
    // same transaction, while the refresh that the next tick starts waits
    // for it in its change capture; timed from the commit until the
    // snapshot's progress moves. -1 on a failure.
    double time_fast(const std::string& change) {
        ZcResult r;
        const std::string probe = "SELECT LAST_SYNC_POS FROM SYS_SNAPSHOT_SOURCES";
        const std::string before = value_of(local, probe);
        if (!ours_ok(master, "LOCK TABLE MT IN EXCLUSIVE MODE", &r) || !ours_ok(master, change, &r)) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        if (value_of(local, probe) != before) {
            std::fprintf(stderr, "the refresh did not wait for the master's lock\n");
            return -1;
        }
        const auto t0 = Clock::now();
        return ours_ok(master, "COMMIT", &r) ? until_changed(probe, before, t0) : -1;
    }

    // The complete refresh of a snapshot made to start in two seconds,
    // while holder keeps its table locked: the refresh has claimed its
    // run (its next start moved) and waits to open the table. Timed from
    // the holder's commit until the row of key 0, changed on the master
    // before, shows the master's value. -1 on a failure.
    double time_complete(ZcConn* holder) {
        ZcResult r;
        if (!ours_ok(master, "UPDATE MT SET V = V + 1 WHERE K = 0", &r) || !ours_ok(master, "COMMIT", &r)) return -1;
        const std::string want = value_of(master, "SELECT V FROM MT WHERE K = 0");
        const std::string start = seconds_later(value_of(local, "SELECT NOW()"), 2);
        const std::string next = "SELECT START_T FROM SYS_SNAPSHOTS";
        if (want.empty() || start.empty() || !ours_ok(master, "COMMIT", &r) ||
            !ours_ok(local, "CREATE SNAPSHOT FULL_T ON PREBUILT TABLE REFRESH COMPLETE START WITH '" + start +
                                "' PERIOD 3600 SECOND AS SELECT * FROM MT@PEER", &r))
            return -1;
        const std::string created = value_of(local, next);
        if (!ours_ok(holder, "LOCK TABLE FULL_T IN EXCLUSIVE MODE", &r)) return -1;
        if (!wait_for([&] { return value_of(local, next) != created; }, 30000)) {
            std::fprintf(stderr, "the complete refresh did not start\n");
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto t0 = Clock::now();
        if (!ours_ok(holder, "COMMIT", &r)) return -1;
        const double s = until_changed("SELECT COUNT(*) FROM FULL_T WHERE K = 0 AND V = " + want, "0", t0);
        return s >= 0 && ours_ok(local, "DROP SNAPSHOT FULL_T", &r) ? s : -1;
    }

    // A DATETIME text ("YYYY-MM-DD HH:MM:SS..."), n seconds later, without
    // its fraction; "" when it is not one.
    static std::string seconds_later(const std::string& text, int n) {
        std::tm tm{};
        if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                        &tm.tm_min, &tm.tm_sec) != 6)
            return "";
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        const std::time_t t = ::timegm(&tm) + n;
        std::tm out{};
        ::gmtime_r(&t, &out);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &out);
        return buf;
    }

    bool same_rows(const char* table) {
        ZcResult r;
        const std::string want = master_sums();
        if (!ours_ok(master, "COMMIT", &r)) return false;
        const std::string got = value_of(local, std::string("SELECT COUNT(*), SUM(V) FROM ") + table);
        if (got == want) return true;
        std::fprintf(stderr, "%s holds %s, the master %s\n", table, got.c_str(), want.c_str());
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000, changes = 10000, reps = 3, xlog_mb = 4096;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--changes")) changes = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--xlog-mb")) xlog_mb = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (rows < 1 || changes < 1 || changes > rows || reps < 1 || xlog_mb < 1 || xlog_mb > 65536) {
        std::fprintf(stderr,
                     "usage: bench_snapshot [--rows N] [--changes N<=rows] [--reps N] [--xlog-mb 1..65536] [--build DIR]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    print_load("start");
    std::string dir = "/tmp/zv_bench_snapshot_XXXXXX";
    if (!::mkdtemp(dir.data())) return 1;
    const std::string cpus = server_cpus();
    const int master_port = free_port();
    const pid_t master = start_ours(build, dir + "/master", master_port, cpus);
    const int port = master > 0 ? free_port() : 0;
    // A complete refresh deletes and inserts every row in one transaction:
    // the log must hold them all.
    const std::string log = "default_xlog_size = " + std::to_string(xlog_mb) + ";\n";
    const pid_t local = master > 0 ? start_ours(build, dir + "/local", port, cpus, log) : -1;
    ZcConn* mc = local > 0 ? connect_ours(master_port) : nullptr;
    ZcConn* lc = mc ? connect_ours(port) : nullptr;
    int rc = 1;
    if (lc) {
        pin_clients(cpus);
        ZcResult r;
        const char* pw = std::getenv("ZVPASSWORD");
        const int every = std::max(1, rows / changes);
        Bench b{mc, lc};
        bool ok = load_master(mc, rows) && ours_ok(mc, "SET AUTO COMMIT OFF", &r) &&
                  ours_ok(lc, "CREATE DATABASE LINK PEER CONNECT TO 'SYSTEM@127.0.0.1:" + std::to_string(master_port) +
                                  "' USER ADMIN IDENTIFIED BY '" + (pw ? pw : "ZOVUDB") + "'", &r);
        const std::string columns = " (K INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(20))";
        for (const char* t : {"FAST_T", "FULL_T"}) ok = ok && ours_ok(lc, "CREATE TABLE " + (t + columns), &r);
        // The fast snapshot's first refresh copies the table whole.
        const std::string pos = "SELECT LAST_SYNC_POS FROM SYS_SNAPSHOT_SOURCES";
        ok = ok &&
             ours_ok(lc, "CREATE SNAPSHOT FAST_T ON PREBUILT TABLE REFRESH FAST PERIOD 1 SECOND AS SELECT * FROM MT@PEER",
                     &r) &&
             wait_for([&] {
                 const std::string p = value_of(lc, pos);
                 return !p.empty() && p != "0";
             }, 1200000) &&
             b.same_rows("FAST_T");
        std::vector<double> fast, full;
        for (int rep = 0; ok && rep < reps; ++rep) {
            const double s = b.time_fast("UPDATE MT SET V = V + 1 WHERE K % " + std::to_string(every) + " = " +
                                         std::to_string(rep % every));
            ok = s >= 0 && b.same_rows("FAST_T");
            if (!ok) break;
            std::printf("fast refresh of %d changed rows: %.3f s\n", changes, s);
            fast.push_back(s);
        }
        ok = ok && ours_ok(lc, "DROP SNAPSHOT FAST_T", &r);
        ZcConn* holder = ok ? connect_ours(port) : nullptr;
        ok = holder && ours_ok(holder, "SET AUTO COMMIT OFF", &r);
        for (int rep = 0; ok && rep < reps; ++rep) {
            const double s = b.time_complete(holder);
            ok = s >= 0 && b.same_rows("FULL_T");
            if (!ok) break;
            std::printf("complete refresh of %d rows: %.3f s\n", rows, s);
            full.push_back(s);
        }
        if (holder) {
            zc_close(holder);
            delete holder;
        }
        if (ok) {
            rc = 0;
            std::printf("median over %d: complete %.3f s, fast %.3f s, complete/fast %.1f (goal >= 10)\n", reps,
                        median(full), median(fast), median(full) / median(fast));
        }
    }
    for (ZcConn* c : {lc, mc})
        if (c) {
            zc_close(c);
            delete c;
        }
    if (local > 0) stop_ours(local);
    if (master > 0) stop_ours(master);
    run("rm -rf '" + dir + "'");
    print_load("end");
    return rc;
}
