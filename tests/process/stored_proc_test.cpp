// Stored procedures and functions over TCP: CREATE, EXECUTE and calls
// from queries, the life cycle of a routine whose table or callee changes
// or goes, RECOMPILE, DROP with and without CASCADE, DISASSEMBLE, restarts
// (the routines compile again from their stored text), and the EXECUTE
// right with the definer's and the caller's rights.
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

using Strings = std::vector<std::string>;

const char* const SP_ROUTINES[] = {
    "CREATE FUNCTION f(x INTEGER) RETURN INTEGER IS BEGIN RETURN x * 2; END;",
    "CREATE FUNCTION g(x INTEGER) RETURN INTEGER IS BEGIN RETURN f(x) + 1; END;",
    "CREATE FUNCTION ft RETURN INTEGER IS v t.a%TYPE := 7; BEGIN RETURN v; END;",
    "CREATE PROCEDURE p(x IN INTEGER, y OUT INTEGER) IS BEGIN y := x + 100; END;",
    ("CREATE FUNCTION fib(n INTEGER) RETURN INTEGER IS BEGIN IF n < 2 THEN RETURN n; END IF; "
     "RETURN fib(n - 1) + fib(n - 2); END;"),
};

TEST(StoredProc, CallsFromQueriesAndExecute) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE t (a INTEGER)", ""},
                      {"INSERT INTO t VALUES (1)", ""},
                      {"INSERT INTO t VALUES (2)", ""},
                      {"INSERT INTO t VALUES (3)", ""}});
    for (const char* sql : SP_ROUTINES) zvpl::run_sql(s, {{sql, ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT SUM(f(a)) FROM t"), "12");
    EXPECT_EQ(zvpl::one_value(s, "SELECT a FROM t WHERE f(a) = 4"), zvw::be32(2));
    EXPECT_EQ(zvpl::one_value(s, "SELECT g(a) FROM t WHERE a = 3"), zvw::be32(7));
    EXPECT_EQ(zvpl::one_value(s, "SELECT fib(15)"), zvw::be32(610));
    EXPECT_EQ(zvpl::one_value(s, "SELECT admin.f(5)"), zvw::be32(10)) << "qualified by its schema";
    // Each "?" is the next parameter, also inside a routine's arguments and
    // beside a built-in's.
    const zvw::Param three{5, zvw::be32(3), "", 1}, four{5, zvw::be32(4), "", 1}, five{5, zvw::be32(5), "", 1};
    zvw::Result q = s.query("SELECT f(?), ABS(?) + f(?)", {three, four, five});
    ASSERT_EQ(q.rows.size(), 1u) << ::testing::PrintToString(q.messages);
    EXPECT_EQ(q.rows[0], (Strings{zvw::be32(6), zvw::be32(0) + zvw::be32(14)}));
    // EXECUTE: a function's value as 'O', an OUT parameter as 'P'.
    zvw::Result r = s.query("EXECUTE f(21)");
    ASSERT_EQ(r.messages, (Strings{"O", "K"}));
    EXPECT_EQ(r.outs[0].type, 5u);
    EXPECT_EQ(r.outs[0].value, zvw::be32(42));
    r = s.query("EXECUTE p(5, :1)", {zvw::Param{5, "", "", 2}});
    ASSERT_EQ(r.messages, (Strings{"P", "K"}));
    EXPECT_EQ(r.outs[0].value, zvw::be32(105));
    r = s.query("EXECUTE p(y => :1, x => 7)", {zvw::Param{5, "", "", 2}});
    ASSERT_EQ(r.messages, (Strings{"P", "K"}));
    EXPECT_EQ(r.outs[0].value, zvw::be32(107));
    r = s.query("CALL p(8, :1)", {zvw::Param{5, "", "", 2}});
    ASSERT_EQ(r.messages, (Strings{"P", "K"}));
    EXPECT_EQ(r.outs[0].value, zvw::be32(108));
    zvpl::run_sql(s, {{"EXECUTE p(1, 2, 3)", "10019"},
                      {"CALL nosuch", "19106"},
                      {"EXECUTE nosuch(1)", "10012"},
                      {"CREATE FUNCTION f(x INTEGER) RETURN INTEGER IS BEGIN RETURN x; END;", "9016"},
                      {"CREATE FUNCTION t RETURN INTEGER IS BEGIN RETURN 1; END;", "9016"},
                      {"CREATE FUNCTION bad RETURN INTEGER IS BEGIN RETURN nosuch_var; END;", "19212"},
                      {"SELECT bad()", "10049"},
                      // A function called from a query ends no transaction: the
                      // query reads its rows under it. Its own autonomous one it
                      // may.
                      {"CREATE FUNCTION fc(x INTEGER) RETURN INTEGER IS BEGIN COMMIT; RETURN x; END;", ""},
                      {"SELECT SUM(fc(a)) FROM t", "14021"},
                      {"CREATE FUNCTION fr(x INTEGER) RETURN INTEGER IS BEGIN SAVEPOINT s; RETURN x; END;", ""},
                      {"SELECT fr(a) FROM t", "14021"},
                      {"CREATE FUNCTION fa(x INTEGER) RETURN INTEGER IS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN COMMIT; "
                       "RETURN x; END;", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT SUM(fa(a)) FROM t"), zvpl::one_value(s, "SELECT SUM(a) FROM t"));
    // FORCE keeps a text that does not compile, with a warning; using it
    // fails.
    r = s.query("CREATE OR REPLACE FORCE FUNCTION bad RETURN INTEGER IS BEGIN RETURN nosuch_var; END;");
    ASSERT_EQ(r.messages.size(), 2u) << ::testing::PrintToString(r.messages);
    EXPECT_EQ(r.messages[0].rfind("W:[E19212]", 0), 0u) << r.messages[0];
    EXPECT_EQ(zvpl::one_value(s, "SELECT bad()"), "E8014");
    zvp::stop(f, pid);
}

TEST(StoredProc, LifeCycleSurvivesRestarts) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        zvpl::run_sql(s, {{"CREATE TABLE t (a INTEGER)", ""}});
        for (const char* sql : SP_ROUTINES) zvpl::run_sql(s, {{sql, ""}});
        EXPECT_EQ(zvpl::one_value(s, "SELECT g(1)"), zvw::be32(3));
        EXPECT_EQ(zvpl::one_value(s, "SELECT ft()"), zvw::be32(7));
        // A routine others call is not dropped alone; replacing it leaves
        // its callers to compile again on their next use.
        zvpl::run_sql(s, {{"DROP FUNCTION f", "9002"},
                          {"CREATE OR REPLACE FUNCTION f(x INTEGER) RETURN INTEGER IS BEGIN RETURN x * 3; END;", ""}});
        EXPECT_EQ(zvpl::one_value(s, "SELECT g(1)"), zvw::be32(4));
        // The table a routine's %TYPE names goes, then comes back.
        zvpl::run_sql(s, {{"DROP TABLE t CASCADE", ""}});
        EXPECT_EQ(zvpl::one_value(s, "SELECT ft()"), "E8014");
        zvpl::run_sql(s, {{"ALTER PROCEDURE ft RECOMPILE", "19212"}, {"CREATE TABLE t (a INTEGER)", ""}});
        EXPECT_EQ(zvpl::one_value(s, "SELECT ft()"), zvw::be32(7));
        // The listing names the routine called, and no address.
        const std::string listing = zvpl::one_value(s, "DISASSEMBLE g");
        EXPECT_NE(listing.find("Procedure G"), std::string::npos) << listing;
        EXPECT_NE(listing.find("CALL"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("0x"), std::string::npos) << listing;
        zvpl::run_sql(s, {{"DISASSEMBLE t", "10012"}, {"DROP FUNCTION f CASCADE", ""}});
        EXPECT_EQ(zvpl::one_value(s, "SELECT g(1)"), "E8014");
    }
    pid = zvpl::restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        // Compiled again from the stored texts; g stays invalid until what it
        // calls exists again.
        EXPECT_EQ(zvpl::one_value(s, "SELECT ft()"), zvw::be32(7));
        EXPECT_EQ(zvpl::one_value(s, "SELECT fib(10)"), zvw::be32(55));
        EXPECT_EQ(zvpl::one_value(s, "SELECT g(1)"), "E8014");
        zvpl::run_sql(s, {{"ALTER PROCEDURE g RECOMPILE", "19212"},
                          {"CREATE FUNCTION f(x INTEGER) RETURN INTEGER IS BEGIN RETURN x + 10; END;", ""},
                          {"ALTER PROCEDURE g RECOMPILE", ""}});
        EXPECT_EQ(zvpl::one_value(s, "SELECT g(1)"), zvw::be32(12));
        zvpl::run_sql(s, {{"DROP PROCEDURE p", ""}, {"DROP FUNCTION p", "8003"}});
    }
    pid = zvpl::restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        EXPECT_EQ(zvpl::one_value(s, "SELECT g(2)"), zvw::be32(13));
        zvpl::run_sql(s, {{"EXECUTE p(1, 2)", "10012"}});
    }
    zvp::stop(f, pid);
}

TEST(StoredProc, ExecuteRightAndDefinerOrCallerRights) {
    Folder f;
    pid_t pid = start_listening(f);
    Session admin(f.port);
    ASSERT_TRUE(admin.in()) << admin.answer;
    Session guest(f.port, "GUEST", "ZOVUGUESTS");
    ASSERT_TRUE(guest.in()) << guest.answer;
    zvpl::run_sql(admin, {{"CREATE FUNCTION helper(x INTEGER) RETURN INTEGER IS BEGIN RETURN x + 1; END;", ""},
                          {"CREATE FUNCTION by_definer(x INTEGER) RETURN INTEGER IS BEGIN RETURN helper(x); END;", ""},
                          {"CREATE FUNCTION by_caller(x INTEGER) RETURN INTEGER AUTHID CURRENT_USER IS BEGIN "
                           "RETURN helper(x); END;",
                           ""}});
    zvpl::run_sql(guest, {{"SELECT admin.by_definer(1)", "18012"},
                          {"EXECUTE admin.by_definer(1)", "18012"}});
    zvpl::run_sql(admin, {{"GRANT EXECUTE ON admin.by_definer TO GUEST", ""},
                          {"GRANT EXECUTE ON admin.by_caller TO GUEST", ""}});
    // helper runs as its definer's call, not as the guest's.
    EXPECT_EQ(zvpl::one_value(guest, "SELECT admin.by_definer(1)"), zvw::be32(2));
    EXPECT_EQ(zvpl::one_value(guest, "SELECT admin.by_caller(1)"), "E18012");
    zvpl::run_sql(guest, {{"EXECUTE admin.by_definer(1)", ""},
                          {"DISASSEMBLE admin.by_definer", "18012"},
                          {"DROP FUNCTION admin.by_definer", "18012"}});
    zvpl::run_sql(admin, {{"GRANT EXECUTE ON admin.helper TO GUEST", ""}});
    EXPECT_EQ(zvpl::one_value(guest, "SELECT admin.by_caller(1)"), zvw::be32(2));
    zvpl::run_sql(admin, {{"REVOKE EXECUTE ON admin.by_definer FROM GUEST", ""}});
    EXPECT_EQ(zvpl::one_value(guest, "SELECT admin.by_definer(1)"), "E18012");
    zvpl::run_sql(guest, {{"EXECUTE admin.by_definer(1)", "18012"}});
    zvp::stop(f, pid);
}

}  // namespace
