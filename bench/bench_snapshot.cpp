// A snapshot of a large master table refreshed from its change log against
// one refreshed completely:
//
//   bench_snapshot [--rows N] [--changes N] [--reps N] [--build DIR]
//
// Two of our servers run on loopback ports, pinned to the same processors,
// with the same buffer pool and durable commits. The master holds a table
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
// So that the replication job's one-second tick does not count, the master
// session holds its table locked while the refresh starts and waits: the
// time runs from that session's COMMIT to the refresh's commit on the
// other server, seen as the snapshot's progress (fast) or next start time
// (complete) changing. After each refresh the snapshot's row count and sum
// of V are checked against the master's. The figures are seconds per
// refresh; the median complete / fast ratio is printed (goal at least 10).
#include <cstdio>
#include <cstring>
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

    // Holds the master's table, with change run in the same transaction
    // (when given), while the refresh that the next tick starts waits for
    // it; then commits and times until probe's value on the local server
    // leaves before. -1 on a failure.
    double time_held_refresh(const std::string& change, const std::string& create, const std::string& probe) {
        ZcResult r;
        if (!ours_ok(master, "LOCK TABLE MT IN EXCLUSIVE MODE", &r)) return -1;
        if (!change.empty() && !ours_ok(master, change, &r)) return -1;
        if (!create.empty() && !ours_ok(local, create, &r)) return -1;
        const std::string before = value_of(local, probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        if (value_of(local, probe) != before) {
            std::fprintf(stderr, "the refresh did not wait for the master's lock\n");
            return -1;
        }
        const auto t0 = Clock::now();
        if (!ours_ok(master, "COMMIT", &r)) return -1;
        // Polled every millisecond: the fast refresh takes tens of them.
        bool ended = false;
        for (const auto end = t0 + std::chrono::minutes(10); !ended && Clock::now() < end;) {
            ended = value_of(local, probe) != before;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!ended) {
            std::fprintf(stderr, "the refresh did not end\n");
            return -1;
        }
        return std::chrono::duration<double>(Clock::now() - t0).count();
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
    int rows = 1000000, changes = 10000, reps = 3;
    std::string build = ZV_BUILD_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--changes")) changes = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--build")) build = argv[i + 1];
    }
    if (rows < 1 || changes < 1 || changes > rows || reps < 1) {
        std::fprintf(stderr, "usage: bench_snapshot [--rows N] [--changes N<=rows] [--reps N] [--build DIR]\n");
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
    const pid_t local = master > 0 ? start_ours(build, dir + "/local", port, cpus) : -1;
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
        for (const char* t : {"FAST_T", "FULL_T"})
            ok = ok && ours_ok(lc, std::string("CREATE TABLE ") + t + " (K INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(20))", &r);
        // The fast snapshot's first refresh copies the table whole.
        const std::string pos = "SELECT LAST_SYNC_POS FROM SYS_SNAPSHOT_SOURCES";
        ok = ok && ours_ok(lc, "CREATE SNAPSHOT FAST_T ON PREBUILT TABLE REFRESH FAST PERIOD 1 SECOND AS SELECT * FROM MT@PEER", &r) &&
             wait_for([&] { const std::string p = value_of(lc, pos); return !p.empty() && p != "0"; }, 1200000) &&
             b.same_rows("FAST_T");
        std::vector<double> fast, full;
        for (int rep = 0; ok && rep < reps; ++rep) {
            const std::string change = "UPDATE MT SET V = V + 1 WHERE K % " + std::to_string(every) + " = " +
                                       std::to_string(rep % every);
            const double s = b.time_held_refresh(change, "", pos);
            ok = s >= 0 && b.same_rows("FAST_T");
            if (!ok) break;
            std::printf("fast refresh of %d changed rows: %.3f s\n", changes, s);
            fast.push_back(s);
        }
        ok = ok && ours_ok(lc, "DROP SNAPSHOT FAST_T", &r);
        const std::string start_t = "SELECT COUNT(*), MAX(START_T) FROM SYS_SNAPSHOTS";
        for (int rep = 0; ok && rep < reps; ++rep) {
            const double s = b.time_held_refresh(
                "", "CREATE SNAPSHOT FULL_T ON PREBUILT TABLE REFRESH COMPLETE PERIOD 3600 SECOND AS SELECT * FROM MT@PEER",
                start_t);
            ok = s >= 0 && b.same_rows("FULL_T") && ours_ok(lc, "DROP SNAPSHOT FULL_T", &r);
            if (!ok) break;
            std::printf("complete refresh of %d rows: %.3f s\n", rows, s);
            full.push_back(s);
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
