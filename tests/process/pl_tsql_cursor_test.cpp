// The TSQL forms of cursors in stored code, over TCP: DECLARE name CURSOR
// FOR a query, OPEN, FETCH name INTO variables, @@FETCH_STATUS and
// @@ROWCOUNT, CLOSE; and INSERT INTO a table EXEC of a routine or a text.
#include <string>
#include <vector>

#include "pl_wire_cases.h"

using zvp::Folder;
using zvp::start_listening;
using zvpl::err_code;
using zvw::Session;

namespace {

// The whole reply as text, for a failure's message.
std::string tc_messages(const zvw::Result& r) { return ::testing::PrintToString(r.messages); }

TEST(PlTsqlCursor, DeclareOpenFetchClose) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    for (const char* q : {"CREATE TABLE tc(a INTEGER, b VARCHAR(20))", "INSERT INTO tc VALUES (1, 'one')",
                          "INSERT INTO tc VALUES (2, 'two')", "INSERT INTO tc VALUES (3, 'three')",
                          "SET PROCEDURE_LANGUAGE TO 'TSQL'"})
        ASSERT_EQ(err_code(s.query(q)), "") << q;
    const char* body =
        "CREATE PROCEDURE walk @lo INT, @r1 VARCHAR(100) OUTPUT, @r2 VARCHAR(100) OUTPUT AS\n"
        "BEGIN\n"
        "  DECLARE @a INT\n"
        "  DECLARE @b VARCHAR(20)\n"
        "  SET @r1 = CAST(@@FETCH_STATUS AS VARCHAR(10))\n"
        "  DECLARE c CURSOR FOR SELECT a, b FROM tc WHERE a >= @lo ORDER BY a\n"
        "  OPEN c\n"
        "  FETCH c INTO @a, @b\n"
        "  WHILE @@FETCH_STATUS = 0\n"
        "  BEGIN\n"
        "    SET @r1 = @r1 + ' ' + @b + CAST(@@ROWCOUNT AS VARCHAR(10))\n"
        "    FETCH c INTO @a, @b\n"
        "  END\n"
        "  SET @r2 = CAST(@@FETCH_STATUS AS VARCHAR(10))\n"
        "  CLOSE c\n"
        "  SET @r2 = @r2 + ' ' + CAST(@@FETCH_STATUS AS VARCHAR(10))\n"
        "END";
    const zvw::Result made = s.query(body);
    ASSERT_EQ(err_code(made), "") << tc_messages(made);
    ASSERT_EQ(err_code(s.query("SET PROCEDURE_LANGUAGE TO 'PL/SQL'")), "");
    const zvw::Result r = s.query("BEGIN walk(2, :1, :2); END;", {zvw::Param{30, "", "", 2}, zvw::Param{30, "", "", 2}});
    ASSERT_EQ(err_code(r), "") << tc_messages(r);
    ASSERT_EQ(r.outs.size(), 2u);
    EXPECT_EQ(r.outs[0].value, "-1 two1 three2");
    EXPECT_EQ(r.outs[1].value, "-2 -1");
    zvp::stop(f, pid);
}

// INSERT INTO t EXEC: the rows every query of the routine or text returns
// go into t (none to the client), in the routine's column order or the
// listed columns, and @@ROWCOUNT counts them; a row that does not fit the
// target fails the statement and inserts nothing.
TEST(PlTsqlCursor, InsertExecFillsTheTable) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    for (const char* q :
         {"CREATE TABLE ie_src(a INTEGER, b VARCHAR(20))", "INSERT INTO ie_src VALUES (1, 'one')",
          "INSERT INTO ie_src VALUES (2, 'two')", "INSERT INTO ie_src VALUES (3, 'three')",
          "CREATE TABLE ie_dst(a INTEGER, b VARCHAR(20))", "CREATE TABLE \"ie_Low\"(x INTEGER)",
          "SET PROCEDURE_LANGUAGE TO 'TSQL'",
          "CREATE PROCEDURE ie_rows @lo INT AS\nBEGIN\n"
          "  SELECT a, b FROM ie_src WHERE a >= @lo\n"
          "  SELECT a + 10, b FROM ie_src WHERE a = @lo\n"
          "END",
          "CREATE PROCEDURE ie_fill @lo INT, @n1 INT OUTPUT, @n2 INT OUTPUT AS\nBEGIN\n"
          "  INSERT INTO ie_dst EXEC ie_rows @lo\n"
          "  SET @n1 = @@ROWCOUNT\n"
          "  INSERT INTO ie_dst (b, a) EXEC ('SELECT b, a * 100 FROM ie_src WHERE a = ' + CAST(@lo AS VARCHAR(10)))\n"
          "  SET @n2 = @@ROWCOUNT\n"
          "  INSERT INTO [ie_Low] EXEC ('SELECT a FROM ie_src WHERE a < ?') @lo\n"
          "END",
          "CREATE PROCEDURE ie_bad AS\nBEGIN\n"
          "  INSERT INTO [ie_Low] EXEC ie_rows 1\n"
          "END",
          "SET PROCEDURE_LANGUAGE TO 'PL/SQL'"}) {
        const zvw::Result r = s.query(q);
        ASSERT_EQ(err_code(r), "") << q << ": " << tc_messages(r);
    }
    const zvw::Result r = s.query("BEGIN ie_fill(2, :1, :2); END;", zvpl::int_outs(2));
    ASSERT_EQ(err_code(r), "") << tc_messages(r);
    EXPECT_TRUE(r.rows.empty()) << tc_messages(r);
    EXPECT_EQ(zvpl::out_ints(r), (std::vector<std::string>{"3", "1"}));
    const zvw::Result got = s.query("SELECT CAST(a AS VARCHAR(10)) || ':' || b FROM ie_dst ORDER BY a");
    std::vector<std::string> rows;
    for (const std::vector<std::string>& row : got.rows) rows.push_back(row.empty() ? "" : row[0]);
    EXPECT_EQ(rows, (std::vector<std::string>{"2:two", "3:three", "12:two", "200:two"})) << tc_messages(got);
    EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(SUM(x) AS INTEGER) FROM \"ie_Low\""), "1");
    // Two columns into a table of one: refused, nothing inserted.
    EXPECT_NE(err_code(s.query("BEGIN ie_bad(); END;")), "");
    EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(COUNT(*) AS INTEGER) FROM \"ie_Low\""), "1");
    // Sent by the client itself: the rows go into the table, not back.
    for (const char* q : {"SET PROCEDURE_LANGUAGE TO 'TSQL'", "INSERT INTO [ie_Low] EXEC ('SELECT 40')",
                          "INSERT INTO ie_dst EXEC ie_rows 3", "SET PROCEDURE_LANGUAGE TO 'PL/SQL'"}) {
        const zvw::Result t = s.query(q);
        EXPECT_EQ(err_code(t), "") << q << ": " << tc_messages(t);
        EXPECT_TRUE(t.rows.empty()) << q;
    }
    EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(SUM(x) AS INTEGER) FROM \"ie_Low\""), "41");
    EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(COUNT(*) AS INTEGER) FROM ie_dst WHERE b = 'three'"), "3");
    zvp::stop(f, pid);
}

// INSERT ... EXEC keeps the first rows in memory and the rest in a
// temporary file, charged to the session's temporary space: with
// max_session_temp_space at 16 MB some 6 MB of rows go through whole, in
// order and with their NULLs, across result sets of other column types,
// while some 21 MB are refused (3128) with nothing inserted, where the
// server's memory took them all before.
TEST(PlTsqlCursor, InsertExecSpillsToTheSessionsTemporarySpace) {
    Folder f;
    pid_t pid = start_listening(f, "max_session_temp_space = 16;\r\n");
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    const std::string pad(150, 'x');
    std::vector<std::string> setup = {
        "CREATE TABLE ie_big(a INTEGER, b VARCHAR(200), c INTEGER)",
        "CREATE TABLE ie_copy(a INTEGER, b VARCHAR(200), c INTEGER)", "CREATE TABLE ie_d(i INTEGER)"};
    for (int i = 0; i < 16; ++i) setup.push_back("INSERT INTO ie_d VALUES (" + std::to_string(i) + ")");
    // 2^17 rows of some 160 bytes, numbered from 1, 4096 a transaction; c
    // is NULL in the first.
    for (int k = 0; k < 32; ++k) {
        const std::string num = std::to_string(1 + 4096 * k) + " + d1.i + 16 * d2.i + 256 * d3.i";
        setup.push_back("INSERT INTO ie_big SELECT " + num + ", '" + pad + "', NULLIF(" + num +
                        ", 1) FROM ie_d d1, ie_d d2, ie_d d3");
    }
    for (const char* q :
         {"SET PROCEDURE_LANGUAGE TO 'TSQL'",
          "CREATE PROCEDURE ie_part AS\nBEGIN\n"
          "  SELECT a, b, c FROM ie_big WHERE a <= 40000\n"
          "  SELECT CAST(a AS BIGINT) + 1000000, b, c FROM ie_big WHERE a <= 3\n"
          "  SELECT a + 2000000, b, c FROM ie_big WHERE a <= 2\n"
          "END",
          "CREATE PROCEDURE ie_all AS\nBEGIN\n  SELECT a, b, c FROM ie_big\nEND",
          "CREATE PROCEDURE ie_fill_part AS\nBEGIN\n  INSERT INTO ie_copy EXEC ie_part\nEND",
          "CREATE PROCEDURE ie_fill_all AS\nBEGIN\n  INSERT INTO ie_copy EXEC ie_all\nEND",
          "SET PROCEDURE_LANGUAGE TO 'PL/SQL'"})
        setup.push_back(q);
    for (const std::string& q : setup) {
        const zvw::Result r = s.query(q);
        ASSERT_EQ(err_code(r), "") << q << ": " << tc_messages(r);
    }
    ASSERT_EQ(zvpl::one_int(s, "SELECT CAST(COUNT(*) AS INTEGER) FROM ie_big"), "131072");
    const zvw::Result r = s.query("BEGIN ie_fill_part(); END;");
    ASSERT_EQ(err_code(r), "") << tc_messages(r);
    // Every row once, as it was: the sums of both tables' rows agree.
    const char* const sums =
        "SELECT CAST(COUNT(*) AS INTEGER), CAST(SUM(a) AS BIGINT), CAST(COUNT(c) AS INTEGER), "
        "CAST(SUM(c) AS BIGINT), CAST(SUM(LENGTH(b)) AS BIGINT) FROM ";
    const zvw::Result want = s.query(std::string(sums) +
                                     "(SELECT a, b, c FROM ie_big WHERE a <= 40000 UNION ALL "
                                     "SELECT a + 1000000, b, c FROM ie_big WHERE a <= 3 UNION ALL "
                                     "SELECT a + 2000000, b, c FROM ie_big WHERE a <= 2) w");
    const zvw::Result got = s.query(std::string(sums) + "ie_copy");
    ASSERT_EQ(err_code(want), "") << tc_messages(want);
    EXPECT_EQ(got.rows, want.rows) << tc_messages(got);
    EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(COUNT(*) AS INTEGER) FROM ie_copy"), "40005");
    // Row 1, whose c is NULL, comes in each of the three result sets.
    EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(COUNT(*) AS INTEGER) FROM ie_copy WHERE c IS NULL"), "3");
    // Past the session's temporary space: refused, the table as it was.
    EXPECT_EQ(err_code(s.query("BEGIN ie_fill_all(); END;")), "3128");
    EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(COUNT(*) AS INTEGER) FROM ie_copy"), "40005");
    zvp::stop(f, pid);
}

}  // namespace
