// Records, nested tables, varrays and index-by tables in blocks, sent by a
// client to a real server over TCP: constructors, element reads and
// writes, every collection method on each kind, the errors at the bounds,
// writes into a NULL collection, deleted members coming back, records and
// their copies.
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace pl_coll_t {

using Strings = std::vector<std::string>;

using Case = zvpl::OutCase;
using zvpl::int_outs;
using zvpl::out_ints;
using zvpl::fail_code;
using zvpl::restart;
using zvpl::run_out_cases;

// Each block fails with the error code given: raised while it runs, or
// recorded by the compiler under its own "compiling failed" error.
void run_errors(Session& s, const std::vector<std::pair<std::string, const char*>>& cases) {
    for (const auto& [text, code] : cases) {
        const zvw::Result r = s.query(text, int_outs(1));
        ASSERT_FALSE(r.messages.empty()) << text;
        const std::string& m = r.messages[0];
        const std::string head = std::string("E:[E") + code;
        const bool ran = m.rfind(head, 0) == 0 && m.size() > head.size() && (m[head.size()] == ' ' || m[head.size()] == ']');
        const bool compiled = m.rfind("E:[E19212]", 0) == 0 && m.find(std::string("[E") + code + " ") != std::string::npos;
        EXPECT_TRUE(ran || compiled) << text << ": " << m;
    }
}

const std::string NT = "DECLARE TYPE nt IS TABLE OF INTEGER; ";
const std::string VA = "DECLARE TYPE va IS VARRAY(3) OF INTEGER; ";
const std::string IT = "DECLARE TYPE it IS TABLE OF INTEGER INDEX BY INTEGER; ";

TEST(PlColl, NestedTables) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    const std::vector<Case> cases = {
        {(NT + "t nt := nt(10, 20, 30); BEGIN t.DELETE(2); :1 := t.COUNT; :2 := t.FIRST; :3 := t.NEXT(1); "
               ":4 := t.NEXT(3); :5 := t.LAST; IF t.EXIST(2) THEN :6 := 1; ELSE :6 := 0; END IF; "
               "t.DELETE(1); :7 := t.NEXT(2); END;"),
         {"2", "1", "3", "NULL", "3", "0", "3"}},
        // LAST is the highest live index, EXTEND appends after the old last.
        {(NT + "t nt := nt(1, 2, 3); BEGIN t.DELETE(3); :1 := t.LAST; t.EXTEND; t(4) := 7; :2 := t.LAST; "
               ":3 := t.COUNT; :4 := t(4); END;"),
         {"2", "4", "3", "7"}},
        // Assigning a deleted member brings it back and counts it.
        {(NT + "t nt := nt(1, 2, 3); BEGIN t.DELETE(2); t(2) := 5; :1 := t.COUNT; :2 := t(2); END;"), {"3", "5"}},
        // DELETE empties; EXTEND makes members that exist again.
        {(NT + "t nt := nt(1, 2, 3); BEGIN t.DELETE; :1 := t.COUNT; t.EXTEND(2); t(1) := 4; :2 := t.COUNT; "
               ":3 := t.LAST; IF t(2) IS NULL THEN :4 := 1; END IF; END;"),
         {"0", "2", "2", "1"}},
        {(NT + "t nt := nt(1, 2, 3, 4); BEGIN t.TRIM; t.TRIM(2); :1 := t.COUNT; :2 := t.LAST; t.DELETE(1, 1); "
               ":3 := t.COUNT; IF t.LIMIT IS NULL AND t.FIRST IS NULL THEN :4 := 1; END IF; END;"),
         {"1", "1", "0", "1"}},
        {(NT + "t nt := nt(1, 2, 3, 4, 5); BEGIN t.DELETE(2, 4); :1 := t.COUNT; :2 := t.NEXT(0); :3 := t.NEXT(1); "
               ":4 := t.PRIOR(1); END;"),
         {"2", "1", "5", "NULL"}},
        // Members beyond the first chunk; the sum of 1..2500.
        {(NT + "t nt := nt(); s INTEGER := 0; BEGIN FOR i IN 1..2500 LOOP t.EXTEND; t(i) := i; END LOOP; "
               "FOR i IN 1..t.COUNT LOOP s := s + t(i); END LOOP; :1 := s; :2 := t.LAST; END;"),
         {"3126250", "2500"}},
        // Assignment copies: the two variables never share members.
        {(NT + "a nt := nt(1, 2); b nt; BEGIN b := a; b(1) := 9; a.DELETE(2); :1 := a(1); :2 := b(1); "
               ":3 := b.COUNT; END;"),
         {"1", "9", "2"}},
        // Text members, a member read into its own write.
        {"DECLARE TYPE vt IS TABLE OF VARCHAR(40); v vt := vt('a text longer than eight', 'b'); BEGIN "
         "v(1) := v(1) || '!'; :1 := LENGTH(v(1)); :2 := LENGTH(v(2)); END;",
         {"25", "1"}},
        // A table of records: EXTEND fills new members with empty records.
        {"DECLARE TYPE r IS RECORD(a INTEGER, b VARCHAR(10)); TYPE rt IS TABLE OF r; x rt := rt(); BEGIN "
         "x.EXTEND(2); x(2).a := 5; x(2).b := 'hello'; :1 := x(2).a; :2 := LENGTH(x(2).b); "
         "IF x(1).a IS NULL THEN :3 := 1; END IF; END;",
         {"5", "5", "1"}},
    };
    run_out_cases(s, cases);
    run_errors(s, {
        {(NT + "t nt := nt(1); BEGIN :1 := t(0); END;"), "5210"},
        {(NT + "t nt := nt(1); BEGIN :1 := t(2); END;"), "5210"},
        {(NT + "t nt := nt(1); BEGIN t(0) := 1; END;"), "19192"},
        {(NT + "t nt := nt(1); BEGIN t(2) := 1; END;"), "5150"},
        {(NT + "t nt := nt(1, 2); BEGIN t.DELETE(2); :1 := t(2); END;"), "5149"},
        {(NT + "t nt := NULL; BEGIN t(1) := 1; END;"), "5297"},
        {(NT + "t nt := NULL; BEGIN t.EXTEND; END;"), "5297"},
        {(NT + "t nt := nt(1); i INTEGER; BEGIN t(i) := 1; END;"), "5298"},
        {(NT + "t nt; BEGIN IF t.EXISTS(1) THEN NULL; END IF; END;"), "17021"},
        {(NT + "t nt; BEGIN t.COUNT(1); END;"), "17021"},
        {(NT + "t nt; BEGIN :1 := t.DELETE(1, 2, 3); END;"), "17021"},
    });
    EXPECT_EQ(s.query("SELECT 1").messages, (Strings{"A", "R", "K"}));
    zvp::stop(f, pid);
}

TEST(PlColl, VarraysAndIndexBy) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    const std::vector<Case> cases = {
        {(VA + "v va := va(1, 2); BEGIN :1 := v.COUNT; :2 := v.LIMIT; v.EXTEND; v(3) := 9; :3 := v.LAST; "
               ":4 := v(3); :5 := v.NEXT(0); :6 := v.PRIOR(1); :7 := v.NEXT(2); END;"),
         {"2", "3", "3", "9", "NULL", "NULL", "3"}},
        // A failed EXTEND leaves the varray as it was.
        {(VA + "v va := va(1, 2, 3); BEGIN v.EXTEND; :2 := 0; EXCEPTION WHEN ERR_VARRAY_FULL THEN :1 := v.COUNT; :2 := 1; END;"),
         {"3", "1"}},
        // Writing past the last index within the limit: the members up to it exist.
        {(VA + "v va := va(1); BEGIN v(3) := 7; :1 := v.LAST; :2 := v.COUNT; IF v(2) IS NULL THEN :3 := 1; END IF; "
               "END;"),
         {"3", "3", "1"}},
        {(VA + "v va := va(1, 2, 3); BEGIN v.TRIM; :1 := v.COUNT; v.TRIM(5); :2 := v.COUNT; v.EXTEND(2); "
               ":3 := v.LAST; v.DELETE; :4 := v.COUNT; IF v.EXIST(1) THEN :5 := 1; ELSE :5 := 0; END IF; END;"),
         {"2", "0", "2", "0", "0"}},
        // Index-by: keys kept in order whatever the order of assignment.
        {(IT + "t it; BEGIN t(5) := 50; t(1) := 10; t(3) := 30; :1 := t.FIRST; :2 := t.LAST; :3 := t.NEXT(1); "
               ":4 := t.PRIOR(5); :5 := t.NEXT(5); :6 := t.COUNT; :7 := t(t.NEXT(3)); END;"),
         {"1", "5", "3", "3", "NULL", "3", "50"}},
        // An existing member holding NULL reads as NULL; replacing a key keeps the count.
        {(IT + "t it; BEGIN t(1) := NULL; t(2) := 2; t(2) := 4; IF t(1) IS NULL THEN :1 := 1; END IF; "
               ":2 := t.COUNT; :3 := t(2); IF t.EXIST(7) THEN :4 := 1; ELSE :4 := 0; END IF; END;"),
         {"1", "2", "4", "0"}},
        {(IT + "t it; BEGIN FOR i IN 1..5 LOOP t(i) := i; END LOOP; t.DELETE(2, 4); :1 := t.COUNT; "
               ":2 := t.NEXT(1); t.DELETE(4, 2); t.DELETE(9); :3 := t.COUNT; t.DELETE(1); :4 := t.FIRST; "
               "t.DELETE; :5 := t.COUNT; END;"),
         {"2", "5", "2", "5", "0"}},
        // Keys of text in their order; a missing key of a sparse loop.
        {"DECLARE TYPE st IS TABLE OF INTEGER INDEX BY VARCHAR(10); s st; BEGIN s('b') := 2; s('a') := 1; "
         "s('c') := 3; :1 := s(s.FIRST); :2 := s(s.LAST); :3 := s(s.NEXT('a')); :4 := s.COUNT; END;",
         {"1", "3", "2", "3"}},
        // Ascending keys past the first thousand members; their sum.
        {(IT + "t it; n INTEGER := 0; k INTEGER; BEGIN FOR i IN 1..3000 LOOP t(i) := i; END LOOP; k := t.FIRST; "
               "FOR i IN 1..t.COUNT LOOP n := n + t(k); k := t.NEXT(k); END LOOP; :1 := n; END;"),
         {"4501500"}},
        // Members removed and added again, text keys and values among
        // them, and a copy taken between: each table keeps its own.
        {"DECLARE TYPE st IS TABLE OF VARCHAR(40) INDEX BY VARCHAR(40); s st; c st; n INTEGER := 0; k VARCHAR(40); "
         "BEGIN FOR i IN 1..40 LOOP s('key number ' || i) := 'value number ' || i; END LOOP; "
         "s.DELETE('key number 1', 'key number 3'); c := s; FOR i IN 1..20 LOOP s('again ' || i) := 'v' || i; END LOOP; "
         "s.DELETE; s('z') := 'last'; k := c.FIRST; WHILE k IS NOT NULL LOOP n := n + LENGTH(c(k)); k := c.NEXT(k); "
         "END LOOP; :1 := c.COUNT; :2 := n; :3 := s.COUNT; :4 := LENGTH(s('z')); END;",
         {"17", "249", "1", "4"}},
        // A record member made by its field's assignment.
        {"DECLARE TYPE r IS RECORD(a INTEGER); TYPE rt IS TABLE OF r INDEX BY INTEGER; x rt; BEGIN x(7).a := 3; "
         ":1 := x(7).a; :2 := x.COUNT; END;",
         {"3", "1"}},
    };
    run_out_cases(s, cases);
    run_errors(s, {
        {(VA + "v va := va(1); BEGIN v(4) := 1; END;"), "17088"},
        {(VA + "v va := va(1); BEGIN :1 := v(2); END;"), "17088"},
        {(VA + "v va := va(1, 2, 3, 4); BEGIN NULL; END;"), "19193"},
        {(VA + "v va := va(1, 2); BEGIN v.EXTEND(2); END;"), "19193"},
        {(VA + "v va; BEGIN v.DELETE(1); END;"), "17021"},
        {(IT + "t it; BEGIN :1 := t(1); END;"), "19009"},
        {(IT + "t it; BEGIN t.EXTEND; END;"), "17021"},
        {"DECLARE TYPE bt IS TABLE OF INTEGER INDEX BY BLOB; BEGIN NULL; END;", "17071"},
    });
    zvp::stop(f, pid);
}

// A session's collections grow only as far as the server's work-memory
// limit (max_sga_mem, 64 MB here): a huge EXTEND, of packed or general
// members, of a local or a package variable, copies, and a BULK COLLECT of
// a million long texts each fail with ERR_COLL_MEMORY (5299), the
// collection as it was before; the session then runs normal blocks, a
// million members included, and the server never took the memory asked
// for.
TEST(PlColl, GrowthStopsAtTheServersMemoryLimit) {
    Folder f;
    pid_t pid = start_listening(f, "max_sga_mem = 64;\r\n");
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    std::string fill = "INSERT INTO g VALUES (0)";
    for (int i = 1; i < 1000; ++i) fill += ", (" + std::to_string(i) + ")";
    zvpl::run_sql(s, {{"CREATE PACKAGE keep IS TYPE nt IS TABLE OF INTEGER; t nt := nt(4, 5); END;", ""},
                      {"CREATE TABLE g (a INTEGER)", ""},
                      {fill.c_str(), ""}});
    const std::string VT = "DECLARE TYPE vt IS TABLE OF VARCHAR(10); ";
    const std::string many_texts =
        "SELECT RPAD('x', 200, 'y') BULK COLLECT INTO t FROM g x, g y";
    run_errors(s, {
        {(NT + "t nt := nt(); BEGIN t.EXTEND(100000000); END;"), "5299"},
        {(VT + "t vt := vt(); BEGIN t.EXTEND(100000000); END;"), "5299"},
        {"DECLARE TYPE r IS RECORD(a INTEGER); TYPE rt IS TABLE OF r; t rt := rt(); BEGIN t.EXTEND(50000000); END;",
         "5299"},
        {"BEGIN keep.t.EXTEND(100000000); END;", "5299"},
        // Copies count as well: three of 24 MB each.
        {(VT + "t vt := vt(); u vt; w vt; BEGIN t.EXTEND(1000000); u := t; w := u; END;"), "5299"},
        {"DECLARE TYPE st IS TABLE OF VARCHAR(200); t st; BEGIN " + many_texts + "; END;", "5299"},
        {"DECLARE TYPE st IS TABLE OF VARCHAR(200) INDEX BY INTEGER; t st; BEGIN " + many_texts + "; END;", "5299"},
    });
    const std::vector<Case> cases = {
        // The failed growth is caught by its name and left nothing behind.
        {(NT + "t nt := nt(1, 2, 3); BEGIN BEGIN t.EXTEND(100000000); EXCEPTION WHEN ERR_COLL_MEMORY THEN :4 := 1; "
               "END; :1 := t.COUNT; :2 := t.LAST; :3 := t(3); END;"),
         {"3", "3", "3", "1"}},
        {"BEGIN :1 := keep.t.COUNT; :2 := keep.t(2); END;", {"2", "5"}},
        // A million members, packed and general, still fit.
        {(NT + "t nt := nt(); BEGIN t.EXTEND(1000000); t(1000000) := 7; :1 := t.COUNT; :2 := t(1000000); END;"),
         {"1000000", "7"}},
        {(VT + "t vt := vt(); BEGIN t.EXTEND(1000000); t(999999) := 'abc'; :1 := t.COUNT; "
               ":2 := LENGTH(t(999999)); END;"),
         {"1000000", "3"}},
    };
    run_out_cases(s, cases);
    EXPECT_EQ(s.query("SELECT 1").messages, (Strings{"A", "R", "K"}));
    // The most the server's process ever held: far below what was asked
    // (a sanitizer keeps freed memory a while, and its own beside it).
    const std::string status = zvt::slurp("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmHWM:");
    ASSERT_NE(at, std::string::npos);
    if (!zvp::sanitized()) {
        EXPECT_LT(std::stol(status.substr(at + 6)), 300L * 1024) << status.substr(at, 40);
    }
    zvp::stop(f, pid);
}

TEST(PlColl, Records) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    const std::vector<Case> cases = {
        // Defaults, and a copy that changes alone.
        {"DECLARE TYPE r IS RECORD(a INTEGER := 4, b VARCHAR(20)); x r; y r; BEGIN x.b := 'abc'; y := x; y.a := 9; "
         ":1 := x.a; :2 := y.a; :3 := LENGTH(y.b); END;",
         {"4", "9", "3"}},
        {"DECLARE TYPE p IS RECORD(x INTEGER); TYPE q IS RECORD(inr p, n INTEGER); v q; BEGIN v.inr.x := 5; "
         "v.n := v.inr.x + 1; :1 := v.inr.x; :2 := v.n; END;",
         {"5", "6"}},
        {"DECLARE TYPE r IS RECORD(a INTEGER, b INTEGER); x r := r(1, 2); BEGIN :1 := x.a + x.b; x := r(5, 6); "
         ":2 := x.b; END;",
         {"3", "6"}},
        // A collection inside a record.
        {"DECLARE TYPE nt IS TABLE OF INTEGER; TYPE r IS RECORD(t nt); x r; BEGIN x.t := nt(4, 5); x.t.EXTEND; "
         "x.t(3) := 6; :1 := x.t.COUNT; :2 := x.t(3); END;",
         {"3", "6"}},
    };
    run_out_cases(s, cases);
    run_errors(s, {
        {"DECLARE TYPE r IS RECORD(a INTEGER); x r; BEGIN :1 := x.b; END;", "17072"},
        {"DECLARE TYPE r IS RECORD(a INTEGER, b INTEGER); x r := r(1); BEGIN NULL; END;", "17021"},
        // Members and fields keep their declared length and precision.
        {"DECLARE TYPE r IS RECORD(a NUMERIC(3)); x r; BEGIN x.a := 12345; END;", "17005"},
        {"DECLARE TYPE vt IS TABLE OF VARCHAR(3); v vt := vt('abcdef'); BEGIN NULL; END;", "17090"},
        {"DECLARE TYPE vt IS TABLE OF VARCHAR(3) INDEX BY INTEGER; v vt; BEGIN v(1) := 'abcd'; END;", "17090"},
    });
    zvp::stop(f, pid);
}

// A table's row as a record: fields named and typed as its columns, filled
// by SELECT * INTO and FETCH, and a stored routine compiled again when the
// table changes sees the new column.
TEST(PlColl, TableRowRecords) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    const auto run = [&s](const std::string& sql, const std::string& want_first) {
        const zvw::Result r = s.query(sql);
        ASSERT_FALSE(r.messages.empty()) << sql;
        EXPECT_EQ(r.messages[0].substr(0, want_first.size()), want_first) << sql << ": " << r.messages[0];
    };
    const auto value = [&s](const std::string& sql) {
        const zvw::Result r = s.query(sql);
        return r.rows.size() == 1 && r.rows[0].size() == 1 ? r.rows[0][0] : "error: " + r.messages[0];
    };
    for (const char* sql : {"CREATE TABLE rt (a INTEGER, b VARCHAR(5), c NUMERIC(6,2))",
                            "INSERT INTO rt VALUES (1, 'ab', 2.5)", "INSERT INTO rt VALUES (2, 'xyz', 7.25)"})
        run(sql, "");
    run_out_cases(s, {
        // Fields written and read; a copy changes alone.
        {"DECLARE v rt%ROWTYPE; w v%TYPE; BEGIN v.a := 5; v.b := 'hi'; w := v; w.a := 6; :1 := v.a; :2 := w.a; "
         ":3 := LENGTH(w.b); END;",
         {"5", "6", "2"}},
        // SELECT * INTO fills every field by position, converting to each.
        {"DECLARE v admin.rt%ROWTYPE; BEGIN SELECT * INTO v FROM rt WHERE a = 2; :1 := v.a; :2 := LENGTH(v.b); "
         ":3 := v.c * 4; END;",
         {"2", "3", "29"}},
        {"DECLARE CURSOR k IS SELECT * FROM rt ORDER BY a; v rt%ROWTYPE; BEGIN OPEN k; FETCH k INTO v; :1 := v.a; "
         "FETCH k INTO v; :2 := v.a; :3 := LENGTH(v.b); CLOSE k; END;",
         {"1", "2", "3"}},
        // A cursor's row: its select list's names and types.
        {"DECLARE CURSOR k IS SELECT b, a * 3 AS t FROM rt ORDER BY a DESC; v k%ROWTYPE; BEGIN OPEN k; "
         "FETCH k INTO v; :1 := v.t; :2 := LENGTH(v.b); CLOSE k; END;",
         {"6", "3"}},
    });
    run_errors(s, {
        {"DECLARE v nosuch%ROWTYPE; BEGIN NULL; END;", "15015"},
        {"DECLARE v rt%ROWTYPE; BEGIN :1 := v.z; END;", "17072"},
        // A field keeps its column's length.
        {"DECLARE v rt%ROWTYPE; BEGIN v.b := 'abcdefg'; END;", "17090"},
        {"DECLARE CURSOR k IS SELECT a FROM rt; v rt%ROWTYPE; BEGIN OPEN k; FETCH k INTO v; END;", "16028"},
        {"DECLARE v rt%ROWTYPE; BEGIN SELECT a INTO v FROM rt WHERE a = 1; END;", "10102"},
    });
    run("CREATE FUNCTION rf RETURN INTEGER IS v rt%ROWTYPE; BEGIN SELECT * INTO v FROM rt WHERE a = 1; "
        "RETURN v.a * 10 + LENGTH(v.b); END;",
        "");
    const char* rd = "CREATE FUNCTION rd RETURN INTEGER IS v rt%ROWTYPE; BEGIN SELECT * INTO v FROM rt WHERE a = 2; "
                     "RETURN v.d; END;";
    // A column the row does not have yet is refused.
    run(rd, "E:[E19212]");
    EXPECT_EQ(value("SELECT rf()"), zvw::be32(12));
    run("ALTER TABLE rt ADD d INTEGER", "");
    run("UPDATE rt SET d = a + 40", "");
    // rf compiles again against the new row, whose four columns its record
    // now takes; the new field is there to read.
    EXPECT_EQ(value("SELECT rf()"), zvw::be32(12));
    run(rd, "");
    EXPECT_EQ(value("SELECT rd()"), zvw::be32(42));
    run("DROP TABLE rt CASCADE", "");
    EXPECT_EQ(value("SELECT rf()").substr(0, 13), "error: E:[E80");
    zvp::stop(f, pid);
}

TEST(PlColl, StoredCollectionTypes) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        const std::pair<const char*, const char*> ddl[] = {
            {"CREATE TYPE nums AS TABLE OF INTEGER", ""},
            {"CREATE TYPE nums AS TABLE OF INTEGER", "9016"},
            {"CREATE TYPE short3 AS VARRAY(3) OF VARCHAR(5)", ""},
            {"CREATE TYPE odd AS TABLE OF nosuchtype", "9019"},
            {"CREATE PROCEDURE p(n OUT INTEGER) IS t nums := nums(4, 5); BEGIN n := t(2) + t.COUNT; END;", ""},
        };
        for (const auto& [text, code] : ddl) EXPECT_EQ(fail_code(s.query(text)), code) << text;
        const std::vector<Case> cases = {
            {"DECLARE t nums := nums(1, 2, 3); BEGIN t.EXTEND; t(4) := 10; :1 := t.COUNT; :2 := t(4); END;", {"4", "10"}},
            {"DECLARE v short3 := short3('ab', 'cd'); BEGIN :1 := v.LIMIT; :2 := LENGTH(v(1) || v(2)); END;", {"3", "4"}},
            {"BEGIN p(:1); END;", {"7"}},
        };
        run_out_cases(s, cases);
        run_errors(s, {{"DECLARE v short3 := short3('abcdef'); BEGIN NULL; END;", "17090"},
                       {"DECLARE v short3 := short3('a', 'b', 'c', 'd'); BEGIN NULL; END;", "19193"}});
        // A type that stored code uses stays until that code goes.
        EXPECT_EQ(fail_code(s.query("DROP TYPE nums")), "17025");
    }
    pid = restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        run_out_cases(s, {{"BEGIN p(:1); END;", {"7"}},
                      {"DECLARE t nums := nums(1, 2, 3); BEGIN :1 := t.LAST; END;", {"3"}}});
        // Replaced, the type's users compile again against it.
        EXPECT_EQ(fail_code(s.query("CREATE OR REPLACE TYPE nums AS VARRAY(2) OF INTEGER")), "");
        run_out_cases(s, {{"BEGIN p(:1); END;", {"7"}}});
        run_errors(s, {{"DECLARE t nums := nums(1, 2, 3); BEGIN NULL; END;", "19193"}});
        EXPECT_EQ(fail_code(s.query("DROP PROCEDURE p")), "");
        EXPECT_EQ(fail_code(s.query("DROP TYPE nums")), "");
        EXPECT_EQ(fail_code(s.query("DROP TYPE nums")), "17026");
        EXPECT_NE(fail_code(s.query("DECLARE t nums; BEGIN NULL; END;")), "");
        EXPECT_EQ(fail_code(s.query("DROP TYPE short3")), "");
    }
    zvp::stop(f, pid);
}

}  // namespace pl_coll_t
