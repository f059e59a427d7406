// Table replication between two real servers on loopback ports: a pushed
// table reaches the peer on the replication job's schedule and is compared
// with it after each run; the checks of CREATE REPLICATION, DROP
// REPLICATION and REFRESH TABLE with their codes.
#include <chrono>
#include <string>
#include <thread>

#include "client/zc_client.h"
#include "wire_client.h"
#include "zc_query.h"
#include "zv_proc.h"

using namespace zv::client;

namespace repl_tcp {

using zvq::run;
using zvq::rows_of;

constexpr int CODE_NO_AUTH = 18012;
constexpr int CODE_NO_TABLE = 5021;
constexpr int CODE_REP_EXISTS = 17023;
constexpr int CODE_NO_LINK = 1018;
constexpr int CODE_NO_UNIQUE = 12017;
constexpr int CODE_NO_SUPPORT = 19067;

struct Node {
    zvp::Folder f;
    pid_t pid = -1;
    ZcConn admin;
};

bool login(const Node& n, const std::string& user, const std::string& password, ZcConn* c) {
    ZcConfig cfg;
    cfg.port = n.f.port;
    cfg.user = user;
    cfg.password = password;
    cfg.timeout_ms = 30000;
    std::string err;
    const bool ok = zc_connect(cfg, c, &err);
    EXPECT_TRUE(ok) << user << ": " << err;
    return ok;
}

class ReplTcp : public ::testing::Test {
protected:
    Node local, remote;

    void SetUp() override {
        for (Node* n : {&local, &remote}) {
            n->pid = zvp::start_listening(n->f);
            ASSERT_TRUE(login(*n, "ADMIN", "ZOVUDB", &n->admin));
        }
        ASSERT_EQ(run(&local.admin, "CREATE DATABASE LINK peer CONNECT TO 'SYSTEM@127.0.0.1:" +
                                        std::to_string(remote.f.port) + "' USER ADMIN IDENTIFIED BY 'ZOVUDB'")
                      .code,
                  0);
    }
    void TearDown() override {
        for (Node* n : {&local, &remote}) zc_close(&n->admin);
    }

    // Waits for the peer's rt to hold lt's rows and then extra.
    bool peer_catches_up(const std::string& extra) {
        const std::string want = rows_of(&local.admin, "SELECT * FROM lt ORDER BY 1") + extra;
        std::string last;
        const bool same = zvp::wait_until([&] {
            last = rows_of(&remote.admin, "SELECT * FROM rt ORDER BY 1");
            return last == want;
        }, 30000);
        EXPECT_TRUE(same) << "want:\n" << want << "peer:\n" << last;
        return same;
    }
};

TEST_F(ReplTcp, PushedChangesReachThePeerOnTheJobsSchedule) {
    ASSERT_EQ(run(&remote.admin, "CREATE TABLE rt (a INTEGER PRIMARY KEY, b VARCHAR(40), c NUMERIC(10,2))").code, 0);
    ASSERT_EQ(run(&remote.admin, "INSERT INTO rt VALUES (9, 'peer only', 9.5)").code, 0);
    for (const char* s : {"CREATE TABLE lt (a INTEGER PRIMARY KEY, b VARCHAR(40), c NUMERIC(10,2))",
                          "INSERT INTO lt VALUES (1, 'one', 1.5), (2, 'two''s \"quoted\"', NULL), (3, NULL, 3.25)"})
        ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    ASSERT_EQ(run(&local.admin, "CREATE REPLICATION rp FOR lt TO rt@peer PERIOD 1 SECOND").code, 0);
    const std::string def = rows_of(&local.admin, "SELECT NATIVE_TABLE, REMOTE_NAME, MODE, PERIOD FROM SYS_REPLICATIONS");
    EXPECT_NE(def.find("LT|RT@PEER|PUSH"), std::string::npos) << def;
    EXPECT_NE(def.find("|1\n"), std::string::npos) << def;

    // A row the peer has and the local table does not stays: a push sends
    // inserts and updates only.
    const std::string peer_only = "9|peer only|9.5\n";
    ASSERT_TRUE(peer_catches_up(peer_only));
    EXPECT_EQ(rows_of(&remote.admin, "SELECT * FROM rt ORDER BY 1"),
              "1|one|1.5\n2|two's \"quoted\"|NULL\n3|NULL|3.25\n" + peer_only);

    // Each later run carries the changes made since.
    const struct {
        const char* change;
    } steps[] = {
        {"UPDATE lt SET b = 'uno', c = 11 WHERE a = 1"},
        {"INSERT INTO lt VALUES (4, 'four', 4)"},
        {"UPDATE lt SET c = NULL, b = 'x''; DELETE FROM rt; --' WHERE a >= 3"},
    };
    for (const auto& s : steps) {
        ASSERT_EQ(run(&local.admin, s.change).code, 0) << s.change;
        ASSERT_TRUE(peer_catches_up(peer_only)) << s.change;
    }
    // The table's progress row.
    EXPECT_EQ(rows_of(&local.admin, "SELECT COUNT(*) FROM SYS_TAB_REPLI_INFOS"), "1\n");

    // Dropped, the replication pushes no more and its progress is gone.
    ASSERT_EQ(run(&local.admin, "DROP REPLICATION rp").code, 0);
    EXPECT_EQ(rows_of(&local.admin, "SELECT COUNT(*) FROM SYS_TAB_REPLI_INFOS"), "0\n");
    ASSERT_EQ(run(&local.admin, "UPDATE lt SET b = 'late' WHERE a = 4").code, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(rows_of(&remote.admin, "SELECT b FROM rt WHERE a = 4"), "x'; DELETE FROM rt; --\n");
}

// A table with a change log pushes the changes after its saved position,
// deletes included: the first push sends every row (a row the peer has on
// its own stays), later ones the changes only. A log made again loses the
// position: the next push sends every row again, as inserts or updates.
TEST_F(ReplTcp, PushedChangesCarryDeletesThroughTheLog) {
    for (const char* s :
         {"CREATE TABLE rt (a INTEGER PRIMARY KEY, b VARCHAR(40))", "INSERT INTO rt VALUES (9, 'peer only')"})
        ASSERT_EQ(run(&remote.admin, s).code, 0) << s;
    for (const char* s : {"CREATE TABLE lt (a INTEGER PRIMARY KEY, b VARCHAR(40))",
                          "CREATE MATERIALIZED VIEW LOG ON lt", "INSERT INTO lt VALUES (1, 'one'), (2, 'two'), (3, NULL)",
                          "CREATE REPLICATION rp FOR lt TO rt@peer PERIOD 1 SECOND"})
        ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    const std::string peer_only = "9|peer only\n";
    ASSERT_TRUE(peer_catches_up(peer_only));
    for (const char* change : {"DELETE FROM lt WHERE a = 2", "UPDATE lt SET b = 'uno' WHERE a = 1",
                               "UPDATE lt SET a = 4, b = 'x''; DELETE FROM rt; --' WHERE a = 3",
                               "INSERT INTO lt VALUES (5, 'five')"}) {
        ASSERT_EQ(run(&local.admin, change).code, 0) << change;
        ASSERT_TRUE(peer_catches_up(peer_only)) << change;
    }
    // A delete made while no log was kept never reaches the peer; the
    // rows are all sent again, and later deletes are carried again.
    for (const char* s : {"DROP MATERIALIZED VIEW LOG ON lt", "DELETE FROM lt WHERE a = 4",
                          "INSERT INTO lt VALUES (6, 'six')", "CREATE MATERIALIZED VIEW LOG ON lt"})
        ASSERT_EQ(run(&local.admin, s).code, 0) << s;
    const std::string lost = "4|x'; DELETE FROM rt; --\n";
    const auto peer_is = [&](const std::string& want) {
        const auto peer = [&] { return rows_of(&remote.admin, "SELECT * FROM rt ORDER BY 1"); };
        EXPECT_TRUE(zvp::wait_until([&] { return peer() == want; }, 30000)) << "want:\n" << want << "peer:\n" << peer();
    };
    peer_is("1|uno\n" + lost + "5|five\n6|six\n" + peer_only);
    ASSERT_EQ(run(&local.admin, "DELETE FROM lt WHERE a = 5").code, 0);
    peer_is("1|uno\n" + lost + "6|six\n" + peer_only);
}

TEST_F(ReplTcp, StatementsCheckTheirNamesAndRights) {
    ASSERT_EQ(run(&local.admin, "CREATE TABLE lt (a INTEGER PRIMARY KEY, b INTEGER)").code, 0);
    ASSERT_EQ(run(&local.admin, "CREATE TABLE nokey (a INTEGER, b INTEGER)").code, 0);
    const struct {
        const char* text;
        int code;
    } cases[] = {
        {"CREATE REPLICATION r1 FOR nosuch TO rt@peer", CODE_NO_TABLE},
        {"CREATE REPLICATION r1 FOR lt TO rt@nolink", CODE_NO_LINK},
        {"CREATE REPLICATION r1 FOR ALL TABLE TO nolink", CODE_NO_LINK},
        {"CREATE REPLICATION r1 FOR lt TO rt@peer IMMEDIATE", CODE_NO_SUPPORT},
        {"CREATE REPLICATION r1 FOR lt TO rt@peer START WITH 'not a time'", -2},
        {"CREATE REPLICATION r1 FOR lt TO rt@peer PERIOD 2 HOUR", 0},
        {"CREATE REPLICATION r1 FOR lt FROM rt@peer", CODE_REP_EXISTS},
        {"CREATE REPLICATION r2 FOR ALL TABLE FROM peer START WITH '08:30:00'", 0},
        {"CREATE REPLICATION r3 FOR lt TO rt@peer PERIOD 0 DAY", 0},
        {"REFRESH TABLE nosuch", CODE_NO_TABLE},
        {"REFRESH TABLE nokey", CODE_NO_UNIQUE},
        {"DROP REPLICATION nosuch", 0},
    };
    for (const auto& c : cases) {
        const ZcResult r = run(&local.admin, c.text);
        if (c.code == -2)
            EXPECT_FALSE(r.ok) << c.text;
        else
            EXPECT_EQ(r.code, c.code) << c.text << ": " << r.error;
    }
    EXPECT_EQ(rows_of(&local.admin, "SELECT REPLI_NAME, NATIVE_TABLE, REMOTE_NAME, MODE, PERIOD FROM SYS_REPLICATIONS "
                                    "ORDER BY REPLI_NAME"),
              "R1|ADMIN.LT|RT@PEER|PUSH|7200\nR2|*|PEER|POLL|600\nR3|ADMIN.LT|RT@PEER|PUSH|600\n");
    // A time of day starts today at that time.
    EXPECT_EQ(rows_of(&local.admin, "SELECT CAST(START_T AS TIME) FROM SYS_REPLICATIONS WHERE REPLI_NAME = 'R2'"),
              "08:30:00\n");

    ZcConn guest;
    ASSERT_TRUE(login(local, "GUEST", "ZOVUGUESTS", &guest));
    EXPECT_EQ(run(&guest, "CREATE REPLICATION g1 FOR lt TO rt@peer").code, CODE_NO_AUTH);
    EXPECT_EQ(run(&guest, "DROP REPLICATION r1").code, CODE_NO_AUTH);
    zc_close(&guest);
    ASSERT_EQ(run(&local.admin, "DROP REPLICATION r1").code, 0);
    EXPECT_EQ(rows_of(&local.admin, "SELECT COUNT(*) FROM SYS_REPLICATIONS"), "2\n");
}

// FOR ALL TABLE pushes every table of the database to the table of the
// same schema and name on the peer.
TEST_F(ReplTcp, AllTablesArePushedByTheirNames) {
    for (ZcConn* c : {&local.admin, &remote.admin})
        for (const char* s : {"CREATE TABLE t1 (a INTEGER PRIMARY KEY, b INTEGER)",
                              "CREATE TABLE t2 (k VARCHAR(10) PRIMARY KEY, v INTEGER)"})
            ASSERT_EQ(run(c, s).code, 0) << s;
    ASSERT_EQ(run(&local.admin, "INSERT INTO t1 VALUES (1, 10), (2, 20)").code, 0);
    ASSERT_EQ(run(&local.admin, "INSERT INTO t2 VALUES ('x', 1)").code, 0);
    ASSERT_EQ(run(&local.admin, "CREATE REPLICATION ra FOR ALL TABLE TO peer PERIOD 1 SECOND").code, 0);
    for (const char* t : {"t1", "t2"}) {
        const std::string want = rows_of(&local.admin, std::string("SELECT * FROM ") + t + " ORDER BY 1");
        std::string last;
        EXPECT_TRUE(zvp::wait_until([&] {
            last = rows_of(&remote.admin, std::string("SELECT * FROM ") + t + " ORDER BY 1");
            return last == want;
        }, 30000)) << t << " want:\n" << want << "peer:\n" << last;
    }
    // Each table keeps its progress; a dropped table's goes with it.
    const auto infos = [&] { return rows_of(&local.admin, "SELECT COUNT(*) FROM SYS_TAB_REPLI_INFOS"); };
    EXPECT_TRUE(zvp::wait_until([&] { return infos() == "2\n"; }, 30000)) << infos();
    ASSERT_EQ(run(&local.admin, "DROP TABLE t2").code, 0);
    EXPECT_EQ(infos(), "1\n");
}

// A push the peer refuses (its table has no unique index) changes nothing
// there and records no progress here; the job goes on running.
TEST_F(ReplTcp, ARefusedPushLeavesBothSidesAsTheyWere) {
    ASSERT_EQ(run(&remote.admin, "CREATE TABLE rt (a INTEGER, b INTEGER)").code, 0);
    ASSERT_EQ(run(&local.admin, "CREATE TABLE lt (a INTEGER PRIMARY KEY, b INTEGER)").code, 0);
    ASSERT_EQ(run(&local.admin, "INSERT INTO lt VALUES (1, 1), (2, 2)").code, 0);
    ASSERT_EQ(run(&local.admin, "CREATE REPLICATION rp FOR lt TO rt@peer PERIOD 1 SECOND").code, 0);
    const std::string first = rows_of(&local.admin, "SELECT START_T FROM SYS_REPLICATIONS");
    // The run happened: its next start moved on.
    EXPECT_TRUE(zvp::wait_until([&] { return rows_of(&local.admin, "SELECT START_T FROM SYS_REPLICATIONS") != first; },
                                30000));
    EXPECT_EQ(rows_of(&remote.admin, "SELECT COUNT(*) FROM rt"), "0\n");
    EXPECT_EQ(rows_of(&local.admin, "SELECT COUNT(*) FROM SYS_TAB_REPLI_INFOS"), "0\n");
}

// The receiving side read from a client playing the pushing server: the
// greeting, then a stream of changes applied by the primary key ('+'
// inserts or updates, '-' deletes, other flags ignored); a stream that
// breaks the protocol ends the session and changes nothing.
TEST_F(ReplTcp, RefreshTableAppliesAPushedStreamAndDropsABrokenOne) {
    ASSERT_EQ(run(&local.admin, "CREATE TABLE lt (a INTEGER PRIMARY KEY, b INTEGER)").code, 0);
    ASSERT_EQ(run(&local.admin, "INSERT INTO lt VALUES (1, 1), (2, 2)").code, 0);
    constexpr uint32_t CHAR_T = 30, INT_T = 5;
    const auto column = [](const std::string& name, uint32_t type, uint32_t mod) {
        return zvw::be32(static_cast<uint32_t>(name.size())) + name + zvw::be32(type) + zvw::be32(mod) + zvw::be32(0);
    };
    const std::string head = "A" + zvw::be32(3) + column("#F", CHAR_T, 1) + column("A", INT_T, 0) +
                             column("B", INT_T, 0);
    const auto row = [](char flag, int a, int b) {
        return "R" + zvw::be32(2) + std::string{flag, '\0'} + zvw::be32(4) + zvw::be32(static_cast<uint32_t>(a)) +
               zvw::be32(4) + zvw::be32(static_cast<uint32_t>(b));
    };
    const std::string tail = "T" + std::string(16, '\0') + "K";
    const auto greeted = [](zvw::Session& c) {
        const std::string g = c.take(10, 30000);
        return g.size() == 10 && g[0] == '&' && g[9] == 'K';
    };
    {
        zvw::Session c(local.f.port);
        ASSERT_TRUE(c.in()) << c.answer;
        ASSERT_TRUE(c.put(zvw::request("REFRESH TABLE lt")));
        ASSERT_TRUE(greeted(c));
        ASSERT_TRUE(c.put(head + row('+', 3, 30) + row('+', 1, 10) + row('-', 2, 0) + row('?', 9, 9) + tail));
        EXPECT_EQ(c.reply(30000), std::vector<std::string>{"K"});
    }
    EXPECT_EQ(rows_of(&local.admin, "SELECT * FROM lt ORDER BY 1"), "1|10\n3|30\n");
    // Cut off inside a row, or a message no stream has: the session ends,
    // the rows before stay out.
    for (const std::string& broken : {head + row('+', 4, 40) + row('+', 5, 50).substr(0, 9), head + "Zjunk"}) {
        zvw::Session c(local.f.port);
        ASSERT_TRUE(c.in()) << c.answer;
        ASSERT_TRUE(c.put(zvw::request("REFRESH TABLE lt")));
        ASSERT_TRUE(greeted(c));
        ASSERT_TRUE(c.put(broken));
        if (broken.back() != 'k') ::shutdown(c.fd, SHUT_WR);
        EXPECT_TRUE(c.closed_within(30000));
    }
    // Columns that do not fit the table are refused as a whole.
    {
        zvw::Session c(local.f.port);
        ASSERT_TRUE(c.put(zvw::request("REFRESH TABLE lt")));
        ASSERT_TRUE(greeted(c));
        const std::string one = "A" + zvw::be32(2) + column("#F", CHAR_T, 1) + column("A", INT_T, 0);
        ASSERT_TRUE(c.put(one + "R" + zvw::be32(2) + std::string("+\0", 2) + zvw::be32(4) + zvw::be32(6) + tail));
        const std::vector<std::string> r = c.reply(30000);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].rfind("E:", 0), 0u) << r[0];
    }
    EXPECT_EQ(rows_of(&local.admin, "SELECT * FROM lt ORDER BY 1"), "1|10\n3|30\n");
}

}  // namespace repl_tcp
