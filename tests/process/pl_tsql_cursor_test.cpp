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

}  // namespace
