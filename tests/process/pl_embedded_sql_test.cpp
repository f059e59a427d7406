// SQL embedded in blocks and stored routines, sent by a client to a real
// server over TCP: SELECT ... INTO with one row, no row and two rows,
// INSERT, UPDATE and DELETE with SQL%ROWCOUNT, %FOUND and %NOTFOUND,
// variables and request parameters as bind values, RETURNING ... INTO, a
// stored routine's plans kept between calls and made again after the table
// changed; cursors with parameters and their attributes, cursor FOR loops
// over a table the loop changes, and loops left by EXIT, RETURN, GOTO, an
// exception or the end of the transaction, with the session's memory flat
// after many such exits; BULK COLLECT into each kind of collection from a
// SELECT, a FETCH with and without LIMIT and a RETURNING list; FORALL over
// a range and over the indexes of a collection, an error on one turn, and
// RETURNING ... BULK COLLECT INTO collecting every turn's rows.
#include <cstdio>
#include <fstream>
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

using Strings = std::vector<std::string>;

struct EsqlCase {
    const char* text;
    Strings want;        // the OUT parameters; empty: an error is wanted
    const char* error;   // a text the error message holds: its code
};

void run_esql_cases(Session& s, const EsqlCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const EsqlCase& c = cases[i];
        std::vector<Param> outs(c.want.size(), zvpl::int_out());
        const zvw::Result r = s.query(c.text, outs);
        ASSERT_FALSE(r.messages.empty()) << c.text;
        EXPECT_EQ(r.messages.back(), "K") << c.text;
        if (c.error) {
            EXPECT_EQ(r.messages[0].rfind("E:[E", 0), 0u) << c.text << ": " << r.messages[0];
            EXPECT_NE(r.messages[0].find(c.error), std::string::npos) << c.text << ": " << r.messages[0];
            continue;
        }
        for (const std::string& m : r.messages) EXPECT_NE(m[0], 'E') << c.text << ": " << m;
        EXPECT_EQ(zvpl::out_ints(r), c.want) << c.text;
    }
}

TEST(PlEmbeddedSql, SelectIntoAndDml) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    for (const char* sql : {"CREATE TABLE t(a INTEGER, b VARCHAR(20))", "INSERT INTO t VALUES (1, 'one')",
                            "INSERT INTO t VALUES (2, 'two')", "INSERT INTO t VALUES (3, 'three')",
                            "CREATE TABLE u(a INTEGER)"})
        ASSERT_EQ(s.query(sql).messages.back(), "K") << sql;
    const EsqlCase cases[] = {
        {"DECLARE x INTEGER; BEGIN SELECT a INTO x FROM t WHERE b = 'two'; :1 := x; END;", {"2"}, nullptr},
        // Variables are bound as values; one read twice is one parameter.
        {"DECLARE k INTEGER := 3; x INTEGER; n INTEGER; BEGIN SELECT a * 10, a + k INTO x, n FROM t WHERE a = k AND "
         "a >= k; :1 := x; :2 := n; :3 := SQL%ROWCOUNT; END;",
         {"30", "6", "1"}, nullptr},
        {"DECLARE w VARCHAR(20) := 'three'; x INTEGER; BEGIN SELECT a INTO x FROM t WHERE b = w; :1 := x; END;", {"3"},
         nullptr},
        // The request's own parameters are values too.
        {"DECLARE x INTEGER; BEGIN SELECT COUNT(*) INTO x FROM t WHERE a < :2; :1 := x; :2 := 5; END;", {"0", "5"},
         nullptr},
        // No row: the handler takes it and the variable keeps its value.
        {"DECLARE x INTEGER := 7; BEGIN SELECT a INTO x FROM t WHERE a = 99; :1 := 0; EXCEPTION WHEN "
         "ERR_NO_DATA_FOUND THEN :1 := x; END;",
         {"7"}, nullptr},
        {"DECLARE x INTEGER; BEGIN SELECT a INTO x FROM t WHERE a > 1; :1 := 0; EXCEPTION WHEN ERR_MORE_DATA_FOUND "
         "THEN :1 := -1; END;",
         {"-1"}, nullptr},
        {"DECLARE x INTEGER; BEGIN SELECT a INTO x FROM t WHERE a = 99; END;", {}, "[E19009"},
        {"DECLARE x INTEGER; BEGIN SELECT a INTO x FROM t; END;", {}, "[E19010"},
        // Without FROM the INTO list is a list of assignments.
        {"DECLARE x INTEGER; y INTEGER; BEGIN SELECT 4, 5 INTO x, y; :1 := x + y; END;", {"9"}, nullptr},
        {"DECLARE x INTEGER; BEGIN SELECT 4, 5 INTO x; END;", {}, "[E19181"},
        {"DECLARE x INTEGER; BEGIN SELECT nothere INTO x FROM t; END;", {}, "[E19162"},
        // INSERT, UPDATE and DELETE with the attributes of the last statement.
        {"DECLARE v INTEGER := 40; BEGIN INSERT INTO u VALUES (v); INSERT INTO u VALUES (v + 1); :1 := SQL%ROWCOUNT; "
         "UPDATE u SET a = a + 1 WHERE a >= v; :2 := SQL%ROWCOUNT; DELETE FROM u WHERE a > 100; IF SQL%NOTFOUND THEN "
         ":3 := 1; END IF; DELETE FROM u WHERE a = 41; IF SQL%FOUND THEN :4 := SQL%ROWCOUNT; END IF; END;",
         {"1", "2", "1", "1"}, nullptr},
        {"DECLARE n INTEGER; BEGIN SELECT SUM(a) INTO n FROM u; :1 := n; END;", {"42"}, nullptr},
        // RETURNING ... INTO.
        {"DECLARE x INTEGER; y VARCHAR(20); BEGIN UPDATE t SET a = a + 100 WHERE b = 'one' RETURNING a, b INTO x, y; "
         ":1 := x; IF y = 'one' THEN :2 := 1; END IF; DELETE FROM t WHERE a = 101 RETURNING a INTO x; :3 := x; "
         "INSERT INTO t VALUES (1, 'one') RETURNING a + 1 INTO x; :4 := x; END;",
         {"101", "1", "101", "2"}, nullptr},
        {"DECLARE x INTEGER; BEGIN UPDATE t SET a = a RETURNING a INTO x; END;", {}, "[E19010"},
    };
    run_esql_cases(s, cases, std::size(cases));
    zvp::stop(f, pid);
}

// A stored routine's statements are planned once and kept; a change of the
// table they read makes them planned again.
TEST(PlEmbeddedSql, StoredRoutinePlans) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    for (const char* sql : {"CREATE TABLE u(a INTEGER)",
                            "CREATE PROCEDURE addrow(v INTEGER) AS BEGIN INSERT INTO u(a) VALUES (v); END;",
                            "CREATE FUNCTION total RETURN INTEGER AS n INTEGER; BEGIN SELECT SUM(a) INTO n FROM u; "
                            "RETURN n; END;"})
        ASSERT_EQ(s.query(sql).messages.back(), "K") << sql;
    const EsqlCase before[] = {
        {"DECLARE n INTEGER; BEGIN addrow(5); addrow(6); SELECT SUM(a) INTO n FROM u; :1 := n; END;", {"11"}, nullptr},
        {"BEGIN addrow(7); END;", {}, nullptr},
    };
    run_esql_cases(s, before, std::size(before));
    ASSERT_EQ(s.query("ALTER TABLE u ADD b INTEGER DEFAULT 9").messages.back(), "K");
    const EsqlCase after[] = {
        {"DECLARE n INTEGER; m INTEGER; BEGIN addrow(8); SELECT SUM(a), SUM(b) INTO n, m FROM u; :1 := n; :2 := m; "
         "END;",
         {"26", "36"}, nullptr},
    };
    run_esql_cases(s, after, std::size(after));
    Session other(f.port);
    ASSERT_TRUE(other.in()) << other.answer;
    run_esql_cases(other, before + 1, 1);
    zvp::stop(f, pid);
}

TEST(PlEmbeddedSql, Cursors) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    for (const char* sql : {"CREATE TABLE t(a INTEGER, b VARCHAR(20))", "INSERT INTO t VALUES (1, 'one')",
                            "INSERT INTO t VALUES (2, 'two')", "INSERT INTO t VALUES (3, 'three')",
                            "CREATE FUNCTION first_above(k INTEGER) RETURN INTEGER AS BEGIN FOR r IN (SELECT a FROM t "
                            "WHERE a > k ORDER BY a) LOOP RETURN r.a; END LOOP; RETURN -1; END;"})
        ASSERT_EQ(s.query(sql).messages.back(), "K") << sql;
    const EsqlCase cases[] = {
        // OPEN with an argument, the attributes before, during and after.
        {"DECLARE CURSOR c(lo INTEGER) IS SELECT a FROM t WHERE a >= lo ORDER BY a; x INTEGER; n INTEGER := 0; "
         "BEGIN IF c%ISOPEN THEN :1 := -1; END IF; OPEN c(2); IF c%ISOPEN AND NOT c%FOUND AND c%ROWCOUNT = 0 THEN "
         ":1 := 1; END IF; LOOP FETCH c INTO x; EXIT WHEN c%NOTFOUND; n := n + x; END LOOP; :2 := n; "
         ":3 := c%ROWCOUNT; CLOSE c; IF NOT c%ISOPEN THEN :4 := 1; END IF; END;",
         {"1", "5", "2", "1"}, nullptr},
        {"DECLARE CURSOR c IS SELECT a FROM t; BEGIN IF c%FOUND THEN NULL; END IF; END;", {}, "[E19011"},
        // The cursor keeps the values it was opened with.
        {"DECLARE k INTEGER := 1; CURSOR c IS SELECT a, b FROM t WHERE a > k ORDER BY a; x INTEGER; y VARCHAR(20); "
         "BEGIN OPEN c; k := 100; FETCH c INTO x, y; :1 := x; IF y = 'two' THEN :2 := SQL%ROWCOUNT; END IF; CLOSE c; "
         "END;",
         {"2", "1"}, nullptr},
        {"DECLARE CURSOR c IS SELECT a, b FROM t; x INTEGER; BEGIN OPEN c; FETCH c INTO x, x, x; END;", {}, "[E16028"},
        {"DECLARE CURSOR c(p INTEGER) IS SELECT a FROM t; BEGIN OPEN c; END;", {}, "[E10023"},
        // FOR over a query, and over a cursor while the loop changes the
        // table it reads: the rows are those of the opening.
        {"DECLARE n INTEGER := 0; BEGIN FOR r IN (SELECT a, b FROM t ORDER BY a) LOOP n := n * 10 + r.a; END LOOP; "
         ":1 := n; END;",
         {"123"}, nullptr},
        {"DECLARE CURSOR c(lo INTEGER) IS SELECT a FROM t WHERE a >= lo; n INTEGER := 0; BEGIN FOR r IN c(1) LOOP "
         "UPDATE t SET a = a + 10 WHERE a = r.a; INSERT INTO t VALUES (r.a + 100, 'new'); n := n + 1; END LOOP; "
         ":1 := n; SELECT COUNT(*) INTO n FROM t WHERE a > 100; :2 := n; DELETE FROM t WHERE a > 100; "
         "UPDATE t SET a = a - 10; SELECT SUM(a) INTO n FROM t; :3 := n; END;",
         {"3", "3", "6"}, nullptr},
        // Leaving a loop by EXIT, RETURN, GOTO and an exception.
        {"DECLARE n INTEGER := 0; BEGIN FOR i IN 1..3 LOOP FOR r IN (SELECT a FROM t ORDER BY a) LOOP n := n + r.a; "
         "EXIT WHEN r.a = 2; END LOOP; END LOOP; :1 := n; :2 := first_above(1); :3 := first_above(5); END;",
         {"9", "2", "-1"}, nullptr},
        {"DECLARE n INTEGER := 0; BEGIN <<again>> n := n + 1; FOR r IN (SELECT a FROM t) LOOP IF n < 3 THEN GOTO "
         "again; END IF; END LOOP; :1 := n; BEGIN FOR r IN (SELECT a FROM t) LOOP n := r.a / 0; END LOOP; EXCEPTION "
         "WHEN ERR_DIV_ZERO THEN :2 := 7; END; END;",
         {"3", "7"}, nullptr},
        // The end of the transaction closes the cursor under the loop.
        {"DECLARE n INTEGER := 0; BEGIN FOR r IN (SELECT a FROM t) LOOP n := n + 1; COMMIT; END LOOP; EXCEPTION "
         "WHEN ERR_CUR_NO_OPEN THEN :1 := n; END;",
         {"1"}, nullptr},
    };
    run_esql_cases(s, cases, std::size(cases));
    zvp::stop(f, pid);
}

// BULK COLLECT empties its collections and appends a member per row.
TEST(PlEmbeddedSql, BulkCollect) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    for (const char* sql : {"CREATE TABLE t(a INTEGER, b VARCHAR(20))", "INSERT INTO t VALUES (1, 'one')",
                            "INSERT INTO t VALUES (2, 'two')", "INSERT INTO t VALUES (3, 'three')",
                            "INSERT INTO t VALUES (4, 'four')", "INSERT INTO t VALUES (5, 'five')",
                            "CREATE TABLE u(a INTEGER)"})
        ASSERT_EQ(s.query(sql).messages.back(), "K") << sql;
    const EsqlCase cases[] = {
        // The old members go; SQL%ROWCOUNT counts the rows.
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(7, 8, 9, 10, 11, 12); BEGIN SELECT a BULK COLLECT INTO v "
         "FROM t ORDER BY a; :1 := v.COUNT; :2 := v(1); :3 := v(v.LAST); :4 := SQL%ROWCOUNT; END;",
         {"5", "1", "5", "5"}, nullptr},
        {"DECLARE TYPE ib IS TABLE OF INTEGER INDEX BY INTEGER; TYPE sb IS TABLE OF VARCHAR(20) INDEX BY INTEGER; "
         "x ib; y sb; BEGIN x(100) := 5; SELECT a * 10, b BULK COLLECT INTO x, y FROM t WHERE a > 2 ORDER BY a; "
         ":1 := x.COUNT; :2 := x(1); :3 := x.LAST; IF y(3) = 'five' THEN :4 := 1; END IF; END;",
         {"3", "30", "3", "1"}, nullptr},
        {"DECLARE TYPE va IS VARRAY(10) OF INTEGER; v va := va(1); BEGIN SELECT a BULK COLLECT INTO v FROM t WHERE "
         "a <= 3 ORDER BY a DESC; :1 := v.COUNT; :2 := v(1); END;",
         {"3", "3"}, nullptr},
        {"DECLARE TYPE r IS RECORD(a INTEGER, b VARCHAR(20)); TYPE rt IS TABLE OF r; v rt := rt(); BEGIN SELECT a, b "
         "BULK COLLECT INTO v FROM t ORDER BY a; :1 := v.COUNT; :2 := v(2).a; IF v(4).b = 'four' THEN :3 := 1; END "
         "IF; END;",
         {"5", "2", "1"}, nullptr},
        // No row: the collection is left empty and nothing is raised.
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(1, 2); BEGIN SELECT a BULK COLLECT INTO v FROM t WHERE "
         "a > 99; :1 := v.COUNT; :2 := SQL%ROWCOUNT; END;",
         {"0", "0"}, nullptr},
        {"DECLARE TYPE va IS VARRAY(3) OF INTEGER; v va := va(); BEGIN SELECT a BULK COLLECT INTO v FROM t; END;", {},
         "[E19193"},
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := NULL; BEGIN SELECT a BULK COLLECT INTO v FROM t; END;", {},
         "[E19214"},
        {"DECLARE x INTEGER; BEGIN SELECT a BULK COLLECT INTO x FROM t; END;", {}, "[E17058"},
        {"DECLARE TYPE ib IS TABLE OF INTEGER INDEX BY VARCHAR(10); x ib; BEGIN SELECT a BULK COLLECT INTO x FROM t; "
         "END;",
         {}, "[E5146"},
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(); BEGIN SELECT a, b BULK COLLECT INTO v FROM t; END;", {},
         "[E17057"},
        // FETCH with LIMIT: 2, 2, 1 and then no member.
        {"DECLARE CURSOR c IS SELECT a FROM t ORDER BY a; TYPE nt IS TABLE OF INTEGER; v nt := nt(); n INTEGER := 0; "
         "m INTEGER := 0; BEGIN OPEN c; LOOP FETCH c BULK COLLECT INTO v LIMIT 2; n := n * 10 + v.COUNT; EXIT WHEN "
         "v.COUNT = 0; FOR i IN 1..v.COUNT LOOP m := m + v(i); END LOOP; END LOOP; :1 := n; :2 := m; "
         ":3 := c%ROWCOUNT; CLOSE c; END;",
         {"2210", "15", "5"}, nullptr},
        {"DECLARE CURSOR c IS SELECT a, b FROM t WHERE a < 3 ORDER BY a; TYPE r IS RECORD(a INTEGER, b VARCHAR(20)); "
         "TYPE va IS VARRAY(5) OF r; v va := va(); BEGIN OPEN c; FETCH c BULK COLLECT INTO v; :1 := v.COUNT; "
         ":2 := v(2).a; CLOSE c; END;",
         {"2", "2"}, nullptr},
        {"DECLARE CURSOR c IS SELECT a, b FROM t; TYPE nt IS TABLE OF INTEGER; v nt := nt(); BEGIN OPEN c; FETCH c "
         "BULK COLLECT INTO v; END;",
         {}, "[E16028"},
        // RETURNING ... BULK COLLECT INTO.
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(); BEGIN INSERT INTO u SELECT a FROM t; UPDATE u SET a = "
         "a + 10 WHERE a > 3 RETURNING a BULK COLLECT INTO v; :1 := v.COUNT; :2 := v(1) + v(2); DELETE FROM u "
         "RETURNING a BULK COLLECT INTO v; :3 := v.COUNT; END;",
         {"2", "29", "5"}, nullptr},
    };
    run_esql_cases(s, cases, std::size(cases));
    zvp::stop(f, pid);
}

// FORALL runs its statement once per index; each turn is a statement of
// its own.
TEST(PlEmbeddedSql, Forall) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    ASSERT_EQ(s.query("CREATE TABLE u(a INTEGER)").messages.back(), "K");
    const EsqlCase cases[] = {
        // SQL%ROWCOUNT is the last turn's; a range that is empty runs nothing.
        {"DECLARE n INTEGER; BEGIN FORALL i IN 1..5 INSERT INTO u VALUES (i * 10); :1 := SQL%ROWCOUNT; FORALL i IN "
         "3..1 DELETE FROM u; SELECT SUM(a) INTO n FROM u; :2 := n; DELETE FROM u; END;",
         {"1", "150"}, nullptr},
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(4, 5, 6); n INTEGER; BEGIN FORALL i IN 1..v.COUNT INSERT "
         "INTO u VALUES (v(i)); FORALL j IN 2..3 DELETE FROM u WHERE a = v(j); SELECT SUM(a) INTO n FROM u; :1 := n; "
         "DELETE FROM u; END;",
         {"4"}, nullptr},
        // The third turn divides by zero: the two turns before it stay.
        {"DECLARE n INTEGER; BEGIN FORALL i IN 1..4 INSERT INTO u VALUES (10 / (3 - i)); :2 := 1; EXCEPTION WHEN "
         "OTHERS THEN SELECT COUNT(*) INTO n FROM u; :1 := n; DELETE FROM u; END;",
         {"2", "NULL"}, nullptr},
        // RETURNING ... BULK COLLECT INTO keeps every turn's rows.
        {"DECLARE TYPE nt IS TABLE OF INTEGER; r nt := nt(99); BEGIN INSERT INTO u VALUES (1); INSERT INTO u VALUES "
         "(2); INSERT INTO u VALUES (2); FORALL i IN 1..3 UPDATE u SET a = a + 100 WHERE a = i RETURNING a BULK "
         "COLLECT INTO r; :1 := r.COUNT; :2 := r(1); :3 := r(r.LAST); DELETE FROM u; END;",
         {"3", "101", "102"}, nullptr},
        // INDICES OF visits the live indexes in order.
        {"DECLARE TYPE ib IS TABLE OF INTEGER INDEX BY INTEGER; TYPE nt IS TABLE OF INTEGER; x ib; v nt := nt(1, 2, "
         "3, 4); n INTEGER; BEGIN x(3) := 30; x(7) := 70; x(5) := 50; FORALL i IN INDICES OF x INSERT INTO u VALUES "
         "(x(i) + i); SELECT SUM(a) INTO n FROM u; :1 := n; DELETE FROM u; v.DELETE(2); FORALL i IN INDICES OF v "
         "INSERT INTO u VALUES (i); SELECT SUM(a) INTO n FROM u; :2 := n; DELETE FROM u; END;",
         {"165", "8"}, nullptr},
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(1, 2, 3, 4, 5); n INTEGER; BEGIN v.DELETE(3); FORALL i IN "
         "INDICES OF v BETWEEN 2 AND 4 INSERT INTO u VALUES (v(i)); SELECT SUM(a) INTO n FROM u; :1 := n; FORALL i IN "
         "INDICES OF v BETWEEN 6 AND 9 DELETE FROM u; :2 := SQL%ROWCOUNT; DELETE FROM u; END;",
         {"6", "1"}, nullptr},
        {"DECLARE n INTEGER; BEGIN FORALL i IN INDICES OF n DELETE FROM u; END;", {}, "[E17080"},
        {"DECLARE n INTEGER; BEGIN FORALL i IN INDICES OF m DELETE FROM u; END;", {}, "[E19176"},
        {"BEGIN FORALL i IN 1..2 INSERT INTO nothere VALUES (i); END;", {}, "[E19182"},
    };
    run_esql_cases(s, cases, std::size(cases));
    zvp::stop(f, pid);
}

// The server's resident memory in KB (the work memory it reports covers
// its shared pool only, not the sessions' contexts), or -1.
int64_t resident_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

// Cursors left by RETURN, GOTO and exceptions 10^5 times leave nothing
// behind.
TEST(PlEmbeddedSql, LeftCursorsKeepMemoryFlat) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    for (const char* sql : {"CREATE TABLE t(a INTEGER)", "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)",
                            "CREATE FUNCTION first_a RETURN INTEGER AS BEGIN FOR r IN (SELECT a FROM t) LOOP RETURN "
                            "r.a; END LOOP; RETURN 0; END;"})
        ASSERT_EQ(s.query(sql).messages.back(), "K") << sql;
    const char* exits[] = {
        "DECLARE n INTEGER := 0; BEGIN FOR i IN 1..%d LOOP n := n + first_a(); END LOOP; :1 := n; END;",
        "DECLARE n INTEGER := 0; BEGIN FOR i IN 1..%d LOOP FOR r IN (SELECT a FROM t) LOOP GOTO next; END LOOP; "
        "<<next>> n := n + 1; END LOOP; :1 := n; END;",
        "DECLARE n INTEGER := 0; BEGIN FOR i IN 1..%d LOOP BEGIN FOR r IN (SELECT a FROM t) LOOP n := n + 1 / 0; "
        "END LOOP; EXCEPTION WHEN OTHERS THEN n := n + 1; END; END LOOP; :1 := n; END;",
    };
    auto run = [&](const char* form, int times) {
        char text[512];
        std::snprintf(text, sizeof text, form, times);
        const EsqlCase c{text, {std::to_string(times)}, nullptr};
        run_esql_cases(s, &c, 1);
    };
    for (const char* form : exits) run(form, 2000);
    const int64_t before = resident_kb(pid);
    ASSERT_GT(before, 0);
    for (const char* form : exits) run(form, 33334);
    // A cursor left open holds a few KB: 10^5 of them, hundreds of MB. Under a
    // sanitizer freed blocks wait in its quarantine (256 MB at most) first.
    const int64_t limit_kb = (zvp::sanitized() ? 320 : 16) * 1024;
    EXPECT_LT(resident_kb(pid) - before, limit_kb) << "cursors left behind hold memory";
    zvp::stop(f, pid);
}

// A value a query gives into a variable, a record's field or a collection
// is checked against the target's declaration as an assignment is: a text
// longer than the target fails, whether it comes by SELECT ... INTO, a
// FETCH or a BULK COLLECT, and nothing is kept beyond the declared length.
TEST(PlEmbeddedSql, IntoTargetsKeepTheirDeclaredLengths) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE words (id INTEGER, w VARCHAR(10))", ""},
                      {"INSERT INTO words VALUES (1, 'ab'), (2, 'three')", ""}});
    const char* const rec = "DECLARE TYPE rr IS RECORD (id INTEGER, w VARCHAR(3)); r rr; ";
    const std::string fetch = std::string(rec) + "CURSOR k IS SELECT id, w FROM words WHERE id = ";
    zvpl::run_sql(s, {{"DECLARE v VARCHAR(3); BEGIN SELECT w INTO v FROM words WHERE id = 2; END;", "17090"},
                      {(std::string(rec) + "BEGIN SELECT id, w INTO r FROM words WHERE id = 2; END;").c_str(), "17090"},
                      {(std::string(rec) + "BEGIN SELECT id, w INTO r.id, r.w FROM words WHERE id = 2; END;").c_str(),
                       "17090"},
                      {(fetch + "2; BEGIN OPEN k; FETCH k INTO r; END;").c_str(), "17090"},
                      {"DECLARE TYPE ws IS TABLE OF VARCHAR(3); t ws; BEGIN SELECT w BULK COLLECT INTO t FROM words; END;",
                       "17090"}});
    zvpl::run_out_cases(
        s, {{"DECLARE v VARCHAR(3); BEGIN SELECT w INTO v FROM words WHERE id = 1; :1 := LENGTH(v); END;", {"2"}},
            {(fetch + "1; BEGIN OPEN k; FETCH k INTO r; :1 := LENGTH(r.w); END;").c_str(), {"2"}},
            {(std::string(rec) + "BEGIN SELECT id, w INTO r FROM words WHERE id = 1; :1 := LENGTH(r.w); END;").c_str(),
             {"2"}}});
    zvp::stop(f, pid);
}

}  // namespace
