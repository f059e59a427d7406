// Packages over TCP: variables kept per session across calls and apart
// between sessions, initialised once per session and again after a
// recompile or a new body; public and private members and overloads;
// package variables from blocks and stand-alone routines; DROP PACKAGE
// BODY keeping the header; invalidation when a table the package
// uses goes; restarts (the packages compile again from their texts);
// public variables read by queries.
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

// Header shared by the statements of the first test, and its starting values feed the expected
// numbers there: n starts at 10, incr is 5 and inits is 0. The three calc overloads differ by
// parameter count, (INTEGER) against (INTEGER, INTEGER), or by type, (INTEGER) against (VARCHAR).
// Changing a value here means reworking the sums below.
const char* const PK_SPEC =
    "CREATE PACKAGE counter IS n INTEGER := 10; incr CONSTANT INTEGER := 5; inits INTEGER := 0; "
    "FUNCTION bump RETURN INTEGER; FUNCTION calc(x INTEGER) RETURN INTEGER; "
    "FUNCTION calc(x INTEGER, y INTEGER) RETURN INTEGER; FUNCTION calc(x VARCHAR) RETURN INTEGER; "
    "PROCEDURE setn(v IN INTEGER); END;";
// calls and twice are missing from the header, which makes them private to the body. The
// two-argument calc adds calls to its result, so a private counter can be seen from outside. The
// closing BEGIN block is the package's initialisation; it adds to inits so that a second run in
// one session would show as 2.
const char* const PK_BODY =
    "CREATE PACKAGE BODY counter IS calls INTEGER := 0; "
    "FUNCTION twice(x INTEGER) RETURN INTEGER IS BEGIN RETURN x * 2; END; "
    "FUNCTION bump RETURN INTEGER IS BEGIN n := n + 1; calls := calls + 1; RETURN n; END; "
    "FUNCTION calc(x VARCHAR) RETURN INTEGER IS BEGIN RETURN 1000; END; "
    "FUNCTION calc(x INTEGER) RETURN INTEGER IS BEGIN RETURN x + incr; END; "
    "FUNCTION calc(x INTEGER, y INTEGER) RETURN INTEGER IS BEGIN RETURN twice(x) + y + calls; END; "
    "PROCEDURE setn(v IN INTEGER) IS BEGIN n := v; END; "
    "BEGIN inits := inits + 1; END;";

// One long sequence in which the expected values build on the calls before them, so inserting or
// moving a bump shifts the later numbers. Sessions s and t stay open side by side throughout,
// which is what lets the test compare their copies of n.
TEST(Package, StatePerSessionMembersAndOverloads) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    Session t(f.port);
    ASSERT_TRUE(t.in()) << t.answer;
    // Each pair is a statement and the error code it must give, with an empty code for success. A
    // body is refused before its header exists (8006), and the header and body are refused a
    // second time (9016, 9029). The two functions in twice_fn differ only in a parameter name,
    // which does not make them separate overloads.
    zvpl::run_sql(s, {{"CREATE PACKAGE BODY counter IS FUNCTION f RETURN INTEGER IS BEGIN RETURN 1; END; END;", "8006"},
                      {PK_SPEC, ""},
                      {PK_SPEC, "9016"},
                      {"CREATE PACKAGE twice_var IS a INTEGER; a INTEGER; END;", "8005"},
                      {"CREATE PACKAGE twice_fn IS FUNCTION f(x INTEGER) RETURN INTEGER; "
                       "FUNCTION f(y INTEGER) RETURN INTEGER; END;", "10017"},
                      {"CREATE PACKAGE bad_type IS a nosuch_type; END;", "17002"},
                      {PK_BODY, ""},
                      {PK_BODY, "9029"},
                      {"CREATE FUNCTION peek RETURN INTEGER IS BEGIN RETURN counter.n; END;", ""}});
    // Each session has its own variables, kept from call to call.
    EXPECT_EQ(zvpl::one_int(s, "SELECT counter.bump()"), "11");
    // n goes 10, 11, 12 in this session, and calls reaches 2, which the two-argument calc relies
    // on below.
    EXPECT_EQ(zvpl::one_int(s, "SELECT counter.bump()"), "12");
    // t starts from its own n of 10, untouched by the two calls in s.
    EXPECT_EQ(zvpl::one_int(t, "SELECT counter.bump()"), "11");
    // peek is a stand-alone function, yet it reads the copy belonging to the session that calls
    // it.
    EXPECT_EQ(zvpl::one_int(s, "SELECT peek()"), "12");
    EXPECT_EQ(zvpl::one_int(t, "SELECT peek()"), "11");
    // Overloads by parameter count and by type; a private member is the
    // package's own.
    EXPECT_EQ(zvpl::one_int(s, "SELECT counter.calc(1)"), "6");
    // 3 * 2 + 4 + 2 = 12, where the last 2 is calls after this session's two bumps; the bump in t
    // is not counted.
    EXPECT_EQ(zvpl::one_int(s, "SELECT counter.calc(3, 4)"), "12");
    // Private members are refused with 16007 when a query names them and with 19212 when a routine
    // using them is created. The closing block finds n at 12 and leaves 12 * 10 + 5 = 125.
    zvpl::run_sql(s, {{"SELECT counter.twice(1)", "16007"},
                      {"CREATE FUNCTION uses_private RETURN INTEGER IS BEGIN RETURN counter.twice(1); END;", "19212"},
                      {"CREATE FUNCTION reads_private RETURN INTEGER IS BEGIN RETURN counter.calls; END;", "19212"},
                      {"CREATE FUNCTION writes_const RETURN INTEGER IS BEGIN counter.incr := 1; RETURN 0; END;", "19212"},
                      // Blocks read and write the variables; EXECUTE runs a member.
                      {"BEGIN counter.n := counter.n * 10 + counter.incr; END;", ""}});
    // 125 from the block plus 1, so the block and the package's own function work on the same
    // variable.
    EXPECT_EQ(zvpl::one_int(s, "SELECT counter.bump()"), "126");
    // The same procedure is called by position and then by parameter name. The second call wins,
    // leaving n at 50 for the next bump.
    zvpl::run_sql(s, {{"EXECUTE counter.setn(40)", ""}, {"EXECUTE counter.setn(v => 50)", ""}});
    EXPECT_EQ(zvpl::one_int(s, "SELECT counter.bump()"), "51");
    // The initialisation ran once in each session.
    zvpl::run_sql(s, {{"CREATE FUNCTION inits RETURN INTEGER IS BEGIN RETURN counter.inits; END;", ""}});
    // The function inits has the same name as the variable it reads. The variable starts at 0 and
    // the body's block adds 1, so 1 means a single run despite the many calls so far.
    EXPECT_EQ(zvpl::one_int(s, "SELECT inits()"), "1");
    EXPECT_EQ(zvpl::one_int(t, "SELECT inits()"), "1");
    // A recompile starts every session's variables afresh.
    zvpl::run_sql(t, {{"ALTER PACKAGE counter COMPILE", ""}, {"ALTER PACKAGE counter RECOMPILE", ""}});
    // The recompile was issued from t, but s loses its n of 51 as well and counts from 10 again.
    EXPECT_EQ(zvpl::one_int(s, "SELECT counter.bump()"), "11");
    EXPECT_EQ(zvpl::one_int(t, "SELECT counter.bump()"), "11");
    EXPECT_EQ(zvpl::one_int(t, "SELECT peek()"), "11");
    // Without its body the header stays: its variables are there,
    // its members not usable.
    zvpl::run_sql(s, {{"DROP PACKAGE BODY counter", ""}});
    // one_int gives a failed query back as E followed by its code, so errors can be compared like
    // values.
    EXPECT_EQ(zvpl::one_int(s, "SELECT counter.bump()"), "E8012");
    // n was 11 in both sessions before the drop; reading 10 shows that losing the body also resets
    // the variables.
    EXPECT_EQ(zvpl::one_int(s, "SELECT peek()"), "10");
    EXPECT_EQ(zvpl::one_int(t, "SELECT peek()"), "10");
    // A body that does not compile is kept only with FORCE.
    zvpl::run_sql(s,
                  {{"CREATE PACKAGE BODY counter IS FUNCTION bump RETURN INTEGER IS BEGIN RETURN nosuch; END; END;", "8007"}});
    // The body holds one function that cannot compile and one that can. The result is kept because
    // it is examined twice below.
    const zvw::Result forced =
        s.query("CREATE FORCE PACKAGE BODY counter IS FUNCTION bump RETURN INTEGER IS BEGIN RETURN nosuch; END; "
                "FUNCTION calc(x INTEGER) RETURN INTEGER IS BEGIN RETURN x; END; END;");
    // The statement itself succeeds, while the same result read with the second argument set still
    // yields the compile error 8007.
    EXPECT_EQ(zvpl::err_code(forced), "") << ::testing::PrintToString(forced.messages);
    EXPECT_EQ(zvpl::err_code(forced, true), "8007") << ::testing::PrintToString(forced.messages);
    EXPECT_EQ(zvpl::one_int(s, "SELECT counter.bump()"), "E8012");
    // The good function of a partly broken body is usable. It returns x unchanged, so 7 also
    // proves the new body is in use; the earlier one would have given 7 + 5 = 12.
    EXPECT_EQ(zvpl::one_int(s, "SELECT counter.calc(7)"), "7");
    // Its users compile again on their next use, and depend on it again.
    EXPECT_EQ(zvpl::one_int(s, "SELECT peek()"), "10");
    // The plain drop is refused because stand-alone functions such as peek still use the package.
    // CASCADE removes it anyway, after which peek fails with 8014 and further drops find nothing
    // (8002).
    zvpl::run_sql(s, {{"DROP PACKAGE counter", "8001"},
                      {"DROP PACKAGE counter CASCADE", ""},
                      {"SELECT peek()", "8014"},
                      {"DROP PACKAGE counter", "8002"},
                      {"DROP PACKAGE BODY counter", "8002"}});
    zvp::stop(f, pid);
}

// Each inner block covers one run of the server, so its session is closed before the restart that
// follows.
TEST(Package, InvalidatedByItsTableAndSurvivesRestarts) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        // Typing v as t.a%TYPE is what ties the package to the table; nothing else in it mentions
        // t.
        zvpl::run_sql(s, {{"CREATE TABLE t (a INTEGER)", ""},
                          {"CREATE PACKAGE tp IS v t.a%TYPE := 7; FUNCTION val RETURN INTEGER; END;", ""},
                          {"CREATE PACKAGE BODY tp IS FUNCTION val RETURN INTEGER IS BEGIN v := v + 1; RETURN v; END; END;",
                           ""}});
        EXPECT_EQ(zvpl::one_int(s, "SELECT tp.val()"), "8");
        zvpl::run_sql(s, {{"DROP TABLE t CASCADE", ""}});
        EXPECT_EQ(zvpl::one_int(s, "SELECT tp.val()"), "E8015");
        // Compiling fails while the table is missing. Once the table is back no further ALTER is
        // issued: the next call compiles the package itself and starts v from 7 again, giving 8.
        zvpl::run_sql(s, {{"ALTER PACKAGE tp COMPILE", "8015"}, {"CREATE TABLE t (a INTEGER)", ""}});
        EXPECT_EQ(zvpl::one_int(s, "SELECT tp.val()"), "8");
        EXPECT_EQ(zvpl::one_int(s, "SELECT tp.val()"), "9");
    }
    // The restarted server has a new process id, which the next restart or the final stop needs.
    pid = zvpl::restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        // The 9 reached before the restart is gone: variables live with the session, and only the
        // package's texts outlast the server.
        EXPECT_EQ(zvpl::one_int(s, "SELECT tp.val()"), "8");
        // The replacement also drops the %TYPE reference, so the package no longer uses t.
        zvpl::run_sql(s, {{"CREATE OR REPLACE PACKAGE tp IS v INTEGER := 1; FUNCTION val RETURN INTEGER; END;", ""}});
        EXPECT_EQ(zvpl::one_int(s, "SELECT tp.val()"), "E8012") << "a new header has no body yet";
    }
    pid = zvpl::restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        // This is a plain CREATE without OR REPLACE, so its success shows that the old body did
        // not come back with the restart. The new function returns v without adding to it, hence
        // 1.
        zvpl::run_sql(s, {{"CREATE PACKAGE BODY tp IS FUNCTION val RETURN INTEGER IS BEGIN RETURN v; END; END;", ""}});
        EXPECT_EQ(zvpl::one_int(s, "SELECT tp.val()"), "1");
    }
    zvp::stop(f, pid);
}

TEST(Package, PublicVariablesReadInQueries) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    Session t(f.port);
    ASSERT_TRUE(t.in()) << t.answer;
    // Rows 1 to 3 in pt and the private 7 added by pv.f are the inputs to the sums in the table
    // below.
    zvpl::run_sql(s, {{"CREATE TABLE pt (a INTEGER)", ""},
                      {"INSERT INTO pt VALUES (1), (2), (3)", ""},
                      {"CREATE PACKAGE pv IS base INTEGER := 100; tag CONSTANT VARCHAR(10) := 'x'; "
                       "FUNCTION f RETURN INTEGER; END;",
                       ""},
                      {"CREATE PACKAGE BODY pv IS secret INTEGER := 7; "
                       "FUNCTION f RETURN INTEGER IS BEGIN base := base + secret; RETURN base; END; END;",
                       ""},
                      // A REF CURSOR variable is no value of a query; a
                      // cursor is not kept in a package variable.
                      {"CREATE PACKAGE pc IS c SYS_REFCURSOR; n INTEGER := 5; FUNCTION open_it RETURN INTEGER; END;",
                       ""},
                      {"CREATE PACKAGE BODY pc IS FUNCTION open_it RETURN INTEGER IS l SYS_REFCURSOR; BEGIN "
                       "OPEN l FOR SELECT a FROM pt; c := l; RETURN 1; END; END;",
                       ""}});
    // The rows run in order and depend on it, since pv.f() raises base in s from 100 to 107.
    // Before it the sum is 101 + 102 + 103 = 306; after it the filter is a < 107 - 105, which only
    // the row with 1 meets. t still reads 100.
    const struct {
        Session* who;
        const char* sql;
        const char* value;
    } reads[] = {
        {&s, "SELECT pv.base", "100"},
        {&s, "SELECT CAST(SUM(a + pv.base) AS INTEGER) FROM pt", "306"},
        {&s, "SELECT pv.f()", "107"},
        // The session's own value, after its call changed it.
        {&s, "SELECT pv.base", "107"},
        {&s, "SELECT CAST(COUNT(*) AS INTEGER) FROM pt WHERE a < pv.base - 105", "1"},
        {&t, "SELECT pv.base", "100"},
        {&s, "SELECT pv.tag || pv.tag", "xx"},
        // The body's variables stay its own; a member keeps its name.
        {&s, "SELECT pv.secret", "E16007"},
        {&s, "SELECT pv.nosuch", "E16007"},
        {&s, "SELECT pc.n", "5"},
        {&s, "SELECT pc.c", "E16007"},
        {&s, "SELECT pc.open_it()", "E19067"},
        {&s, "SELECT CAST(pc.n * 2 AS INTEGER)", "10"},
    };
    for (const auto& r : reads) {
        // Queries naming tag return text and are read with one_value; the rest, errors included,
        // go through one_int.
        const bool text = std::string(r.sql).find("tag") != std::string::npos;
        EXPECT_EQ(text ? zvpl::one_value(*r.who, r.sql) : zvpl::one_int(*r.who, r.sql), r.value) << r.sql;
    }
    zvp::stop(f, pid);
}

TEST(Package, InstalledLargeObjectAndStatisticsPackages) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    Session guest(f.port, "GUEST", "ZOVUGUESTS");
    ASSERT_TRUE(guest.in()) << guest.answer;
    // rd and rdb turn the out parameter into something a query can show. When the read returns
    // false, rd gives 'null' if buf was set to NULL and 'kept' if it was left alone; rdb gives -1
    // for a NULL buffer and 0 otherwise.
    zvpl::run_sql(s, {{"CREATE TABLE lt (id INTEGER, b BLOB, c CLOB)", ""},
                      {"INSERT INTO lt VALUES (1, X'616263', 'hello')", ""},
                      {"CREATE FUNCTION rd(x CLOB, n INTEGER, o INTEGER) RETURN VARCHAR IS buf VARCHAR(100) := 'kept'; "
                       "BEGIN IF zv_lob.clob_read(x, n, o, buf) THEN RETURN buf; END IF; RETURN NVL(buf, 'null'); END;",
                       ""},
                      {"CREATE FUNCTION rdb(x BLOB, n INTEGER, o INTEGER) RETURN INTEGER IS buf BINARY; "
                       "BEGIN IF zv_lob.blob_read(x, n, o, buf) THEN RETURN 1; END IF; IF buf IS NULL THEN RETURN -1; END IF; RETURN 0; END;",
                       ""}});
    EXPECT_EQ(zvpl::one_int(s, "SELECT zv_lob.blob_getlength(b) FROM lt"), "3");
    EXPECT_EQ(zvpl::one_int(s, "SELECT zv_lob.clob_getlength(c) FROM lt"), "5");
    // Asking for 5 bytes of a 3-byte value still succeeds.
    EXPECT_EQ(zvpl::one_int(s, "SELECT rdb(b, 5, 1) FROM lt"), "1");
    EXPECT_EQ(zvpl::one_int(s, "SELECT rdb(b, 2, 0) FROM lt"), "1");
    // Offset 4 lies past the 3 bytes, so the read returns false and leaves the buffer NULL.
    EXPECT_EQ(zvpl::one_int(s, "SELECT rdb(b, 2, 4) FROM lt"), "-1");
    // The arguments are length, then offset counted from 1: "2, 2" on 'hello' gives "el", and "10,
    // 4" is cut at the end to "lo". An offset past the end or a length below 1 sets the buffer to
    // NULL, while a NULL argument leaves it untouched.
    const struct {
        const char* args;
        const char* value;
    } reads[] = {
        {"5, 1", "hello"}, {"2, 2", "el"},   {"10, 4", "lo"},     {"3, 9", "null"},
        {"0, 1", "null"},  {"-1, 1", "null"}, {"NULL, 1", "kept"}, {"2, NULL", "kept"},
    };
    for (const auto& r : reads)
        EXPECT_EQ(zvpl::one_value(s, std::string("SELECT rd(c, ") + r.args + ") FROM lt"), r.value) << r.args;
    // A built-in routine with no row does not compile, nor does one bound
    // by any code but the installed packages, which are the system's.
    zvpl::run_sql(s, {{"CREATE FUNCTION w(x BLOB) RETURN INTEGER AS LANGUAGE C NAME BLDIN_BLOB_WRITE", "19212"},
                      {"CREATE FUNCTION blen(x BLOB) RETURN INTEGER AS LANGUAGE C NAME bldin_blob_getlength", "19212"},
                      {"CREATE FUNCTION bbind(h VARCHAR) RETURN INTEGER AS LANGUAGE C NAME BLDIN_BIND", "19212"},
                      {"CREATE PACKAGE mine IS FUNCTION g(h VARCHAR, n INTEGER) RETURN INTEGER; END;", ""},
                      {"CREATE PACKAGE BODY mine IS FUNCTION g(h VARCHAR, n INTEGER) RETURN INTEGER "
                       "AS LANGUAGE C NAME BLDIN_GET; END;",
                       "8007"},
                      {"DROP PACKAGE zv_lob", "5191"},
                      {"DROP PACKAGE BODY zv_stats", "5191"}});
    // The refused DROP statements left the installed package working.
    EXPECT_EQ(zvpl::one_int(s, "SELECT zv_lob.blob_getlength(b) FROM lt"), "3");
    // Statistics: set in the cached table and in its SYS_COLUMNS row, by
    // whom may alter the table only.
    const std::string stat = "SELECT REPET_RATE FROM SYS_COLUMNS WHERE COL_NAME = 'ID' AND TABLE_ID = "
                             "(SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'LT')";
    EXPECT_EQ(zvpl::one_value(s, "SELECT zv_stats.set_stat_info('lt', 'ID', '100', '1', 0.5, 3)"), "T");
    EXPECT_EQ(zvpl::one_value(s, "SELECT MAX_VAL FROM SYS_COLUMNS WHERE COL_NAME = 'ID' AND TABLE_ID = "
                                 "(SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'LT')"),
              "100");
    // Kept as printed and only compared for a difference later, so the test does not depend on how
    // the rate is formatted.
    const std::string half = zvpl::one_value(s, stat);
    // NULL arguments leave the stored values as they are, which the second look at MAX_VAL
    // confirms with the same 100. The column name is accepted in lower case too.
    EXPECT_EQ(zvpl::one_value(s, "SELECT zv_stats.set_stat_info('lt', 'id', NULL, NULL, 0.25, NULL)"), "T");
    EXPECT_NE(zvpl::one_value(s, stat), half) << "only the repeat rate changed";
    EXPECT_EQ(zvpl::one_value(s, "SELECT MAX_VAL FROM SYS_COLUMNS WHERE COL_NAME = 'ID' AND TABLE_ID = "
                                 "(SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'LT')"),
              "100");
    // An unknown table or column, a NULL table name, or nothing to set gives F rather than an
    // error.
    const struct {
        const char* call;
        const char* value;
    } stats[] = {
        {"'nosuch', 'id', '1', '0', 1, 1", "F"},
        {"'lt', 'nosuch', '1', '0', 1, 1", "F"},
        {"NULL, 'id', '1', '0', 1, 1", "F"},
        {"'lt', 'id', NULL, NULL, NULL, NULL", "F"},
    };
    for (const auto& c : stats)
        EXPECT_EQ(zvpl::one_value(s, std::string("SELECT zv_stats.set_stat_info(") + c.call + ")"), c.value)
            << c.call;
    // With EXECUTE granted, guest can reach the function, so the error that follows comes from its
    // missing right on the table and not on the package.
    zvpl::run_sql(s, {{"GRANT EXECUTE ON zv_stats TO GUEST", ""}});
    EXPECT_EQ(zvpl::one_value(guest, "SELECT zv_stats.set_stat_info('admin.lt', 'id', '9', '1', 1, 1)"), "E18012");
    zvp::stop(f, pid);
}

}  // namespace
