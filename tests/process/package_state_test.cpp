// Package variables of record and collection types over TCP: made empty
// (or with their fields' defaults) for each session, read and written by
// the package's members and by other units as package.v.field and
// package.v(i), kept from call to call and apart between sessions, started
// afresh by a recompile, reached by another user only with EXECUTE on the
// package. Cursors declared in a package: opened, fetched and closed by
// other units as package.cursor, open from call to call within the
// session's transaction, their queries meaning what they mean in the
// package, their rows as package.cursor%ROWTYPE. A REF CURSOR package
// variable keeps the cursor a function opened on its own plan working
// after that function was replaced.
#include <cstdio>
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

const char* const BAG_SPEC =
    "CREATE PACKAGE bag IS TYPE pt IS RECORD (x INTEGER, y INTEGER := 7); TYPE pts IS TABLE OF pt; "
    "TYPE names IS TABLE OF VARCHAR(20) INDEX BY VARCHAR(10); TYPE nums IS VARRAY(3) OF INTEGER; "
    "last pt; all_pts pts; tags names; few nums := nums(1, 2); "
    "PROCEDURE add(x INTEGER, y INTEGER); FUNCTION total RETURN INTEGER; END;";
const char* const BAG_BODY =
    "CREATE PACKAGE BODY bag IS hidden pts; "
    "PROCEDURE add(x INTEGER, y INTEGER) IS BEGIN last.x := x; last.y := y; all_pts.EXTEND; "
    "all_pts(all_pts.COUNT) := last; hidden := all_pts; tags('k' || x) := 'v' || y; END; "
    "FUNCTION total RETURN INTEGER IS s INTEGER := 0; BEGIN "
    "FOR i IN 1..hidden.COUNT LOOP s := s + hidden(i).x * hidden(i).y; END LOOP; RETURN s; END; END;";

TEST(PackageState, RecordAndCollectionVariablesPerSession) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    Session t(f.port);
    ASSERT_TRUE(t.in()) << t.answer;
    zvpl::run_sql(
        s, {{BAG_SPEC, ""},
            {BAG_BODY, ""},
            // Other units read fields, elements and methods, and write them.
            {"CREATE FUNCTION peek RETURN VARCHAR IS BEGIN RETURN bag.all_pts.COUNT || ':' || bag.last.x || ':' || "
             "bag.last.y || ':' || bag.few.COUNT || ':' || bag.few(2) || ':' || bag.tags.COUNT; END;",
             ""},
            {"CREATE PROCEDURE poke(i INTEGER, v INTEGER) IS BEGIN bag.all_pts(i).x := v; bag.few(3) := v; "
             "bag.tags('z') := 'outlives the call'; END;",
             ""},
            {"CREATE FUNCTION tag(k VARCHAR) RETURN VARCHAR IS BEGIN RETURN bag.tags(k); END;", ""},
            {"CREATE FUNCTION copy_sum RETURN INTEGER IS l bag.pts; q bag.pt; BEGIN l := bag.all_pts; "
             "q := bag.last; q.x := 1000; RETURN l.COUNT * 100 + q.x + bag.last.x; END;",
             ""},
            {"CREATE PROCEDURE replace_all IS l bag.pts := bag.pts(); q bag.pt; BEGIN q.x := 5; l.EXTEND; "
             "l(1) := q; bag.all_pts := l; bag.last := q; END;",
             ""},
            // A field the type lacks, a constant's member, a query's value.
            {"CREATE FUNCTION no_field RETURN INTEGER IS BEGIN RETURN bag.last.z; END;", "19212"},
            {"SELECT bag.last", "16007"}});
    // Fresh in each session: empty collections, a record with its default.
    EXPECT_EQ(zvpl::one_value(s, "SELECT peek()"), "0::7:2:2:0");
    zvpl::run_sql(s, {{"EXECUTE bag.add(3, 4)", ""}, {"EXECUTE bag.add(5, 6)", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT peek()"), "2:5:6:2:2:2");
    EXPECT_EQ(zvpl::one_int(s, "SELECT bag.total()"), "42");
    EXPECT_EQ(zvpl::one_value(t, "SELECT peek()"), "0::7:2:2:0");
    zvpl::run_sql(t, {{"EXECUTE bag.add(1, 1)", ""}});
    // Writes from another unit, kept after its call and its statement.
    zvpl::run_sql(s, {{"EXECUTE poke(1, 30)", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT tag('z')"), "outlives the call");
    EXPECT_EQ(zvpl::one_value(s, "SELECT tag('k5')"), "v6");
    EXPECT_EQ(zvpl::one_value(s, "SELECT peek()"), "2:5:6:3:2:3");
    // hidden was copied before the write: the package's copy is its own.
    EXPECT_EQ(zvpl::one_int(s, "SELECT bag.total()"), "42");
    EXPECT_EQ(zvpl::one_int(s, "SELECT copy_sum()"), "1205");
    zvpl::run_sql(s, {{"EXECUTE replace_all", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT peek()"), "1:5:7:3:2:3");
    EXPECT_EQ(zvpl::one_value(t, "SELECT peek()"), "1:1:1:2:2:1");
    EXPECT_EQ(zvpl::one_value(t, "SELECT tag('z')"), "E19009");
    // A recompile starts every session afresh.
    zvpl::run_sql(t, {{"ALTER PACKAGE bag COMPILE", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT peek()"), "0::7:2:2:0");
    EXPECT_EQ(zvpl::one_value(t, "SELECT peek()"), "0::7:2:2:0");
    // A session whose first use of a package is a store keeps what it
    // stored: the initialisation runs above the value on the stack.
    zvpl::run_sql(s, {{"CREATE PACKAGE firsts IS a INTEGER := 2; b VARCHAR(20); END;", ""}});
    Session u(f.port);
    ASSERT_TRUE(u.in()) << u.answer;
    zvpl::run_sql(u, {{"BEGIN firsts.b := 'stored ' || 'first'; END;", ""}});
    EXPECT_EQ(zvpl::one_value(u, "SELECT firsts.b || firsts.a"), "stored first2");
    zvp::stop(f, pid);
}

// A block and its two CHAR OUT parameters after it ran, or {"E<code>"}
// with the code of its failure.
struct PackBlockCase {
    std::string text;
    std::vector<std::string> want;
};

void run_pack_blocks(Session& s, const std::vector<PackBlockCase>& cases) {
    for (const PackBlockCase& c : cases) {
        const zvw::Param out{30, "", "", 2};
        const zvw::Result r = s.query(c.text, {out, out});
        std::vector<std::string> got;
        if (!zvpl::fail_code(r).empty()) got.push_back("E" + zvpl::fail_code(r));
        else
            for (const zvw::OutParam& p : r.outs) got.push_back(p.value);
        EXPECT_EQ(got, c.want) << c.text << ": " << ::testing::PrintToString(r.messages);
    }
}

const char* const FEED_SPEC =
    "CREATE PACKAGE feed IS CURSOR all_rows IS SELECT a, b FROM pc ORDER BY a; "
    "CURSOR after_a(lo INTEGER) IS SELECT a FROM pc WHERE a > lo ORDER BY a; cap INTEGER := 2; "
    "CURSOR capped IS SELECT a FROM pc WHERE a <= cap ORDER BY a; FUNCTION next_a RETURN INTEGER; "
    "FUNCTION shown(r all_rows%ROWTYPE) RETURN VARCHAR; END;";
const char* const FEED_BODY =
    "CREATE PACKAGE BODY feed IS CURSOR ids IS SELECT a FROM pc ORDER BY a DESC; "
    "FUNCTION next_a RETURN INTEGER IS n INTEGER; BEGIN IF NOT ids%ISOPEN THEN OPEN ids; END IF; "
    "FETCH ids INTO n; RETURN n; END; "
    "FUNCTION shown(r all_rows%ROWTYPE) RETURN VARCHAR IS BEGIN RETURN r.b || r.a; END; END;";

TEST(PackageState, CursorsDeclaredInThePackage) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    Session t(f.port);
    ASSERT_TRUE(t.in()) << t.answer;
    zvpl::run_sql(s, {{"CREATE TABLE pc (a INTEGER, b VARCHAR(10))", ""},
                      {"INSERT INTO pc VALUES (1, 'one'), (2, 'two'), (3, 'three')", ""},
                      {FEED_SPEC, ""},
                      {FEED_BODY, ""},
                      {"CREATE PACKAGE bad_cursor IS CURSOR c IS SELECT nosuch FROM pc; END;", "19212"},
                      {"CREATE PACKAGE twice_named IS n INTEGER; CURSOR n IS SELECT a FROM pc; END;", "8005"},
                      {"CREATE FUNCTION row_b RETURN VARCHAR IS r feed.all_rows%ROWTYPE; BEGIN "
                       "FETCH feed.all_rows INTO r; RETURN r.b || feed.all_rows%ROWCOUNT; END;",
                       ""},
                      // A row of the cursor as a parameter, of stored code and of the
                      // package's members.
                      {"CREATE FUNCTION row_text(r feed.all_rows%ROWTYPE) RETURN VARCHAR IS BEGIN "
                       "RETURN r.a || r.b || feed.shown(r); END;",
                       ""},
                      {"BEGIN", ""}});
    const std::string is_open = "CASE WHEN feed.all_rows%ISOPEN THEN 'open' ELSE 'closed' END";
    run_pack_blocks(s, {
        {"BEGIN OPEN feed.all_rows; :1 := " + is_open + "; END;", {"open", ""}},
        // Still open in the next call, each fetch going on from the last.
        {"DECLARE r feed.all_rows%ROWTYPE; BEGIN FETCH feed.all_rows INTO r; :1 := r.b; "
         ":2 := feed.all_rows%ROWCOUNT; END;",
         {"one", "1"}},
    });
    EXPECT_EQ(zvpl::one_value(s, "SELECT row_b()"), "two2");
    run_pack_blocks(t, {{"BEGIN :1 := " + is_open + "; END;", {"closed", ""}}});
    run_pack_blocks(s, {
        {"BEGIN CLOSE feed.all_rows; :1 := " + is_open + "; END;", {"closed", ""}},
        {"DECLARE r feed.all_rows%ROWTYPE; BEGIN OPEN feed.all_rows; FETCH feed.all_rows INTO r; :1 := row_text(r); "
         ":2 := feed.shown(r); CLOSE feed.all_rows; END;",
         {"1oneone1", "one1"}},
        {"DECLARE n INTEGER; BEGIN OPEN feed.after_a(1); FETCH feed.after_a INTO n; :1 := n; "
         "FETCH feed.after_a INTO n; :2 := n; END;",
         {"2", "3"}},
        // The query reads the package's cap, not the block's.
        {"DECLARE cap INTEGER := 100; s INTEGER := 0; BEGIN FOR r IN feed.capped LOOP s := s + r.a; END LOOP; "
         ":1 := s; feed.cap := 3; FOR r IN feed.capped LOOP s := s + r.a; END LOOP; :2 := s; END;",
         {"3", "9"}},
        // A member's own cursor, by its plain name.
        {"BEGIN :1 := feed.next_a(); :2 := feed.next_a(); END;", {"3", "2"}},
        // The body's cursor is the package's own; a name it lacks is none.
        {"BEGIN OPEN feed.ids; END;", {"E19156"}},
        {"DECLARE n INTEGER; BEGIN FETCH feed.nosuch INTO n; END;", {"E19156"}},
    });
    // The end of the transaction closes them.
    zvpl::run_sql(s, {{"COMMIT", ""}});
    run_pack_blocks(s, {
        {"BEGIN :1 := " + is_open + "; END;", {"closed", ""}},
        {"DECLARE n INTEGER; BEGIN FETCH feed.after_a INTO n; END;", {"E19011"}},
        {"BEGIN :1 := feed.next_a(); END;", {"3", ""}},
        {"DECLARE n INTEGER; BEGIN OPEN feed.after_a(2); FETCH feed.after_a INTO n; :1 := n; END;", {"3", ""}},
    });
    // A block that fails with a cursor open, in a transaction and out of
    // one; the sessions end with the server, their cursors still held.
    zvpl::run_sql(t, {{"BEGIN", ""}});
    for (Session* in : {&s, &t})
        run_pack_blocks(*in, {{"DECLARE r feed.all_rows%ROWTYPE; BEGIN OPEN feed.all_rows; FETCH feed.all_rows INTO r; "
                               ":1 := r.a / (r.a - 1); END;",
                               {"E19005"}}});
    zvp::stop(f, pid);
}

TEST(PackageState, OtherUsersNeedExecuteOnThePackage) {
    Folder f;
    pid_t pid = start_listening(f);
    Session admin(f.port);
    ASSERT_TRUE(admin.in()) << admin.answer;
    Session guest(f.port, "GUEST", "ZOVUGUESTS");
    ASSERT_TRUE(guest.in()) << guest.answer;
    zvpl::run_sql(admin, {{"CREATE PACKAGE shelf IS TYPE ids IS TABLE OF INTEGER; items ids; n INTEGER := 1; "
                           "CURSOR one IS SELECT 5 AS v; END;",
                           ""}});
    const std::string writer = "BEGIN admin.shelf.items.EXTEND(2); admin.shelf.items(2) := 9; END;";
    const std::string reader = "DECLARE v INTEGER; BEGIN OPEN admin.shelf.one; FETCH admin.shelf.one INTO v; "
                               ":1 := admin.shelf.items.COUNT + admin.shelf.items(2) + admin.shelf.n + v; END;";
    for (const std::string& block : {writer, reader})
        EXPECT_EQ(zvpl::fail_code(guest.query(block, zvpl::int_outs(1))), "18012") << block;
    EXPECT_EQ(zvpl::one_int(guest, "SELECT admin.shelf.n"), "E18012");
    zvpl::run_sql(admin, {{"GRANT EXECUTE ON admin.shelf TO GUEST", ""}});
    zvpl::run_sql(guest, {{writer.c_str(), ""}});
    zvpl::run_out_cases(guest, {{reader, {"17"}}});
    EXPECT_EQ(zvpl::one_int(guest, "SELECT admin.shelf.n"), "1");
    zvp::stop(f, pid);
}

// The function that opened the cursor is replaced while a package variable
// holds the cursor open: the cursor keeps the plan it runs (the replaced
// function's), reads its rows to the end, and is closed by the end of the
// transaction and freed with the session, never reaching freed memory
// (the sanitizer build runs this test).
TEST(PackageState, RefCursorKeepsThePlanOfItsReplacedOpener) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    const char* const opener =
        "CREATE OR REPLACE FUNCTION mk RETURN SYS_REFCURSOR IS c SYS_REFCURSOR; BEGIN "
        "OPEN c FOR SELECT a * %d FROM rt ORDER BY a; RETURN c; END;";
    char first[200], second[200];
    std::snprintf(first, sizeof first, opener, 10);
    std::snprintf(second, sizeof second, opener, 1000);
    zvpl::run_sql(s, {{"CREATE TABLE rt (a INTEGER)", ""},
                      {"INSERT INTO rt VALUES (1), (2), (3)", ""},
                      {first, ""},
                      {"CREATE PACKAGE hold IS c SYS_REFCURSOR; FUNCTION peek RETURN INTEGER; END;", ""},
                      {"CREATE PACKAGE BODY hold IS FUNCTION peek RETURN INTEGER IS l SYS_REFCURSOR; n INTEGER; "
                       "BEGIN l := c; FETCH l INTO n; RETURN n; END; END;",
                       ""},
                      {"BEGIN", ""},
                      {"BEGIN hold.c := mk(); END;", ""}});
    EXPECT_EQ(zvpl::one_int(s, "SELECT hold.peek()"), "10");
    zvpl::run_sql(s, {{second, ""}});
    EXPECT_EQ(zvpl::one_int(s, "SELECT hold.peek()"), "20");
    EXPECT_EQ(zvpl::one_int(s, "SELECT hold.peek()"), "30");
    EXPECT_EQ(zvpl::one_value(s, "SELECT hold.peek()"), "");
    // A new cursor runs the new function's plan.
    zvpl::run_sql(s, {{"BEGIN hold.c := mk(); END;", ""}});
    EXPECT_EQ(zvpl::one_int(s, "SELECT hold.peek()"), "1000");
    zvpl::run_sql(s, {{first, ""}, {"COMMIT", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT hold.peek()"), "E19011");
    // Replaced again with the cursor open; the session ends holding it.
    zvpl::run_sql(s, {{"BEGIN", ""}, {"BEGIN hold.c := mk(); END;", ""}, {second, ""}});
    EXPECT_EQ(zvpl::one_int(s, "SELECT hold.peek()"), "10");
    zvp::stop(f, pid);
}

// A body may hold only declarations and an initialisation section: its
// cursors and variables are the package's own, and a declared member it
// leaves out stays uncallable.
TEST(PackageState, BodyWithoutRoutines) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE bd (a INTEGER)", ""},
                      {"INSERT INTO bd VALUES (4), (1)", ""},
                      {"CREATE PACKAGE decls IS n INTEGER; FUNCTION later RETURN INTEGER; END;", ""},
                      {"CREATE PACKAGE BODY decls IS CURSOR low IS SELECT a FROM bd ORDER BY a; m INTEGER := 5; "
                       "BEGIN OPEN low; FETCH low INTO n; CLOSE low; FOR r IN low LOOP n := n + r.a + m; EXIT; END LOOP; END decls;",
                       ""},
                      {"CREATE PACKAGE plain IS k INTEGER := 2; END;", ""},
                      {"CREATE PACKAGE BODY plain IS hidden INTEGER := 3; END;", ""},
                      {"CREATE OR REPLACE PACKAGE BODY plain IS END plain;", ""}});
    EXPECT_EQ(zvpl::one_int(s, "SELECT decls.n"), "7");
    EXPECT_EQ(zvpl::one_int(s, "SELECT plain.k"), "2");
    run_pack_blocks(s, {
        {"BEGIN OPEN decls.low; END;", {"E19156"}},
        // Another unit's FETCH into the package's variable.
        {"DECLARE c SYS_REFCURSOR; BEGIN OPEN c FOR SELECT 40; FETCH c INTO decls.n; :1 := decls.n; END;",
         {"40", ""}},
        {"BEGIN :1 := decls.later(); END;", {"E8012"}},
    });
    zvp::stop(f, pid);
}

// A REF CURSOR package variable is opened (on a query and on a text),
// fetched, tested, passed and closed by other units and by the package's
// own code, and stays open from call to call within the session's
// transaction.
TEST(PackageState, RefCursorVariableUsedFromOutside) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    Session t(f.port);
    ASSERT_TRUE(t.in()) << t.answer;
    zvpl::run_sql(s, {{"CREATE TABLE kr (a INTEGER)", ""},
                      {"INSERT INTO kr VALUES (1), (2), (3), (4)", ""},
                      {"CREATE PACKAGE kq IS c SYS_REFCURSOR; PROCEDURE reopen(lo INTEGER); "
                       "FUNCTION next RETURN INTEGER; END;",
                       ""},
                      {"CREATE PACKAGE BODY kq IS PROCEDURE reopen(lo INTEGER) IS BEGIN "
                       "OPEN c FOR 'SELECT a FROM kr WHERE a > :1 ORDER BY a' USING lo; END; "
                       "FUNCTION next RETURN INTEGER IS n INTEGER; BEGIN FETCH c INTO n; RETURN n; END; END;",
                       ""},
                      {"CREATE FUNCTION next_of(c SYS_REFCURSOR) RETURN INTEGER IS n INTEGER; BEGIN "
                       "FETCH c INTO n; RETURN n; END;",
                       ""},
                      {"CREATE FUNCTION held RETURN SYS_REFCURSOR IS BEGIN RETURN kq.c; END;", ""},
                      {"BEGIN", ""}});
    const std::string is_open = "CASE WHEN kq.c%ISOPEN THEN 'open' ELSE 'closed' END";
    run_pack_blocks(s, {
        {"BEGIN :1 := " + is_open + "; OPEN kq.c FOR SELECT a FROM kr ORDER BY a; :2 := " + is_open + "; END;",
         {"closed", "open"}},
        {"DECLARE n INTEGER; BEGIN FETCH kq.c INTO n; :1 := n; :2 := kq.c%ROWCOUNT; END;", {"1", "1"}},
        {"BEGIN :1 := next_of(kq.c); :2 := next_of(held()); END;", {"2", "3"}},
        {"DECLARE l SYS_REFCURSOR; n INTEGER; BEGIN l := kq.c; FETCH l INTO n; :1 := n; FETCH kq.c INTO n; "
         ":2 := CASE WHEN kq.c%NOTFOUND THEN 'end' ELSE 'row' END; END;",
         {"4", "end"}},
        {"BEGIN CLOSE kq.c; :1 := " + is_open + "; END;", {"closed", ""}},
        {"DECLARE n INTEGER; BEGIN OPEN kq.c FOR SELECT a * 10 FROM kr WHERE a > 2 ORDER BY a; "
         "FETCH kq.c INTO n; :1 := n; END;",
         {"30", ""}},
        // The package's own code names it plainly.
        {"BEGIN kq.reopen(1); :1 := kq.next(); :2 := kq.next() + kq.c%ROWCOUNT; END;", {"2", "5"}},
        {"BEGIN CLOSE kq.c; :1 := " + is_open + "; END;", {"closed", ""}},
    });
    // Each session has its own cursor; the end of the transaction closes it.
    run_pack_blocks(t, {{"BEGIN :1 := " + is_open + "; END;", {"closed", ""}}});
    zvpl::run_sql(s, {{"COMMIT", ""}});
    run_pack_blocks(s, {{"BEGIN :1 := " + is_open + "; END;", {"closed", ""}}});
    zvp::stop(f, pid);
}

}  // namespace
