// Routines declared in blocks, sent by a client to a real server over TCP:
// IN, OUT and IN OUT arguments with defaults, overloads and recursion to
// the call-depth limit; exceptions caught by name, number and OTHERS,
// raised again, or raised inside a handler; COMMIT, ROLLBACK and
// savepoints inside blocks, and autonomous routines that commit or fail
// without touching the client's transaction.
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Param;
using zvw::Session;

namespace {

using CallStrings = std::vector<std::string>;

// The values of column A of table T in order, as integers.
CallStrings rows_of_t(Session& s) {
    const zvw::Result r = s.query("SELECT a FROM t ORDER BY a");
    CallStrings v;
    for (const auto& row : r.rows) {
        const auto* b = reinterpret_cast<const unsigned char*>(row[0].data());
        v.push_back(row[0].size() == 4 ? std::to_string(static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3])
                                       : "?");
    }
    return v;
}

TEST(PlCallProc, RoutinesAndExceptions) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    struct Case {
        const char* text;
        CallStrings want;
    } cases[] = {
        {"DECLARE x INTEGER := 5; PROCEDURE p(a IN OUT INTEGER, b OUT INTEGER, c INTEGER DEFAULT 100) IS BEGIN "
         "a := a + c; b := a * 2; END; BEGIN p(x, :2); :1 := x; END;",
         {"105", "210"}},
        {"DECLARE FUNCTION f(a INTEGER, b INTEGER DEFAULT 1) RETURN INTEGER IS BEGIN RETURN a * 10 + b; END; "
         "FUNCTION f(a INTEGER, b INTEGER, c INTEGER) RETURN INTEGER IS BEGIN RETURN a + b + c; END; "
         "BEGIN :1 := f(b => 2, a => 3); :2 := f(1, 2, 3); END;",
         {"32", "6"}},
        {"DECLARE FUNCTION fib(n INTEGER) RETURN INTEGER IS BEGIN IF n < 2 THEN RETURN n; END IF; "
         "RETURN fib(n - 1) + fib(n - 2); END; BEGIN :1 := fib(20); :2 := fib(1); END;",
         {"6765", "1"}},
        // 100 levels deep is within the limit; past it the error is caught.
        {"DECLARE FUNCTION depth(n INTEGER) RETURN INTEGER IS BEGIN IF n = 0 THEN RETURN 0; END IF; "
         "RETURN 1 + depth(n - 1); END; BEGIN :1 := depth(100); BEGIN :2 := depth(1000); EXCEPTION WHEN "
         "ERR_FRAME_STACK_OV THEN :2 := -1; END; END;",
         {"100", "-1"}},
        {"DECLARE e EXCEPTION; BEGIN BEGIN RAISE e; EXCEPTION WHEN e THEN :1 := SQLCODE; END; "
         "BEGIN :2 := 1 / 0; EXCEPTION WHEN 19005 THEN :2 := 5; END; END;",
         {"50001", "5"}},
        {"DECLARE e EXCEPTION; n INTEGER := 0; BEGIN BEGIN BEGIN RAISE e; EXCEPTION WHEN OTHERS THEN n := 1; RAISE; "
         "END; EXCEPTION WHEN e THEN n := n + 10; END; :1 := n; BEGIN BEGIN n := 1 / 0; EXCEPTION WHEN OTHERS THEN "
         "n := n / 0; END; EXCEPTION WHEN ERR_DIV_ZERO THEN :2 := n; END; END;",
         {"11", "11"}},
    };
    for (const Case& c : cases) {
        const zvw::Result r = s.query(c.text, {zvpl::int_out(), zvpl::int_out()});
        ASSERT_EQ(r.messages, (CallStrings{"P", "P", "K"})) << c.text;
        EXPECT_EQ(zvpl::out_ints(r), c.want) << c.text;
    }
    // SQLERRM gives the text of the error a handler runs for.
    zvw::Result m = s.query("DECLARE e EXCEPTION; BEGIN RAISE e 'no stock'; EXCEPTION WHEN e THEN :1 := SQLERRM; END;",
                            {Param{30, "", "", 2}});
    ASSERT_EQ(m.messages, (CallStrings{"P", "K"}));
    EXPECT_EQ(m.outs[0].value, "no stock");
    // What no handler takes reaches the client with its code and text.
    zvw::Result r = s.query("DECLARE e EXCEPTION; BEGIN RAISE e 'out of stock'; END;");
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages[0].rfind("E:[E50001", 0), 0u) << r.messages[0];
    EXPECT_NE(r.messages[0].find("out of stock"), std::string::npos) << r.messages[0];
    r = s.query("DECLARE FUNCTION f(n INTEGER) RETURN INTEGER IS BEGIN RETURN f(n + 1); END; BEGIN :1 := f(0); END;",
                {zvpl::int_out()});
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages[0].rfind("E:[E19007", 0), 0u) << r.messages[0];
    EXPECT_EQ(s.query("SELECT 1").messages, (CallStrings{"A", "R", "K"}));
    zvp::stop(f, pid);
}

TEST(PlCallProc, TransactionsInsideBlocks) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    ASSERT_EQ(s.query("CREATE TABLE t(a INTEGER)").messages.back(), "K");
    ASSERT_EQ(s.query("SET AUTO COMMIT OFF").messages.back(), "K");
    auto run = [&](const std::string& sql) {
        const zvw::Result r = s.query(sql, {zvpl::int_out()});
        EXPECT_EQ(r.messages.back(), "K") << sql;
        for (const std::string& m : r.messages) EXPECT_NE(m[0], 'E') << sql << ": " << m;
        return zvpl::out_ints(r);
    };
    // ROLLBACK and COMMIT in a block end the client's transaction.
    run("INSERT INTO t VALUES (1)");
    run("BEGIN ROLLBACK; END;");
    EXPECT_EQ(rows_of_t(s), CallStrings{});
    run("INSERT INTO t VALUES (2)");
    run("BEGIN COMMIT; END;");
    run("ROLLBACK");
    EXPECT_EQ(rows_of_t(s), CallStrings{"2"});
    // A routine's COMMIT is the transaction's.
    run("INSERT INTO t VALUES (6)");
    run("DECLARE PROCEDURE done IS BEGIN COMMIT; END; BEGIN done; END;");
    run("ROLLBACK");
    EXPECT_EQ(rows_of_t(s), (CallStrings{"2", "6"}));
    run("DELETE FROM t WHERE a = 6");
    run("COMMIT");
    // A savepoint set in one block, rolled back to in another.
    run("INSERT INTO t VALUES (3)");
    run("BEGIN SAVEPOINT s1; END;");
    run("INSERT INTO t VALUES (4)");
    run("BEGIN ROLLBACK TO s1; END;");
    EXPECT_EQ(rows_of_t(s), (CallStrings{"2", "3"}));
    // An autonomous routine's COMMIT and ROLLBACK are its own.
    const std::string autonomous_end =
        "DECLARE PROCEDURE own(undo BOOLEAN) IS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN IF undo THEN ROLLBACK; ELSE COMMIT; "
        "END IF; END; BEGIN own(TRUE); own(FALSE); END;";
    run(autonomous_end);
    EXPECT_EQ(rows_of_t(s), (CallStrings{"2", "3"}));
    run("ROLLBACK");
    EXPECT_EQ(rows_of_t(s), CallStrings{"2"}) << "the client's ROLLBACK still undoes its own work";
    // A failing autonomous routine: its transaction is rolled back and the
    // client's is current again, whether a handler takes the error or not;
    // none is left behind.
    const size_t transactions = s.query("SELECT tranid FROM sys_trans").rows.size();
    run("INSERT INTO t VALUES (5)");
    const std::string failing =
        "DECLARE e EXCEPTION; PROCEDURE own IS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN RAISE e; END; BEGIN own; "
        "EXCEPTION WHEN e THEN :1 := SQLCODE; END;";
    EXPECT_EQ(run(failing), CallStrings{"50001"});
    EXPECT_EQ(rows_of_t(s), (CallStrings{"2", "5"}));
    const zvw::Result r =
        s.query("DECLARE PROCEDURE own IS PRAGMA AUTONOMOUS_TRANSACTION; n INTEGER; BEGIN COMMIT; n := 1 / 0; END; BEGIN own; END;",
                {zvpl::int_out()});
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages[0].rfind("E:[E19005", 0), 0u) << r.messages[0];
    run("COMMIT");
    EXPECT_EQ(rows_of_t(s), (CallStrings{"2", "5"}));
    EXPECT_EQ(s.query("SELECT tranid FROM sys_trans").rows.size(), transactions);
    // Another session sees the client's work committed.
    Session other(f.port);
    ASSERT_TRUE(other.in()) << other.answer;
    EXPECT_EQ(rows_of_t(other), (CallStrings{"2", "5"}));
    zvp::stop(f, pid);
}

}  // namespace
