// POLL replication between two real servers on loopback: the local table
// follows the peer's inserts, updates and deletes through the peer's
// change log from the saved position; a position the log cannot serve
// (the first run, a log made again, no log at all) replaces the local rows
// by the peer's whole table; a poll that fails or loses its peer leaves
// the local table and its progress as they were.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/zc_client.h"
#include "zc_query.h"
#include "zv_proc.h"

using namespace zv::client;

namespace repl_poll {

using zvq::run;
using zvq::rows_of;

struct Server {
    zvp::Folder f;
    pid_t pid = -1;
    ZcConn admin;
};

class ReplPollTcp : public ::testing::Test {
protected:
    Server local, peer;
    std::string local_setup;  // added to the local server's setup

    void SetUp() override {
        for (Server* n : {&local, &peer}) {
            n->pid = zvp::start_listening(n->f, n == &local ? local_setup : "");
            ZcConfig cfg;
            cfg.port = n->f.port;
            cfg.user = "ADMIN";
            cfg.password = "ZOVUDB";
            cfg.timeout_ms = 30000;
            std::string err;
            ASSERT_TRUE(zc_connect(cfg, &n->admin, &err)) << err;
        }
        ASSERT_EQ(run(&local.admin, "CREATE DATABASE LINK peer CONNECT TO 'SYSTEM@127.0.0.1:" +
                                        std::to_string(peer.f.port) + "' USER ADMIN IDENTIFIED BY 'ZOVUDB'")
                      .code,
                  0);
    }
    void TearDown() override {
        for (Server* n : {&local, &peer}) zc_close(&n->admin);
    }

    // Waits for lt to hold the peer's rt rows and then extra.
    bool follows_peer(const std::string& extra) {
        const std::string want = rows_of(&peer.admin, "SELECT * FROM rt ORDER BY 1") + extra;
        std::string last;
        const bool same = zvp::wait_until([&] {
            last = rows_of(&local.admin, "SELECT * FROM lt ORDER BY 1");
            return last == want;
        }, 30000);
        EXPECT_TRUE(same) << "want:\n" << want << "local:\n" << last;
        return same;
    }

    std::string progress() {
        return rows_of(&local.admin, "SELECT LAST_SYNC_POS, LAST_TRANS_ID FROM SYS_TAB_REPLI_INFOS");
    }
};

// The first poll copies the peer's table whole (a local row of its own
// goes); later polls apply only the changes: a row the local table gained
// meanwhile outlives them, and the saved position reaches the peer's. A
// log made again on the peer loses the position: the next poll copies the
// table whole again, deletes made meanwhile included.
TEST_F(ReplPollTcp, PolledChangesFollowThePeer) {
    for (const char* s : {"CREATE TABLE rt (a INTEGER PRIMARY KEY, b VARCHAR(40))",
                          "CREATE MATERIALIZED VIEW LOG ON rt",
                          "INSERT INTO rt VALUES (1, 'one'), (2, 'two'), (3, NULL)"})
        ASSERT_EQ(run(&peer.admin, s).code, 0) << s;
    for (const char* s : {"CREATE TABLE lt (a INTEGER PRIMARY KEY, b VARCHAR(40))",
                          "INSERT INTO lt VALUES (2, 'old'), (5, 'local only')",
                          "CREATE REPLICATION rp FOR lt FROM rt@peer PERIOD 1 SECOND"})
        ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    ASSERT_TRUE(follows_peer(""));
    const std::string own = "99|local\n";
    ASSERT_EQ(run(&local.admin, "INSERT INTO lt VALUES (99, 'local')").code, 0);

    const char* const changes[] = {
        "INSERT INTO rt VALUES (4, 'four')",
        "UPDATE rt SET b = 'uno' WHERE a = 1",
        "DELETE FROM rt WHERE a = 2",
        "UPDATE rt SET a = 6, b = 'x''; DELETE FROM lt; --' WHERE a = 3",
        "DELETE FROM rt WHERE a >= 4",
    };
    for (const char* change : changes) {
        ASSERT_EQ(run(&peer.admin, change).code, 0) << change;
        ASSERT_TRUE(follows_peer(own)) << change;
    }
    const ZcResult probe = run(&peer.admin, "SELECT * FROM rt FOR SNAPSHOT OF 1 AFTER 0 START AT -1");
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_GT(probe.sync_pos, 0u);
    EXPECT_TRUE(zvp::wait_until([&] {
        return rows_of(&local.admin, "SELECT LAST_SYNC_POS FROM SYS_TAB_REPLI_INFOS") ==
               std::to_string(probe.sync_pos) + "\n";
    }, 30000)) << progress();

    // No log while these are made: the old position is lost.
    for (const char* s : {"DROP MATERIALIZED VIEW LOG ON rt", "DELETE FROM rt WHERE a = 1",
                          "INSERT INTO rt VALUES (7, 'seven')", "CREATE MATERIALIZED VIEW LOG ON rt"})
        ASSERT_EQ(run(&peer.admin, s).code, 0) << s;
    ASSERT_TRUE(follows_peer(""));
}

// A peer table without a change log is copied whole at every poll (more
// rows than one insert batch takes, and a part batch), so its deletes
// reach the local table too; the progress stays {0, 0}.
TEST_F(ReplPollTcp, APeerWithoutALogIsCopiedWhole) {
    std::string many = "INSERT INTO rt VALUES (1, 'one'), (2, 'two')";
    for (int i = 10; i < 150; ++i)
        many += ", (" + std::to_string(i) + ", " + (i % 7 ? "'r" + std::to_string(i) + "'" : "NULL") + ")";
    for (const std::string& s : {std::string("CREATE TABLE rt (a INTEGER PRIMARY KEY, b VARCHAR(20))"), many})
        ASSERT_EQ(run(&peer.admin, s).code, 0) << s;
    for (const char* s : {"CREATE TABLE lt (a INTEGER PRIMARY KEY, b VARCHAR(20))",
                          "INSERT INTO lt VALUES (2, 'old'), (5, 'local only')",
                          "CREATE REPLICATION rp FOR lt FROM rt@peer PERIOD 1 SECOND"})
        ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    ASSERT_TRUE(follows_peer(""));
    for (const char* change : {"UPDATE rt SET b = 'zwei' WHERE a = 2", "INSERT INTO rt VALUES (3, 'three')",
                               "DELETE FROM rt WHERE a = 1"}) {
        ASSERT_EQ(run(&peer.admin, change).code, 0) << change;
        ASSERT_TRUE(follows_peer("")) << change;
    }
    EXPECT_EQ(progress(), "0|0\n");
}

// A poll that fails is rolled back whole: a copy that meets a row the
// local table refuses keeps the local rows (deleted first, then put back
// by the rollback); with the peer stopped, in the middle of a copy or
// between polls, the local rows and the progress stay as they were.
TEST_F(ReplPollTcp, AFailedPollLeavesTheTableAsItWas) {
    for (const char* s : {"CREATE TABLE rt (a INTEGER PRIMARY KEY, b VARCHAR(40))",
                          "CREATE MATERIALIZED VIEW LOG ON rt",
                          "INSERT INTO rt VALUES (1, 'one'), (2, NULL)"})
        ASSERT_EQ(run(&peer.admin, s).code, 0) << s;
    for (const char* s : {"CREATE TABLE lt (a INTEGER PRIMARY KEY, b VARCHAR(40) NOT NULL)",
                          "INSERT INTO lt VALUES (8, 'eight'), (9, 'nine')",
                          "CREATE REPLICATION rp FOR lt FROM rt@peer PERIOD 1 SECOND"})
        ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    const auto start_t = [&] { return rows_of(&local.admin, "SELECT START_T FROM SYS_REPLICATIONS"); };
    const std::string first = start_t();
    // Two runs have failed.
    ASSERT_TRUE(zvp::wait_until([&] { return start_t() != first; }, 30000));
    const std::string second = start_t();
    ASSERT_TRUE(zvp::wait_until([&] { return start_t() != second; }, 30000));
    EXPECT_EQ(rows_of(&local.admin, "SELECT * FROM lt ORDER BY 1"), "8|eight\n9|nine\n");
    EXPECT_EQ(progress(), "");

    // Fitting rows now: copied, and the position kept.
    ASSERT_EQ(run(&peer.admin, "UPDATE rt SET b = 'two' WHERE a = 2").code, 0);
    ASSERT_TRUE(follows_peer(""));
    ASSERT_TRUE(zvp::wait_until([&] { return progress() != "" && progress() != "0|0\n"; }, 30000)) << progress();

    // With the peer stopped several poll periods pass.
    const std::string rows = rows_of(&local.admin, "SELECT * FROM lt ORDER BY 1");
    const std::string kept = progress();
    zc_close(&peer.admin);
    zvp::stop(peer.f, peer.pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(rows_of(&local.admin, "SELECT * FROM lt ORDER BY 1"), rows);
    EXPECT_EQ(progress(), kept);
}

// The peer killed while the first poll may be copying its many rows: the
// copy either committed whole or left the local rows as they were.
TEST_F(ReplPollTcp, APollCutOffByThePeersEndLeavesNothingHalfDone) {
    constexpr int ROWS = 50000;
    for (const char* s : {"CREATE TABLE rt (a INTEGER PRIMARY KEY, b VARCHAR(20))",
                          "CREATE MATERIALIZED VIEW LOG ON rt"})
        ASSERT_EQ(run(&peer.admin, s).code, 0) << s;
    for (int k = 0; k < ROWS; k += 1000) {
        std::string sql = "INSERT INTO rt VALUES ";
        for (int i = k; i < k + 1000; ++i) sql += (i > k ? ",(" : "(") + std::to_string(i) + ", 'row')";
        ASSERT_EQ(run(&peer.admin, sql).code, 0);
    }
    for (const char* s : {"CREATE TABLE lt (a INTEGER PRIMARY KEY, b VARCHAR(20))",
                          "INSERT INTO lt VALUES (-2, 'own'), (-1, 'own')",
                          "CREATE REPLICATION rp FOR lt FROM rt@peer PERIOD 1 SECOND"})
        ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    const std::string rows = rows_of(&local.admin, "SELECT * FROM lt ORDER BY 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    zc_close(&peer.admin);
    ::kill(peer.pid, SIGKILL);
    EXPECT_GE(zvp::wait_exit(peer.pid, 30000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::string count = rows_of(&local.admin, "SELECT COUNT(*), MIN(a), MAX(a) FROM lt");
    if (count == "2|-2|-1\n") {
        EXPECT_EQ(rows_of(&local.admin, "SELECT * FROM lt ORDER BY 1"), rows);
        EXPECT_EQ(progress(), "");
    } else {
        EXPECT_EQ(count, std::to_string(ROWS) + "|0|" + std::to_string(ROWS - 1) + "\n");
        EXPECT_NE(progress(), "");
    }
}

// The local server's log holds 4 MB, less than a copy of the big table
// writes. A table with a check constraint is copied row by row: that
// copy's transaction is rolled back by the log's keeper, an error that
// ends the replication job's run. Its definition then waits for its next
// period like any failed one, so that the definition and the snapshots
// after it still run in the ticks between. The snapshot of the big table
// is refreshed in bulk, outside the transaction that installs its rows, so
// the small log does not hold it up.
class ReplPollSmallLog : public ReplPollTcp {
protected:
    ReplPollSmallLog() { local_setup = "default_xlog_size = 2;\r\n"; }
};

TEST_F(ReplPollSmallLog, ACopyTooLargeForTheLogHoldsUpNoOtherDefinition) {
    const std::string text(250, 'x');
    ASSERT_EQ(run(&peer.admin, "CREATE TABLE big (a INTEGER PRIMARY KEY, b VARCHAR(300))").code, 0);
    for (int k = 0; k < 20000; k += 500) {
        std::string sql = "INSERT INTO big VALUES ";
        for (int i = k; i < k + 500; ++i) sql += (i > k ? ",(" : "(") + std::to_string(i) + ", '" + text + "')";
        ASSERT_EQ(run(&peer.admin, sql).code, 0);
    }
    for (const char* s : {"CREATE TABLE rt (a INTEGER PRIMARY KEY, b VARCHAR(20))",
                          "CREATE MATERIALIZED VIEW LOG ON rt", "INSERT INTO rt VALUES (1, 'one')"})
        ASSERT_EQ(run(&peer.admin, s).code, 0) << s;
    for (const char* s : {"CREATE TABLE big (a INTEGER PRIMARY KEY CHECK (a >= -1), b VARCHAR(300))",
                          "INSERT INTO big VALUES (-1, 'own')",
                          "CREATE TABLE big_s (a INTEGER PRIMARY KEY, b VARCHAR(300))",
                          "INSERT INTO big_s VALUES (-1, 'own')",
                          "CREATE TABLE lt (a INTEGER PRIMARY KEY, b VARCHAR(20))",
                          "CREATE TABLE lt_s (a INTEGER PRIMARY KEY, b VARCHAR(20))",
                          "CREATE REPLICATION r_big FOR big FROM big@peer PERIOD 10 SECOND",
                          "CREATE REPLICATION r_small FOR lt FROM rt@peer PERIOD 1 SECOND",
                          "CREATE SNAPSHOT big_s ON PREBUILT TABLE PERIOD 10 SECOND AS SELECT * FROM big@peer",
                          "CREATE SNAPSHOT lt_s ON PREBUILT TABLE REFRESH FAST PERIOD 1 SECOND AS SELECT * FROM rt@peer"})
        ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    const auto starts = [&] {
        return rows_of(&local.admin, "SELECT START_T FROM SYS_REPLICATIONS WHERE REPLI_NAME = 'R_BIG'") +
               rows_of(&local.admin, "SELECT START_T FROM SYS_SNAPSHOTS WHERE SNAPSHOT_NAME = 'BIG_S'");
    };
    const std::string first = starts();
    const auto both_follow = [&] {
        const std::string want = rows_of(&peer.admin, "SELECT * FROM rt ORDER BY 1");
        std::string polled, refreshed;
        const bool same = zvp::wait_until([&] {
            polled = rows_of(&local.admin, "SELECT * FROM lt ORDER BY 1");
            refreshed = rows_of(&local.admin, "SELECT * FROM lt_s ORDER BY 1");
            return polled == want && refreshed == want;
        }, 30000);
        EXPECT_TRUE(same) << "want:\n" << want << "polled:\n" << polled << "refreshed:\n" << refreshed;
        return same;
    };
    ASSERT_TRUE(both_follow());
    for (const char* change : {"INSERT INTO rt VALUES (2, 'two')", "UPDATE rt SET b = 'uno' WHERE a = 1",
                               "DELETE FROM rt WHERE a = 2"}) {
        ASSERT_EQ(run(&peer.admin, change).code, 0) << change;
        ASSERT_TRUE(both_follow()) << change;
    }
    const auto trace = [&] { return local.f.read("ZVLOG/TRACE.LOG"); };
    EXPECT_TRUE(zvp::wait_until([&] { return trace().find("must be reused") != std::string::npos; }, 30000)) << trace();
    EXPECT_TRUE(zvp::wait_until([&] {
        const std::string now = starts();
        return now.substr(0, now.find('\n')) != first.substr(0, first.find('\n')) &&
               now.substr(now.find('\n')) != first.substr(first.find('\n'));
    }, 30000)) << first << starts();
    EXPECT_EQ(rows_of(&local.admin, "SELECT * FROM big"), "-1|own\n");
    EXPECT_TRUE(zvp::wait_until([&] {
        return rows_of(&local.admin, "SELECT COUNT(*), MIN(a), MAX(a) FROM big_s WHERE b = '" + text + "'") ==
                   "20000|0|19999\n" &&
               rows_of(&local.admin, "SELECT COUNT(*) FROM big_s") == "20000\n";
    }, 30000)) << rows_of(&local.admin, "SELECT COUNT(*), MIN(a), MAX(a) FROM big_s");
}

// A whole copy larger than the log (the first poll of a peer table with a
// log) is loaded into new chains outside the transfer's logged transaction
// and swapped in at its end: readers meanwhile see the local rows or every
// copied one, never part of them; the table then holds exactly the peer's
// rows, its own gone, and the indexes built with them serve the next polls,
// which apply the peer's changes by key.
TEST_F(ReplPollSmallLog, AWholeCopyLargerThanTheLogIsSwappedInWhole) {
    constexpr int ROWS = 20000;
    const std::string text(250, 'y');
    for (const char* s : {"CREATE TABLE big (a INTEGER PRIMARY KEY, b VARCHAR(300), c INTEGER)",
                          "CREATE INDEX big_c ON big (c)", "CREATE MATERIALIZED VIEW LOG ON big"})
        ASSERT_EQ(run(&peer.admin, s).code, 0) << s;
    for (int k = 0; k < ROWS; k += 500) {
        std::string sql = "INSERT INTO big VALUES ";
        for (int i = k; i < k + 500; ++i)
            sql += (i > k ? ",(" : "(") + std::to_string(i) + ", " +
                   (i % 13 ? "'" + text + std::to_string(i % 97) + "'" : "NULL") + ", " + std::to_string(i % 100) + ")";
        ASSERT_EQ(run(&peer.admin, sql).code, 0);
    }
    for (const char* s : {"CREATE TABLE big (a INTEGER PRIMARY KEY, b VARCHAR(300), c INTEGER)",
                          "CREATE INDEX big_c ON big (c)", "INSERT INTO big VALUES (-1, 'own', 42), (7, 'old', 7)",
                          "CREATE REPLICATION r_big FOR big FROM big@peer PERIOD 1 SECOND"})
        ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    const std::string before = "2|-1|7\n";
    const std::string all = std::to_string(ROWS) + "|0|" + std::to_string(ROWS - 1) + "\n";
    std::string seen;
    const bool copied = zvp::wait_until([&] {
        seen = rows_of(&local.admin, "SELECT COUNT(*), MIN(a), MAX(a) FROM big");
        EXPECT_TRUE(seen == before || seen == all) << seen;
        return seen == all;
    }, 60000);
    ASSERT_TRUE(copied) << seen << local.f.read("ZVLOG/TRACE.LOG");
    const std::string rows = "SELECT * FROM big ORDER BY 1";
    EXPECT_EQ(rows_of(&local.admin, rows), rows_of(&peer.admin, rows));
    const std::string by_c = "SELECT COUNT(*), SUM(a) FROM big WHERE c = 42";
    EXPECT_EQ(rows_of(&local.admin, by_c), rows_of(&peer.admin, by_c));

    for (const char* change : {"UPDATE big SET b = 'changed', c = 42 WHERE a = 10", "DELETE FROM big WHERE a = 11",
                               "INSERT INTO big VALUES (-5, 'new', 42)"})
        ASSERT_EQ(run(&peer.admin, change).code, 0) << change;
    const std::string few = "SELECT * FROM big WHERE a < 12 OR c = 42 ORDER BY 1";
    const std::string want = rows_of(&peer.admin, few);
    EXPECT_TRUE(zvp::wait_until([&] { return rows_of(&local.admin, few) == want; }, 30000))
        << rows_of(&local.admin, few) << "want:\n" << want;
    EXPECT_EQ(rows_of(&local.admin, "SELECT COUNT(*) FROM big"), std::to_string(ROWS) + "\n");
}

// The local server killed at spread moments of whole copies (the peer's
// table has no log, so every poll copies it) restarts with its own rows or
// every copied one, and the polls go on to the peer's rows. Once the
// replication and its table are gone, one more restart leaves the stores
// there were before them: nothing a killed copy made is left.
TEST_F(ReplPollSmallLog, AServerKilledDuringAWholeCopyKeepsTheOldRowsAndLeaksNoChains) {
    const auto connect = [&] {
        ZcConfig cfg;
        cfg.port = local.f.port;
        cfg.user = "ADMIN";
        cfg.password = "ZOVUDB";
        cfg.timeout_ms = 30000;
        std::string err;
        EXPECT_TRUE(zc_connect(cfg, &local.admin, &err)) << err;
    };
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
    constexpr int ROWS = 20000;
    const std::string text(250, 'z');
    ASSERT_EQ(run(&peer.admin, "CREATE TABLE big (a INTEGER PRIMARY KEY, b VARCHAR(300))").code, 0);
    for (int k = 0; k < ROWS; k += 500) {
        std::string sql = "INSERT INTO big VALUES ";
        for (int i = k; i < k + 500; ++i) sql += (i > k ? ",(" : "(") + std::to_string(i) + ", '" + text + "')";
        ASSERT_EQ(run(&peer.admin, sql).code, 0);
    }
    const std::string gstores_before = rows_of(&local.admin, "SELECT COUNT(*) FROM SYS_GSTORES");
    for (const char* s : {"CREATE TABLE big (a INTEGER PRIMARY KEY, b VARCHAR(300))", "INSERT INTO big VALUES (-1, 'own')",
                          "CREATE REPLICATION r_big FOR big FROM big@peer PERIOD 1 SECOND"})
        ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    const std::string all = std::to_string(ROWS) + "|0|" + std::to_string(ROWS - 1) + "\n";
    const std::string count_sql = "SELECT COUNT(*), MIN(a), MAX(a) FROM big";
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600 + 450 * round));
        for (const bool after_crash : {false, true}) {
            if (after_crash) crash();
            const std::string count = rows_of(&local.admin, count_sql);
            if (count != "1|-1|-1\n") {
                EXPECT_EQ(count, all) << "round " << round << (after_crash ? " after the crash" : " before it");
            }
        }
    }
    EXPECT_TRUE(zvp::wait_until([&] { return rows_of(&local.admin, count_sql) == all; }, 60000))
        << rows_of(&local.admin, count_sql);
    EXPECT_EQ(rows_of(&local.admin, "SELECT COUNT(*) FROM big WHERE b = '" + text + "'"), std::to_string(ROWS) + "\n");
    // A copy begun before the replication went may still be loading.
    ASSERT_EQ(run(&local.admin, "DROP REPLICATION r_big").code, 0);
    ASSERT_TRUE(zvp::wait_until([&] { return run(&local.admin, "DROP TABLE big").code == 0; }, 60000));
    crash();
    EXPECT_EQ(rows_of(&local.admin, "SELECT COUNT(*) FROM SYS_GSTORES"), gstores_before);
}

}  // namespace repl_poll
