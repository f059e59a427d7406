// zvsql: its arguments (and where the password comes from), the splitting
// of scripts into requests, and the printed table and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvsql/zvsql.h"

using namespace zv::client;

namespace {

// Calls zvsql's argument parser, script splitter and result printer directly, with no server or
// child process. The parse helper adds the program name and hands over the environment's password
// as a plain argument, so no test has to change the real environment. The splitter is checked on
// whole scripts, the printer on results filled in by hand, with its output and error texts
// compared separately.
bool parse(std::vector<const char*> argv, const char* env, ZvsqlArgs* out, std::string* err) {
    argv.insert(argv.begin(), "zvsql");
    return zvsql_parse_args(static_cast<int>(argv.size()), argv.data(), env, out, err);
}

TEST(ZvsqlTest, Arguments) {
    ZvsqlArgs a;
    std::string err;
    ASSERT_TRUE(parse({"-h", "db1", "-P", "6000", "-u", "bob", "-D", "SALES", "-c", "SELECT 1"}, nullptr, &a, &err)) << err;
    EXPECT_EQ(a.cfg.host, "db1");
    EXPECT_EQ(a.cfg.port, 6000);
    EXPECT_EQ(a.cfg.user, "bob");
    EXPECT_EQ(a.cfg.database, "SALES");
    EXPECT_TRUE(a.has_command);
    EXPECT_EQ(a.command, "SELECT 1");
    EXPECT_TRUE(a.prompt);  // no password anywhere: ask
    EXPECT_FALSE(a.cfg.cipher);

    ASSERT_TRUE(parse({"-P6001", "-uann", "script.sql", "--cipher"}, "fromenv", &a, &err)) << err;
    EXPECT_EQ(a.cfg.port, 6001);
    EXPECT_EQ(a.cfg.user, "ann");
    EXPECT_EQ(a.file, "script.sql");
    EXPECT_TRUE(a.cfg.cipher);
    EXPECT_EQ(a.cfg.password, "fromenv");
    EXPECT_FALSE(a.prompt);
    EXPECT_EQ(a.cfg.host, "127.0.0.1");

    // -pVALUE wins over the environment; -p alone asks even when it is set.
    ASSERT_TRUE(parse({"-psecret"}, "fromenv", &a, &err));
    EXPECT_EQ(a.cfg.password, "secret");
    EXPECT_FALSE(a.prompt);
    ASSERT_TRUE(parse({"-p"}, "fromenv", &a, &err));
    EXPECT_TRUE(a.prompt);
    EXPECT_EQ(a.cfg.user, "ADMIN");

    // The messages are compared whole. \"80x\" shows that the entire value has to be a number, not
    // just its start.
    struct Bad {
        std::vector<const char*> argv;
        const char* why;
    } bad[] = {
        {{"-P", "0"}, "-P needs a port number from 1 to 65535, not \"0\""},
        {{"-P", "80x"}, "-P needs a port number from 1 to 65535, not \"80x\""},
        {{"-h"}, "-h needs a value"},
        {{"-x"}, "unknown option -x"},
        {{"a.sql", "b.sql"}, "only one script file may be given"},
        {{"-c", "SELECT 1", "a.sql"}, "give either -c or a script file, not both"},
    };
    for (auto& b : bad) {
        EXPECT_FALSE(parse(b.argv, nullptr, &a, &err)) << b.why;
        EXPECT_EQ(err, b.why);
    }
}

TEST(ZvsqlTest, SplitsScriptsIntoStatements) {
    // Semicolons inside quotes and comments do not split, a comment stays with the statement after
    // it, and empty pieces are dropped. A plain statement loses its semicolon; a routine or block
    // keeps its last one, since the slash line ends it. That line is itself left out, while the
    // slash in 5 / 1 is just a division.
    struct Case {
        const char* script;
        std::vector<std::string> want;
    } cases[] = {
        {"CREATE TABLE t(a INT); INSERT INTO t VALUES (1);\nSELECT a FROM t",
         {"CREATE TABLE t(a INT)", "INSERT INTO t VALUES (1)", "SELECT a FROM t"}},
        {"SELECT 'a;b', \"c;d\" FROM t; -- note; here\nSELECT 2 /* x; y */;", {"SELECT 'a;b', \"c;d\" FROM t", "-- note; here\nSELECT 2 /* x; y */"}},
        {";;  ;\n", {}},
        {"create or replace procedure p() as begin x := 1; y := 2; end;\n/\nSELECT 3;",
         {"create or replace procedure p() as begin x := 1; y := 2; end;", "SELECT 3"}},
        {"SELECT 4\n/\nSELECT 5 / 1", {"SELECT 4", "SELECT 5 / 1"}},
        // Anonymous blocks end with a slash line as routines do; a
        // transaction's BEGIN is a statement of its own.
        {"DECLARE n INT; BEGIN n := 1; END;\n/\nbegin null; end;\n/\nBEGIN; SELECT 6; BEGIN WORK; COMMIT;",
         {"DECLARE n INT; BEGIN n := 1; END;", "begin null; end;", "BEGIN", "SELECT 6", "BEGIN WORK", "COMMIT"}},
        // A type body holds routines; a type's declaration ends at its
        // semicolon.
        {"CREATE TYPE t AS OBJECT (n INT);\nCREATE OR REPLACE TYPE BODY t AS MEMBER FUNCTION f RETURN INT IS "
         "BEGIN RETURN n; END; END;\n/\nSELECT 7;",
         {"CREATE TYPE t AS OBJECT (n INT)",
          "CREATE OR REPLACE TYPE BODY t AS MEMBER FUNCTION f RETURN INT IS BEGIN RETURN n; END; END;", "SELECT 7"}},
    };
    for (auto& c : cases) EXPECT_EQ(zvsql_split(c.script), c.want) << c.script;
}

TEST(ZvsqlTest, PrintsAnAlignedTableAndCounts) {
    ZcResult r;
    r.has_result_set = true;
    r.columns = {ZcColumn{"T.ID", 5, -1, 1}, ZcColumn{"T.NAME%WHO", 30, 20, 1}};
    // A null pointer leaves the value as constructed, which prints as NULL.
    auto v = [](const char* s) {
        ZcValue x;
        if (s) {
            x.is_null = false;
            x.bytes = s;
        }
        return x;
    };
    r.rows = {{v("7"), v("ann")}, {v("1234"), v(nullptr)}};
    std::string out, err;
    zvsql_print(r, true, &out, &err);
    // Both columns are 4 wide, from 1234 and from NULL. The number is set right and the text left;
    // the rule is 4 + 2 dashes, then 1 + 4, as the last column has no blank added after its width.
    EXPECT_EQ(out,
              "   ID | WHO \n"
              "------+-----\n"
              "    7 | ann \n"
              " 1234 | NULL\n"
              "(2 rows)\n");
    EXPECT_EQ(err, "");

    // A failed result still reports its row count on the output side; its warnings come before the
    // error on the other. err was just found empty, so only out needs clearing.
    ZcResult e;
    e.ok = false;
    e.error = "[E2150] no such table";
    e.updated = 1;
    e.warnings = {"[E99] note"};
    out.clear();
    zvsql_print(e, true, &out, &err);
    EXPECT_EQ(out, "1 row affected\n");
    EXPECT_EQ(err, "[E99] note\n[E2150] no such table\n");
}

}  // namespace
