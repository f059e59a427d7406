// Dynamic SQL in blocks sent by a client to a real server over TCP:
// EXECUTE IMMEDIATE of DDL, DML and queries with USING binds (IN, OUT and
// IN OUT) and INTO targets, its errors taken by handlers, bind values that
// stay data, and the TSQL forms: EXEC of a text, EXEC @rc = (name) and
// SP_EXECUTESQL with OUTPUT parameters.
#include <string>
#include <vector>

#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Param;
using zvw::Session;

namespace {

using Strings = std::vector<std::string>;

// A CHAR OUT parameter, bound NULL.
Param text_out() { return Param{30, "", "", 2}; }

// The OUT parameters of a reply as texts (empty for NULL).
Strings outs_of(const zvw::Result& r) {
    Strings v;
    for (const zvw::OutParam& p : r.outs) v.push_back(p.value);
    return v;
}

// The first message of a reply when it is an error, else "".
std::string error_of(const zvw::Result& r) {
    for (const std::string& m : r.messages)
        if (m.rfind("E:", 0) == 0) return m;
    return "";
}

struct Case {
    const char* text;
    Strings want;  // the two OUT parameters
};

// Runs each block with two CHAR OUT parameters; none may fail.
void run_cases(Session& s, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const zvw::Result r = s.query(c.text, {text_out(), text_out()});
        EXPECT_EQ(error_of(r), "") << c.text;
        EXPECT_EQ(outs_of(r), c.want) << c.text;
    }
}

TEST(PlDynSql, ExecuteImmediate) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    run_cases(s, {
        // DDL and DML; SQL%ROWCOUNT is not needed to see the rows.
        {"BEGIN EXECUTE IMMEDIATE 'CREATE TABLE t(a INTEGER, b VARCHAR(40))'; "
         "EXECUTE IMMEDIATE 'INSERT INTO t VALUES (?, ?)' USING 1, 'one'; "
         "EXECUTE IMMEDIATE 'INSERT INTO t VALUES (:1, :2)' USING 2, 'two'; "
         "EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM t' INTO :1; "
         "EXECUTE IMMEDIATE 'SELECT b FROM t WHERE a = ?' INTO :2 USING 2; END;",
         {"2", "two"}},
        // Binds by position into an UPDATE, the statement text computed.
        {"DECLARE tab VARCHAR(10) := 't'; n INTEGER := 10; BEGIN "
         "EXECUTE IMMEDIATE 'UPDATE ' || tab || ' SET a = a + ? WHERE a >= ?' USING n, 2; "
         "EXECUTE IMMEDIATE 'SELECT a, b FROM t WHERE a > 5' INTO n, :2; :1 := n; END;",
         {"12", "two"}},
        // No row leaves the targets as they were; two rows leave the last.
        {"DECLARE n INTEGER := 7; BEGIN EXECUTE IMMEDIATE 'SELECT a FROM t WHERE a < 0' INTO n; :1 := n; "
         "EXECUTE IMMEDIATE 'SELECT b FROM t ORDER BY a' INTO :2; END;",
         {"7", "two"}},
        // A value given as a bind is data, never SQL.
        {"DECLARE evil VARCHAR(40) := 'x''); DROP TABLE t; --'; BEGIN "
         "EXECUTE IMMEDIATE 'INSERT INTO t VALUES (3, ?)' USING evil; "
         "EXECUTE IMMEDIATE 'SELECT b FROM t WHERE a = 3' INTO :1; "
         "EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM t' INTO :2; END;",
         {"x'); DROP TABLE t; --", "3"}},
        // OUT and IN OUT binds of a dynamic block.
        {"DECLARE a INTEGER := 5; b INTEGER := 1; BEGIN "
         "EXECUTE IMMEDIATE 'BEGIN :1 := :2 * 2; :2 := :2 + 1; END;' USING OUT a, IN OUT b; "
         ":1 := a; :2 := b; END;",
         {"2", "2"}},
        {"DECLARE s VARCHAR(30) := 'in'; BEGIN "
         "EXECUTE IMMEDIATE 'BEGIN :1 := :1 || ''-and-a-long-tail''; END;' USING IN OUT s; :1 := s; END;",
         {"in-and-a-long-tail", ""}},
        // A bind of each common type goes in and comes back through INTO.
        {"DECLARE i INTEGER := -7; l BIGINT := 9000000000; n NUMERIC(10,2) := 12.5; d DOUBLE := 0.25; "
         "s VARCHAR(20) := 'it''s'; dt DATE := DATE '2024-02-29'; ts DATETIME := DATETIME '2024-02-29 10:11:12'; "
         "b BOOLEAN := TRUE; z INTEGER; "
         "BEGIN EXECUTE IMMEDIATE 'CREATE TABLE ty(i INTEGER, l BIGINT, n NUMERIC(10,2), d DOUBLE, s VARCHAR(20), "
         "dt DATE, ts DATETIME, b BOOLEAN, z INTEGER)'; "
         "EXECUTE IMMEDIATE 'INSERT INTO ty VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)' USING i, l, n, d, s, dt, ts, b, z; "
         "i := 0; l := 0; n := 0; d := 0; s := ''; dt := NULL; ts := NULL; b := FALSE; z := 1; "
         "EXECUTE IMMEDIATE 'SELECT i, l, n, d, s, dt, ts, b, z FROM ty' INTO i, l, n, d, s, dt, ts, b, z; "
         ":1 := i || ' ' || l || ' ' || n || ' ' || d || ' ' || s; "
         ":2 := dt || ' ' || ts || ' ' || CASE WHEN b THEN 'T' ELSE 'F' END || NVL(z, 99); END;",
         {"-7 9000000000 12.5 0.25 it's", "2024-02-29 2024-02-29 10:11:12 T99"}},
    });
    // Errors of the statement, of its plan and of its fetch reach the
    // block's handlers (SQLCODE gives their rows: 191 no such table, 90 a
    // syntax error or no statement, 1026 another number of result columns,
    // 1028 no plan, 71 a value that does not convert); one no handler
    // takes reaches the client.
    run_cases(s, {
        {"BEGIN EXECUTE IMMEDIATE 'DELETE FROM nothere'; EXCEPTION WHEN OTHERS THEN :1 := SQLCODE; END;", {"191", ""}},
        {"BEGIN EXECUTE IMMEDIATE 'SELEC 1'; EXCEPTION WHEN OTHERS THEN :1 := SQLCODE; END;", {"90", ""}},
        {"DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT a, b FROM t' INTO n; EXCEPTION WHEN OTHERS THEN "
         ":1 := SQLCODE; END;",
         {"1026", ""}},
        {"DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 'DELETE FROM t WHERE a < 0' INTO n; EXCEPTION WHEN OTHERS THEN "
         ":1 := SQLCODE; END;",
         {"1026", ""}},
        {"DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 'CREATE TABLE t2(a INTEGER)' INTO n; EXCEPTION WHEN OTHERS THEN "
         ":1 := SQLCODE; END;",
         {"1028", ""}},
        {"DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT b FROM t WHERE a = 3' INTO n; EXCEPTION WHEN OTHERS THEN "
         ":1 := SQLCODE; END;",
         {"71", ""}},
        {"DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE '  ' INTO n; EXCEPTION WHEN OTHERS THEN :1 := SQLCODE; END;", {"90", ""}},
    });
    EXPECT_EQ(error_of(s.query("BEGIN EXECUTE IMMEDIATE 'DROP TABLE nothere'; END;")).substr(0, 9), "E:[E5021 ");
    zvp::stop(f, pid);
}

TEST(PlDynSql, TsqlForms) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    ASSERT_EQ(error_of(s.query("SET PROCEDURE_LANGUAGE TO 'TSQL'")), "");
    // EXEC of a text, computed or written; SP_EXECUTESQL with an OUTPUT
    // parameter; EXEC @rc = (name) of a routine named at run time.
    const char* body =
        "CREATE PROCEDURE tsql_dyn @r1 VARCHAR(50) OUTPUT, @r2 VARCHAR(50) OUTPUT AS\n"
        "BEGIN\n"
        "  DECLARE @n INT\n"
        "  DECLARE @s VARCHAR(100)\n"
        "  DECLARE @rc INT\n"
        "  EXEC ('CREATE TABLE u(a INT)')\n"
        "  SET @s = 'INSERT INTO u VALUES (5)'\n"
        "  EXEC (@s)\n"
        "  EXEC sp_executesql 'SET @c = @lo * 2', '@lo INT, @c INT OUTPUT', 21, @n OUTPUT\n"
        "  SET @s = 'twice'\n"
        "  EXEC @rc = @s 4\n"
        "  SET @r1 = @n\n"
        "  SET @r2 = @rc\n"
        "END";
    ASSERT_EQ(error_of(s.query("CREATE FUNCTION twice @x INT RETURNS INT AS BEGIN RETURN @x * 2 END")), "");
    ASSERT_EQ(error_of(s.query(body)), "");
    ASSERT_EQ(error_of(s.query("SET PROCEDURE_LANGUAGE TO 'PL/SQL'")), "");
    const zvw::Result r = s.query("BEGIN tsql_dyn(:1, :2); END;", {text_out(), text_out()});
    EXPECT_EQ(error_of(r), "");
    EXPECT_EQ(outs_of(r), (Strings{"42", "8"}));
    // SP_EXECUTESQL refuses arguments that do not match the declarations
    // (no conversion is tried) and reports the text's own errors. (Each
    // batch declares a variable: a batch of statements runs as a block.)
    ASSERT_EQ(error_of(s.query("SET PROCEDURE_LANGUAGE TO 'TSQL'")), "");
    struct Refused {
        const char* batch;
        const char* error;
    } refused[] = {
        {"DECLARE @n INT\nEXEC sp_executesql 'DECLARE @x INT SET @x = 1'", ""},
        {"DECLARE @n INT\nEXEC sp_executesql 'DECLARE @x INT SET @x = @c', '@c INT', 1", ""},
        {"DECLARE @n INT\nEXEC sp_executesql 'SET @c = 1', '@c INT OUTPUT', @n OUTPUT, 5", "E:[E10019"},
        {"DECLARE @n INT\nEXEC sp_executesql 'DECLARE @x INT SET @x = @c', '@c INT', 'x'", "E:[E10051"},
        {"DECLARE @n INT\nEXEC sp_executesql 'SET @c = = 1', '@c INT', 1", "E:[E19132"},
        {"DECLARE @n INT\nEXEC sp_executesql 'SET @nope = 1'", "E:[E19189"},
        {"DECLARE @n INT\nEXEC ('SELEC 1')", "E:[E19132"},
    };
    for (const Refused& c : refused) EXPECT_EQ(error_of(s.query(c.batch)).substr(0, 9), c.error) << c.batch;
    zvp::stop(f, pid);
}

// A routine named at run time is checked for the caller's EXECUTE right
// before anything of the call is made: without the right even arguments
// that do not fit are refused for the right, and the routine never runs.
TEST(PlDynSql, RoutineNamedAtRunTimeNeedsTheRight) {
    Folder f;
    pid_t pid = start_listening(f);
    Session admin(f.port);
    ASSERT_TRUE(admin.in()) << admin.answer;
    Session guest(f.port, "GUEST", "ZOVUGUESTS");
    ASSERT_TRUE(guest.in()) << guest.answer;
    for (const char* q : {"CREATE TABLE marks(n INTEGER)",
                          "CREATE PROCEDURE mark(n INTEGER) IS BEGIN "
                          "EXECUTE IMMEDIATE 'INSERT INTO admin.marks VALUES (?)' USING n; END;"})
        ASSERT_EQ(error_of(admin.query(q)), "") << q;
    ASSERT_EQ(error_of(guest.query("SET PROCEDURE_LANGUAGE TO 'TSQL'")), "");
    const auto call = [&](const std::string& name, const std::string& args) {
        const std::string batch =
            "DECLARE @rc INT\nDECLARE @s VARCHAR(40)\nSET @s = '" + name + "'\nEXEC @rc = @s " + args;
        return error_of(guest.query(batch)).substr(0, 9);
    };
    const auto marks = [&] { return admin.query("SELECT n FROM marks").rows.size(); };
    EXPECT_EQ(call("admin.mark", "5"), "E:[E18012");
    EXPECT_EQ(call("admin.mark", "'abc'"), "E:[E18012");
    EXPECT_EQ(call("admin.mark", "5, 6"), "E:[E18012");
    EXPECT_EQ(marks(), 0u);
    ASSERT_EQ(error_of(admin.query("GRANT EXECUTE ON admin.mark TO GUEST")), "");
    // The routine runs with its definer's rights, its dynamic INSERT too.
    EXPECT_EQ(call("admin.mark", "5"), "");
    EXPECT_EQ(marks(), 1u);
    EXPECT_EQ(call("admin.mark", "5, 6"), "E:[E10019");
    EXPECT_EQ(call("admin.mark", "'abc'"), "E:[E17003");
    EXPECT_EQ(call("admin.nosuch", "5"), "E:[E21006");
    EXPECT_EQ(marks(), 1u);
    zvp::stop(f, pid);
}

}  // namespace
