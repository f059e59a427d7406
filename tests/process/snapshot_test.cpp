// Materialized-view logs and snapshots on real servers over loopback: a
// log that outlives a restart and a truncation; the change rows a FOR
// SNAPSHOT query reads from a position, and its wait for the table's
// writers.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client/zc_client.h"
#include "zc_query.h"
#include "zv_proc.h"

using namespace zv::client;

namespace {

using zvq::run;

bool snap_connect(int port, ZcConn* c) {
    ZcConfig cfg;
    cfg.port = port;
    cfg.user = "ADMIN";
    cfg.password = "ZOVUDB";
    cfg.timeout_ms = 30000;
    std::string err;
    const bool ok = zc_connect(cfg, c, &err);
    EXPECT_TRUE(ok) << err;
    return ok;
}

// The rows of a query, each as its column texts joined by '|'.
std::vector<std::string> snap_rows(ZcConn* c, const std::string& sql) {
    const ZcResult r = run(c, sql);
    EXPECT_TRUE(r.ok) << sql << ": " << r.error;
    std::vector<std::string> out;
    for (const auto& row : r.rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + zc_value_text(r.columns[i], row[i], true);
        out.push_back(line);
    }
    return out;
}

// The change rows of a FOR SNAPSHOT query from position pos, flag first.
ZcResult snap_changes(ZcConn* c, const std::string& query, int64_t pos) {
    return run(c, query + " FOR SNAPSHOT OF 7 AFTER 0 START AT " + std::to_string(pos));
}
std::vector<std::string> snap_change_rows(const ZcResult& r) {
    std::vector<std::string> out;
    for (const auto& row : r.rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            std::string v = zc_value_text(r.columns[i], row[i], true);
            if (i == 0) v = v.substr(0, 1);
            line += (i ? "|" : "") + v;
        }
        out.push_back(line);
    }
    return out;
}

constexpr int SNAP_POS_LOST = 5214;

void snap_restart(zvp::Folder& f, pid_t* pid) {
    zvp::stop(f, *pid);
    zvp::spit(f.console, "");
    *pid = zvp::start_listening(f);
}

}  // namespace

// Each log row's letter and its position counted from the log's base.
const char* const SNAP_RELATIVE_POS =
    "SELECT l.CHG_TYPE, l.SYNC_POS - m.MIN_SYNC_POS FROM \"MVT$T\" l, SYS_MVIEW_LOGS m ORDER BY l.SYNC_POS";

// The log's row, its store and its positions survive a restart; after a
// truncation the reloaded table writes to the log's new store.
TEST(MViewLogProc, LogSurvivesRestartAndTruncation) {
    zvp::Folder f;
    pid_t pid = zvp::start_listening(f);
    {
        ZcConn c;
        ASSERT_TRUE(snap_connect(f.port, &c));
        for (const char* sql : {"CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(10))",
                                "CREATE MATERIALIZED VIEW LOG ON t", "INSERT INTO t VALUES (1, 'a')",
                                "INSERT INTO t VALUES (2, 'b')"})
            ASSERT_EQ(run(&c, sql).code, 0) << sql;
        zc_close(&c);
    }
    snap_restart(f, &pid);
    {
        ZcConn c;
        ASSERT_TRUE(snap_connect(f.port, &c));
        ASSERT_EQ(run(&c, "UPDATE t SET b = 'c' WHERE a = 2").code, 0);
        // Positions go on from the highest one logged before the restart.
        EXPECT_EQ(snap_rows(&c, SNAP_RELATIVE_POS), (std::vector<std::string>{"I|1", "I|2", "U|3"}));
        const std::vector<std::string> before = snap_rows(&c, "SELECT GSTO_NO, MIN_SYNC_POS FROM SYS_MVIEW_LOGS");
        ASSERT_EQ(run(&c, "TRUNCATE TABLE t").code, 0);
        const std::vector<std::string> after = snap_rows(&c, "SELECT GSTO_NO, MIN_SYNC_POS FROM SYS_MVIEW_LOGS");
        ASSERT_EQ(before.size(), 1u);
        ASSERT_EQ(after.size(), 1u);
        // A new store, and a base above every position the log held.
        EXPECT_NE(before[0].substr(0, before[0].find('|')), after[0].substr(0, after[0].find('|')));
        EXPECT_GE(std::stoll(after[0].substr(after[0].find('|') + 1)),
                  std::stoll(before[0].substr(before[0].find('|') + 1)) + 3);
        zc_close(&c);
    }
    snap_restart(f, &pid);
    {
        ZcConn c;
        ASSERT_TRUE(snap_connect(f.port, &c));
        ASSERT_EQ(run(&c, "INSERT INTO t VALUES (3, 'd')").code, 0);
        EXPECT_EQ(snap_rows(&c, SNAP_RELATIVE_POS), (std::vector<std::string>{"I|1"}));
        ASSERT_EQ(run(&c, "DROP TABLE t").code, 0);
        EXPECT_EQ(snap_rows(&c, "SELECT COUNT(*) FROM SYS_MVIEW_LOGS"), (std::vector<std::string>{"0"}));
        zc_close(&c);
    }
    zvp::stop(f, pid);
}

// The change rows after a position, in the order the changes were made,
// an update as its old and new rows; the position reached; the refusal
// of a position the log cannot serve; WHERE applied to both images.
TEST(ChangeCaptureProc, ReadsChangesAfterAPosition) {
    zvp::Folder f;
    pid_t pid = zvp::start_listening(f);
    ZcConn c;
    ASSERT_TRUE(snap_connect(f.port, &c));
    for (const char* sql : {"CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(10))", "CREATE TABLE nolog (a INTEGER)",
                            "INSERT INTO t VALUES (9, 'before')", "CREATE MATERIALIZED VIEW LOG ON t"})
        ASSERT_EQ(run(&c, sql).code, 0) << sql;
    const std::vector<std::string> base_row = snap_rows(&c, "SELECT MIN_SYNC_POS FROM SYS_MVIEW_LOGS");
    ASSERT_EQ(base_row.size(), 1u);
    const int64_t base = std::stoll(base_row[0]);
    ASSERT_GT(base, 0);

    // A probe reads nothing and tells the current position.
    ZcResult r = snap_changes(&c, "SELECT * FROM t", -1);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.columns.size(), 3u);
    EXPECT_EQ(r.columns[0].name, "#F");
    EXPECT_TRUE(r.rows.empty());
    ASSERT_TRUE(r.has_sync_end);
    EXPECT_EQ(r.sync_pos, static_cast<uint64_t>(base));

    for (const char* sql : {"INSERT INTO t VALUES (1, 'x')", "INSERT INTO t VALUES (2, 'y')",
                            "UPDATE t SET b = 'z' WHERE a = 1", "DELETE FROM t WHERE a = 2"})
        ASSERT_EQ(run(&c, sql).code, 0) << sql;
    r = snap_changes(&c, "SELECT * FROM t", base);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(snap_change_rows(r), (std::vector<std::string>{"+|1|x", "+|2|y", "-|1|x", "+|1|z", "-|2|y"}));
    EXPECT_EQ(r.sync_pos, static_cast<uint64_t>(base + 4));
    EXPECT_GT(r.sync_trans_id, 0u);

    struct Case {
        std::string query;
        int64_t pos;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"SELECT * FROM t", base + 2, {"-|1|x", "+|1|z", "-|2|y"}},
        {"SELECT * FROM t", base + 4, {}},
        {"SELECT b FROM t", base + 3, {"-|y"}},
        {"SELECT a, b FROM t WHERE a = 1", base, {"+|1|x", "-|1|x", "+|1|z"}},
        {"SELECT * FROM t WHERE b = 'x'", base, {"+|1|x", "-|1|x"}},
    };
    for (const Case& k : cases) {
        r = snap_changes(&c, k.query, k.pos);
        EXPECT_TRUE(r.ok) << k.query << ": " << r.error;
        EXPECT_EQ(snap_change_rows(r), k.rows) << k.query << " from " << k.pos - base;
        EXPECT_EQ(r.sync_pos, static_cast<uint64_t>(base + 4)) << k.query;
    }
    // Positions the log cannot serve: before it, past its end, a table
    // without a log, and the old positions after a truncation.
    EXPECT_EQ(snap_changes(&c, "SELECT * FROM t", base - 1).code, SNAP_POS_LOST);
    EXPECT_EQ(snap_changes(&c, "SELECT * FROM t", base + 5).code, SNAP_POS_LOST);
    EXPECT_EQ(snap_changes(&c, "SELECT * FROM nolog", 0).code, SNAP_POS_LOST);
    ASSERT_EQ(run(&c, "TRUNCATE TABLE t").code, 0);
    EXPECT_EQ(snap_changes(&c, "SELECT * FROM t", base + 4).code, SNAP_POS_LOST);
    zc_close(&c);
    zvp::stop(f, pid);
}

// A capture waits for the table's open writers and then reads what they
// committed: a change committed after the capture began is in its rows.
TEST(ChangeCaptureProc, WaitsForOpenWriters) {
    zvp::Folder f;
    pid_t pid = zvp::start_listening(f);
    ZcConn a, b;
    ASSERT_TRUE(snap_connect(f.port, &a));
    ASSERT_TRUE(snap_connect(f.port, &b));
    for (const char* sql : {"CREATE TABLE t (a INTEGER PRIMARY KEY)", "CREATE MATERIALIZED VIEW LOG ON t"})
        ASSERT_EQ(run(&a, sql).code, 0) << sql;
    const int64_t base = std::stoll(snap_rows(&a, "SELECT MIN_SYNC_POS FROM SYS_MVIEW_LOGS").at(0));
    ASSERT_EQ(run(&b, "BEGIN").code, 0);
    ASSERT_EQ(run(&b, "INSERT INTO t VALUES (1)").code, 0);
    auto reader = std::async(std::launch::async, [&] { return snap_changes(&a, "SELECT * FROM t", base); });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    ASSERT_EQ(run(&b, "INSERT INTO t VALUES (2)").code, 0);
    ASSERT_EQ(run(&b, "COMMIT").code, 0);
    const ZcResult r = reader.get();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(snap_change_rows(r), (std::vector<std::string>{"+|1", "+|2"}));
    EXPECT_EQ(r.sync_pos, static_cast<uint64_t>(base + 2));
    zc_close(&a);
    zc_close(&b);
    zvp::stop(f, pid);
}

// CREATE SNAPSHOT and DROP SNAPSHOT: the refusals, the catalog rows, the
// query text sent to the link's server, and the drop with the table.
TEST(SnapshotStmtProc, CreateAndDropKeepTheCatalogRows) {
    zvp::Folder f;
    pid_t pid = zvp::start_listening(f);
    ZcConn c;
    ASSERT_TRUE(snap_connect(f.port, &c));
    for (const char* sql : {"CREATE DATABASE LINK lk CONNECT TO 'SYSTEM@127.0.0.1:9' USER ADMIN IDENTIFIED BY 'pw'",
                            "CREATE TABLE s1 (a INTEGER PRIMARY KEY, b VARCHAR(10))"})
        ASSERT_EQ(run(&c, sql).code, 0) << sql;
    struct Case {
        const char* sql;
        int code;
    };
    const Case refused[] = {
        // the rows are kept in a table made beforehand
        {"CREATE SNAPSHOT s1 REFRESH FAST AS SELECT * FROM t@lk", 19067},
        {"CREATE SNAPSHOT nosuch ON PREBUILT TABLE AS SELECT * FROM t@lk", 5021},
        {"CREATE SNAPSHOT s1 ON PREBUILT TABLE AS SELECT * FROM t@nolink", 1013},
        {"CREATE SNAPSHOT s1 ON PREBUILT TABLE AS SELECT * FROM s1", 19067},
        {"CREATE SNAPSHOT s1 ON PREBUILT TABLE AS SELECT * FROM t@lk, u@lk", 5141},
    };
    for (const Case& k : refused) EXPECT_EQ(run(&c, k.sql).code, k.code) << k.sql;
    ASSERT_EQ(run(&c, "CREATE SNAPSHOT s1 ON PREBUILT TABLE REFRESH FAST PERIOD 2 MINUTE AS "
                      "SELECT a, b FROM t@lk WHERE a > 1")
                  .code,
              0);
    EXPECT_EQ(run(&c, "CREATE MATERIALIZED VIEW s1 ON PREBUILT TABLE AS SELECT * FROM t@lk").code, 19079);
    EXPECT_EQ(snap_rows(&c, "SELECT SNAPSHOT_NAME, REFRESH_MODE, PERIOD FROM SYS_SNAPSHOTS"),
              (std::vector<std::string>{"S1|1|120"}));
    const std::vector<std::string> src =
        snap_rows(&c, "SELECT DBLINK_NAME, QUERY_STR, LAST_SYNC_POS, LAST_TRANS_ID FROM SYS_SNAPSHOT_SOURCES");
    ASSERT_EQ(src.size(), 1u);
    EXPECT_EQ(src[0].substr(0, 3), "LK|");
    EXPECT_EQ(src[0].substr(src[0].size() - 4), "|0|0");
    EXPECT_EQ(src[0].find("@"), std::string::npos) << src[0];
    EXPECT_NE(src[0].find("WHERE"), std::string::npos) << src[0];
    ASSERT_EQ(run(&c, "DROP SNAPSHOT s1").code, 0);
    ASSERT_EQ(run(&c, "DROP SNAPSHOT nosuch").code, 0);
    EXPECT_EQ(snap_rows(&c, "SELECT COUNT(*) FROM SYS_SNAPSHOT_SOURCES"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(snap_rows(&c, "SELECT COUNT(*) FROM SYS_SNAPSHOTS"), (std::vector<std::string>{"0"}));
    // Another user may drop it only with the right to.
    for (const char* sql : {"CREATE MATERIALIZED VIEW s1 ON PREBUILT TABLE AS SELECT * FROM t@lk",
                            "CREATE USER u2 IDENTIFIED BY 'Pw_12345'"})
        ASSERT_EQ(run(&c, sql).code, 0) << sql;
    {
        ZcConfig cfg;
        cfg.port = f.port;
        cfg.user = "U2";
        cfg.password = "Pw_12345";
        ZcConn u;
        std::string err;
        ASSERT_TRUE(zc_connect(cfg, &u, &err)) << err;
        EXPECT_EQ(run(&u, "DROP SNAPSHOT s1").code, 18012);
        zc_close(&u);
    }
    // The snapshot goes with the table that holds its rows.
    ASSERT_EQ(run(&c, "DROP TABLE s1").code, 0);
    EXPECT_EQ(snap_rows(&c, "SELECT COUNT(*) FROM SYS_SNAPSHOTS"), (std::vector<std::string>{"0"}));
    zc_close(&c);
    zvp::stop(f, pid);
}
