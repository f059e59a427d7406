// Calls of stored procedures written as statements, over TCP: a routine
// called by its name inside a block, CALL refused there with its own
// message (it runs a prepared statement, which stored code has none of),
// and calls run by EXECUTE IMMEDIATE whose OUT and IN OUT binds land in
// the block's variables.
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

TEST(PlCallStmt, CallInsideStoredCodeIsRefusedByName) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE t (a INTEGER)", ""},
                      {"CREATE PROCEDURE ins(x INTEGER) IS BEGIN INSERT INTO t VALUES (x); END;", ""},
                      // By its name alone, in a block and in a routine.
                      {"BEGIN ins(1); END;", ""},
                      {"CREATE PROCEDURE ins2(x INTEGER) IS BEGIN ins(x); ins(x + 1); END;", ""},
                      {"BEGIN ins2(2); END;", ""},
                      // CALL from a client runs the routine when no statement
                      // of that name was prepared.
                      {"CALL ins(4)", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT SUM(a) FROM t"), "10");
    // Inside stored code CALL is refused at compile time with the message
    // that names the form that works, and nothing runs.
    for (const char* text : {"BEGIN CALL ins(100); END;", "BEGIN ins(100); CALL ins(100); END;",
                             "CREATE PROCEDURE bad IS BEGIN CALL ins(100); END;", "CALL ins(100); CALL ins(100);"}) {
        const zvw::Result r = s.query(text);
        EXPECT_EQ(zvpl::fail_code(r), "10090") << text << ": " << ::testing::PrintToString(r.messages);
        ASSERT_FALSE(r.messages.empty());
        EXPECT_NE(r.messages[0].find("call a routine as name(arguments)"), std::string::npos) << r.messages[0];
    }
    EXPECT_EQ(zvpl::one_value(s, "SELECT SUM(a) FROM t"), "10");
    zvp::stop(f, pid);
}

// EXECUTE IMMEDIATE of a call: its USING binds go by place, to "?", ":n"
// and named markers alike (a name used again keeps its bind), and the OUT
// and IN OUT ones come back into the block's variables.
TEST(PlCallStmt, DynamicCallsBindOutParametersByPlace) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE t (a INTEGER)", ""},
                      {"CREATE PROCEDURE sp(a INTEGER, b OUT INTEGER) IS BEGIN b := a * 10; END;", ""},
                      {"CREATE PROCEDURE sp_io(a INTEGER, b IN OUT INTEGER) IS BEGIN b := a + b; END;", ""},
                      {"CREATE PROCEDURE sp_null(b OUT INTEGER) IS BEGIN b := NULL; END;", ""},
                      {"CREATE PROCEDURE sp3(a INTEGER, b OUT INTEGER, c IN OUT INTEGER) IS BEGIN b := a + c; "
                       "c := c * 2; END;", ""}});
    zvpl::run_out_cases(
        s, {
               {"DECLARE b INTEGER; BEGIN EXECUTE IMMEDIATE 'CALL sp(1, :x)' USING OUT b; :1 := b; END;", {"10"}},
               {"DECLARE b INTEGER; BEGIN EXECUTE IMMEDIATE 'CALL sp(:a, :b)' USING 4, OUT b; :1 := b; END;", {"40"}},
               {"DECLARE b INTEGER; BEGIN EXECUTE IMMEDIATE 'CALL sp(2, ?)' USING OUT b; :1 := b; END;", {"20"}},
               {"DECLARE b INTEGER; BEGIN EXECUTE IMMEDIATE 'EXECUTE sp(6, :1)' USING OUT b; :1 := b; END;", {"60"}},
               {"DECLARE b INTEGER := 5; BEGIN EXECUTE IMMEDIATE 'CALL sp_io(2, :v)' USING IN OUT b; :1 := b; END;",
                {"7"}},
               {"DECLARE b INTEGER; c INTEGER := 4; BEGIN EXECUTE IMMEDIATE 'CALL sp3(:a, :b, :c)' USING 1, OUT b, "
                "IN OUT c; :1 := b; :2 := c; END;",
                {"5", "8"}},
               // An OUT parameter set to NULL comes back NULL.
               {"DECLARE b INTEGER := 9; BEGIN EXECUTE IMMEDIATE 'CALL sp_null(:x)' USING OUT b; :1 := NVL(b, -1); "
                "END;",
                {"-1"}},
               // A variable of another type takes the value converted.
               {"DECLARE b VARCHAR(10); n NUMERIC(10,2); BEGIN EXECUTE IMMEDIATE 'CALL sp(7, :x)' USING OUT b; "
                "EXECUTE IMMEDIATE 'CALL sp(8, ?)' USING OUT n; :1 := LENGTH(b) * 1000 + b; :2 := n * 100; END;",
                {"2070", "8000"}},
               {"DECLARE b VARCHAR(10) := '12'; BEGIN EXECUTE IMMEDIATE 'CALL sp_io(1, :x)' USING IN OUT b; "
                ":1 := LENGTH(b) * 1000 + b; END;",
                {"2013"}},
               // An IN OUT value the formal cannot hold is refused (rows 73, out of
               // range, and 71, a bad number).
               {"DECLARE b BIGINT := 3000000000; BEGIN :1 := 1; EXECUTE IMMEDIATE 'CALL sp_io(1, :x)' USING IN OUT "
                "b; EXCEPTION WHEN OTHERS THEN :1 := SQLCODE; END;",
                {"73"}},
               {"DECLARE b VARCHAR(10) := 'x'; BEGIN :1 := 1; EXECUTE IMMEDIATE 'CALL sp_io(1, :x)' USING IN OUT b; "
                "EXCEPTION WHEN OTHERS THEN :1 := SQLCODE; END;",
                {"71"}},
               // A block as the text: its markers take the binds the same way.
               {"DECLARE b INTEGER; BEGIN EXECUTE IMMEDIATE 'BEGIN sp(3, :x); END;' USING OUT b; :1 := b; END;",
                {"30"}},
               {"DECLARE b INTEGER := 1; w INTEGER; BEGIN EXECUTE IMMEDIATE 'BEGIN sp_io(:n, :v); sp_io(:n, :v); "
                ":w := :n; END;' USING 5, IN OUT b, OUT w; :1 := b; :2 := w; END;",
                {"11", "5"}},
               // Places follow the text: the target before the value.
               {"DECLARE x INTEGER; BEGIN EXECUTE IMMEDIATE 'BEGIN :a := :b + 1; END;' USING OUT x, 5; :1 := x; END;",
                {"6"}},
               // Named markers of a statement too.
               {"BEGIN EXECUTE IMMEDIATE 'INSERT INTO t VALUES (:a + :b)' USING 3, 4; "
                "EXECUTE IMMEDIATE 'SELECT a FROM t WHERE a = :k OR a = :k' INTO :1 USING 7; END;",
                {"7"}},
           });
    // A marker left without a bind names itself; so does a call given more
    // arguments than the routine takes. Nothing is written back then.
    zvpl::run_sql(s, {{"DECLARE b INTEGER; BEGIN EXECUTE IMMEDIATE 'CALL sp(:a, :b)' USING 4; END;", "10036"},
                      {"DECLARE b INTEGER; BEGIN EXECUTE IMMEDIATE 'CALL sp(1, :x)'; END;", "10036"},
                      {"DECLARE b INTEGER; BEGIN EXECUTE IMMEDIATE 'CALL sp(1, :x, :y)' USING OUT b, OUT b; END;",
                       "10019"},
                      {"DECLARE b INTEGER; BEGIN EXECUTE IMMEDIATE 'BEGIN sp(:a, :b); END;' USING 4; END;", "19212"}});
    const zvw::Result r = s.query("DECLARE b INTEGER := 8; BEGIN BEGIN EXECUTE IMMEDIATE 'CALL sp(:a, :b)' USING OUT b; "
                                  "EXCEPTION WHEN OTHERS THEN NULL; END; :1 := b; END;",
                                  zvpl::int_outs(1));
    EXPECT_EQ(zvpl::out_ints(r), Strings{"8"}) << ::testing::PrintToString(r.messages);
    // A client's IN OUT value of another type reaches the routine converted
    // and comes back of the formal's type.
    const zvw::Result io = s.query("EXECUTE sp_io(1, :1)", {zvw::Param{30, "12", "", 3}});
    EXPECT_EQ(zvpl::out_ints(io), Strings{"13"}) << ::testing::PrintToString(io.messages);
    // A client's values without names still never reach named markers.
    EXPECT_EQ(zvpl::err_code(s.query("CALL sp(1, :x)", {zvpl::int_out()})), "10036");
    zvp::stop(f, pid);
}

}  // namespace
