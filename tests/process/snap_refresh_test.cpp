// Snapshot refresh between two real servers on loopback: snapshots of a
// master table refreshed completely and from its change log by the
// replication job, compared with the master after each change; a refresh
// whose source is gone leaves the snapshot as it was.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/zc_client.h"
#include "zc_query.h"
#include "zv_proc.h"

using namespace zv::client;

namespace snap_refresh {

using zvq::run;
using zvq::rows_of;

struct Server {
    zvp::Folder f;
    pid_t pid = -1;
    ZcConn admin;
};

// The sources of the fast snapshot.
const std::string FAST_SOURCES =
    " FROM SYS_SNAPSHOT_SOURCES s, SYS_SNAPSHOTS n WHERE s.SNAPSHOT_ID = n.SNAPSHOT_ID AND n.REFRESH_MODE = 1";

class SnapRefreshTcp : public ::testing::Test {
protected:
    Server local, master;
    std::string local_setup;  // added to the local server's setup

    void SetUp() override {
        for (Server* n : {&local, &master}) {
            n->pid = zvp::start_listening(n->f, n == &local ? local_setup : "");
            ZcConfig cfg;
            cfg.port = n->f.port;
            cfg.user = "ADMIN";
            cfg.password = "ZOVUDB";
            cfg.timeout_ms = 30000;
            std::string err;
            ASSERT_TRUE(zc_connect(cfg, &n->admin, &err)) << err;
        }
        for (const char* s : {"CREATE TABLE mt (a INTEGER PRIMARY KEY, b VARCHAR(20))",
                              "CREATE MATERIALIZED VIEW LOG ON mt",
                              "INSERT INTO mt VALUES (1, 'one'), (2, 'two'), (3, NULL)"})
            ASSERT_EQ(run(&master.admin, s).code, 0) << s;
        ASSERT_EQ(run(&local.admin, "CREATE DATABASE LINK peer CONNECT TO 'SYSTEM@127.0.0.1:" +
                                        std::to_string(master.f.port) + "' USER ADMIN IDENTIFIED BY 'ZOVUDB'")
                      .code,
                  0);
    }
    void TearDown() override {
        for (Server* n : {&local, &master}) zc_close(&n->admin);
    }

    // A local table of mt's columns with a row of its own, kept as a
    // snapshot of mt refreshed every second.
    void make_snapshot(const std::string& name, const std::string& mode) {
        for (const std::string& s :
             {"CREATE TABLE " + name + " (a INTEGER PRIMARY KEY, b VARCHAR(20))",
              "INSERT INTO " + name + " VALUES (99, 'local')",
              "CREATE SNAPSHOT " + name + " ON PREBUILT TABLE " + mode + " PERIOD 1 SECOND AS SELECT * FROM mt@peer"})
            ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    }

    // Waits for the snapshot to hold the master's rows and then extra.
    bool follows_master(const std::string& name, const std::string& extra) {
        const std::string want = rows_of(&master.admin, "SELECT * FROM mt ORDER BY 1") + extra;
        std::string last;
        const bool same = zvp::wait_until([&] {
            last = rows_of(&local.admin, "SELECT * FROM " + name + " ORDER BY 1");
            return last == want;
        }, 30000);
        EXPECT_TRUE(same) << name << " want:\n" << want << "has:\n" << last;
        return same;
    }
};

// A fast snapshot starts with a complete refresh (its position is not in
// the log) and then takes only the changes: a row of its own outlives
// them, while the complete snapshot drops it at every refresh. A
// truncation of the master loses the position: the next refresh is
// complete again.
TEST_F(SnapRefreshTcp, CompleteAndFastRefreshFollowTheMaster) {
    make_snapshot("fast_s", "REFRESH FAST");
    make_snapshot("full_s", "REFRESH COMPLETE");
    ASSERT_TRUE(follows_master("fast_s", ""));
    ASSERT_TRUE(follows_master("full_s", ""));
    const std::string own = "99|local\n";
    for (const char* t : {"fast_s", "full_s"})
        ASSERT_EQ(run(&local.admin, std::string("INSERT INTO ") + t + " VALUES (99, 'local')").code, 0);

    const char* const changes[] = {
        "INSERT INTO mt VALUES (4, 'four')",
        "UPDATE mt SET b = 'uno' WHERE a = 1",
        "DELETE FROM mt WHERE a = 2",
        "UPDATE mt SET a = 5, b = 'x''; DELETE FROM mt; --' WHERE a = 3",
    };
    for (const char* change : changes) {
        ASSERT_EQ(run(&master.admin, change).code, 0) << change;
        ASSERT_TRUE(follows_master("fast_s", own)) << change;
        ASSERT_TRUE(follows_master("full_s", "")) << change;
    }
    // The fast snapshot's source has reached the master's position.
    const ZcResult probe = run(&master.admin, "SELECT * FROM mt FOR SNAPSHOT OF 1 AFTER 0 START AT -1");
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_GT(probe.sync_pos, 0u);
    EXPECT_TRUE(zvp::wait_until([&] {
        return rows_of(&local.admin, "SELECT LAST_SYNC_POS" + FAST_SOURCES) ==
               std::to_string(probe.sync_pos) + "\n";
    }, 30000));

    for (const char* s : {"TRUNCATE TABLE mt", "INSERT INTO mt VALUES (7, 'seven')"})
        ASSERT_EQ(run(&master.admin, s).code, 0) << s;
    ASSERT_TRUE(follows_master("fast_s", ""));
    ASSERT_TRUE(follows_master("full_s", ""));
}

// A refresh that fails is rolled back whole: a snapshot whose columns do
// not fit its source keeps its own rows, and with the master stopped the
// snapshots keep their rows (the complete refresh had deleted them first)
// and the fast one its position.
TEST_F(SnapRefreshTcp, AFailedRefreshLeavesTheSnapshotAsItWas) {
    make_snapshot("fast_s", "REFRESH FAST");
    make_snapshot("full_s", "REFRESH COMPLETE");
    ASSERT_TRUE(follows_master("fast_s", ""));
    ASSERT_TRUE(follows_master("full_s", ""));
    // A table whose columns do not fit the source's fails every refresh.
    for (const char* s : {"CREATE TABLE odd_s (a INTEGER PRIMARY KEY, b INTEGER)", "INSERT INTO odd_s VALUES (99, 1)",
                          "CREATE SNAPSHOT odd_s ON PREBUILT TABLE PERIOD 1 SECOND AS SELECT * FROM mt@peer"})
        ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(rows_of(&local.admin, "SELECT * FROM odd_s"), "99|1\n");
    const std::string rows = rows_of(&master.admin, "SELECT * FROM mt ORDER BY 1");
    const std::string progress = rows_of(&local.admin, "SELECT LAST_SYNC_POS, LAST_TRANS_ID" + FAST_SOURCES);
    zc_close(&master.admin);
    zvp::stop(master.f, master.pid);
    // Several refresh periods pass with the source gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(rows_of(&local.admin, "SELECT * FROM full_s ORDER BY 1"), rows);
    EXPECT_EQ(rows_of(&local.admin, "SELECT * FROM fast_s ORDER BY 1"), rows);
    EXPECT_EQ(rows_of(&local.admin, "SELECT LAST_SYNC_POS, LAST_TRANS_ID" + FAST_SOURCES), progress);
}

// The local server's log holds 4 MB, less than the rows of one refresh.
// A complete refresh of such a table fills new chains and swaps them in at
// its end: a server killed at any moment of the refresh restarts with
// either the old rows or all the new ones, and the chains a killed fill had
// made are freed at the restart, so the stores do not grow over repeated
// crashes.
class SnapRefreshSmallLog : public SnapRefreshTcp {
protected:
    SnapRefreshSmallLog() { local_setup = "default_xlog_size = 2;\r\n"; }
};

TEST_F(SnapRefreshSmallLog, AServerKilledDuringABulkRefreshKeepsTheOldRowsAndLeaksNoChains) {
    const auto connect = [&] {
        ZcConfig cfg;
        cfg.port = local.f.port;
        cfg.user = "ADMIN";
        cfg.password = "ZOVUDB";
        cfg.timeout_ms = 30000;
        std::string err;
        EXPECT_TRUE(zc_connect(cfg, &local.admin, &err)) << err;
    };
    // Kills the local server and starts it again on its folder.
    const auto crash = [&] {
        zc_close(&local.admin);
        ASSERT_EQ(::kill(local.pid, SIGKILL), 0);
        zvp::wait_exit(local.pid, zvp::START_MS);
        zvp::spit(local.f.console, "");
        int status = -1;
        local.pid = zvp::start_on_free_port(local.f, &status);
        ASSERT_EQ(status, -1) << local.f.read("console.txt");
        ASSERT_TRUE(local.f.wait_text("console.txt", "Listening at port " + std::to_string(local.f.port),
                                      zvp::START_MS))
            << local.f.read("console.txt");
        connect();
    };
    connect();
    const std::string text(250, 'x');
    ASSERT_EQ(run(&master.admin, "CREATE TABLE bt (a INTEGER PRIMARY KEY, b VARCHAR(300))").code, 0);
    constexpr int ROWS = 20000;
    for (int k = 0; k < ROWS; k += 500) {
        std::string sql = "INSERT INTO bt VALUES ";
        for (int i = k; i < k + 500; ++i) sql += (i > k ? ",(" : "(") + std::to_string(i) + ", '" + text + "')";
        ASSERT_EQ(run(&master.admin, sql).code, 0);
    }
    const std::string gstores_before = rows_of(&local.admin, "SELECT COUNT(*) FROM SYS_GSTORES");
    for (const char* s : {"CREATE TABLE bt_s (a INTEGER PRIMARY KEY, b VARCHAR(300))",
                          "INSERT INTO bt_s VALUES (-1, 'own')",
                          "CREATE SNAPSHOT bt_s ON PREBUILT TABLE PERIOD 1 SECOND AS SELECT * FROM bt@peer"})
        ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    const std::string all = std::to_string(ROWS) + "|0|" + std::to_string(ROWS - 1) + "\n";
    const std::string count_sql = "SELECT COUNT(*), MIN(a), MAX(a) FROM bt_s";
    bool refreshed = false;
    for (int round = 0; round < 4; ++round) {
        // Refreshes start every second: kills at spread moments of them.
        std::this_thread::sleep_for(std::chrono::milliseconds(600 + 450 * round));
        // Readers meanwhile see whole sets of rows, never a fill's part.
        for (const bool after_crash : {false, true}) {
            if (after_crash) crash();
            const std::string count = rows_of(&local.admin, count_sql);
            if (count != "1|-1|-1\n") {
                EXPECT_EQ(count, all) << "round " << round << (after_crash ? " after the crash" : " before it");
                refreshed = true;
            }
        }
    }
    // The refreshes go on after the crashes and end with the master's rows.
    EXPECT_TRUE(refreshed || zvp::wait_until([&] { return rows_of(&local.admin, count_sql) == all; }, 60000))
        << rows_of(&local.admin, count_sql);
    EXPECT_EQ(rows_of(&local.admin, "SELECT COUNT(*) FROM bt_s WHERE b = '" + text + "'"), std::to_string(ROWS) + "\n");
    // Without the snapshot and its table, one more restart leaves the stores
    // there were before them: nothing a killed fill made is left.
    // A refresh begun before the snapshot went may still be loading: a drop
    // waiting for the table meanwhile can be rolled back by the log's keeper.
    ASSERT_EQ(run(&local.admin, "DROP SNAPSHOT bt_s").code, 0);
    ASSERT_TRUE(zvp::wait_until([&] { return run(&local.admin, "DROP TABLE bt_s").code == 0; }, 60000));
    crash();
    EXPECT_EQ(rows_of(&local.admin, "SELECT COUNT(*) FROM SYS_GSTORES"), gstores_before);
}

}  // namespace snap_refresh
