// Cursors and rows in stored code, over TCP: cursor attributes as operands
// inside larger expressions; a table's row (table%ROWTYPE) as a formal and
// a result of stored and nested routines, the routines following the
// table's changes; a cursor's row the same inside its block; FETCH into a
// record's fields.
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

// A block and its two CHAR OUT parameters after it ran, or {"E<code>"}
// with the code of its failure.
struct RowCase {
    std::string text;
    Strings want;
};

void run_row_cases(Session& s, const std::vector<RowCase>& cases) {
    for (const RowCase& c : cases) {
        const zvw::Param out{30, "", "", 2};
        const zvw::Result r = s.query(c.text, {out, out});
        Strings got;
        if (!zvpl::fail_code(r).empty()) got.push_back("E" + zvpl::fail_code(r));
        else
            for (const zvw::OutParam& p : r.outs) got.push_back(p.value);
        EXPECT_EQ(got, c.want) << c.text << ": " << ::testing::PrintToString(r.messages);
    }
}

void row_tables(Session& s) {
    zvpl::run_sql(s, {{"CREATE TABLE rt (a INTEGER, b VARCHAR(10))", ""},
                      {"INSERT INTO rt VALUES (1, 'one'), (2, 'two'), (3, 'three')", ""}});
}

TEST(PlCursorRow, AttributesAreOperandsOfTheirNeighbours) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    row_tables(s);
    // Two rows fetched from c before each case's statements.
    const std::string fetched =
        "DECLARE CURSOR c IS SELECT a FROM rt ORDER BY a; rc SYS_REFCURSOR; n INTEGER := 7; m INTEGER := 5; "
        "BEGIN OPEN c; FETCH c INTO n; FETCH c INTO n; n := 7; ";
    run_row_cases(s, {
        // The attribute binds to its cursor, not to the operator before it.
        {fetched + ":1 := 'x' || c%ROWCOUNT || 'y'; :2 := 10 * c%ROWCOUNT; END;", {"x2y", "20"}},
        {fetched + ":1 := -c%ROWCOUNT; :2 := 'f' || CASE WHEN c%FOUND THEN 'T' END; END;", {"-2", "fT"}},
        {fetched + "UPDATE rt SET a = a; :1 := 'n' || SQL%ROWCOUNT; :2 := 100 * SQL%ROWCOUNT + 1; END;",
         {"n3", "301"}},
        {fetched + "OPEN rc FOR SELECT a FROM rt; FETCH rc INTO n; :1 := 'r' || rc%ROWCOUNT; "
                   ":2 := 2 * 3 * rc%ROWCOUNT; END;",
         {"r1", "6"}},
        // Between numbers the remainder keeps its place among * and /.
        {fetched + ":1 := 3 * n % m; :2 := 7 * 3 % 5 || 'z'; END;", {"1", "1z"}},
        // A name that is no cursor before an attribute stays an error.
        {fetched + ":1 := 'x' || n%ROWCOUNT; END;", {"E17021"}},
    });
    zvp::stop(f, pid);
}

TEST(PlCursorRow, TableRowsAsFormalsAndResults) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    row_tables(s);
    zvpl::run_sql(s, {
        {"CREATE TABLE other (a INTEGER, b VARCHAR(10))", ""},
        {"CREATE FUNCTION row_sum(r rt%ROWTYPE) RETURN INTEGER IS BEGIN RETURN r.a + LENGTH(r.b); END;", ""},
        {"CREATE FUNCTION row_of(k INTEGER) RETURN rt%ROWTYPE IS r rt%ROWTYPE; "
         "BEGIN SELECT * INTO r FROM rt WHERE a = k; RETURN r; END;", ""},
        {"CREATE PROCEDURE row_get(k INTEGER, r OUT rt%ROWTYPE) IS BEGIN SELECT * INTO r FROM rt WHERE a = k; END;", ""},
        {"CREATE PROCEDURE row_bump(r IN OUT rt%ROWTYPE) IS BEGIN r.a := r.a * 10; r.b := r.b || '!'; END;", ""},
        // A header's row type names a table that must exist.
        {"CREATE FUNCTION no_row(r nothing%ROWTYPE) RETURN INTEGER IS BEGIN RETURN 1; END;", "17002"},
        // SQL has no row value to give or take.
        {"SELECT row_sum(1) FROM rt", "19067"},
        {"EXECUTE row_of(1)", "19067"},
    });
    const std::vector<RowCase> calls = {
        {"DECLARE r rt%ROWTYPE; BEGIN SELECT * INTO r FROM rt WHERE a = 3; :1 := row_sum(r); "
         ":2 := row_sum(row_of(2)); END;",
         {"8", "5"}},
        {"DECLARE r rt%ROWTYPE; BEGIN r := row_of(1); :1 := r.a || r.b; row_get(3, r); :2 := r.a || r.b; END;",
         {"1one", "3three"}},
        {"DECLARE r rt%ROWTYPE; BEGIN row_get(2, r); row_bump(r); :1 := r.a; :2 := r.b; END;", {"20", "two!"}},
        // Every mention of the table is one type: rows assign to each other.
        {"DECLARE r1 rt%ROWTYPE; r2 rt%ROWTYPE; BEGIN r2 := row_of(3); r1 := r2; :1 := r1.b; :2 := r1.a; END;",
         {"three", "3"}},
        // Nested routines take and give rows the same way.
        {"DECLARE r rt%ROWTYPE; FUNCTION up(x rt%ROWTYPE) RETURN rt%ROWTYPE IS y rt%ROWTYPE; "
         "BEGIN y := x; y.a := x.a + 100; RETURN y; END; "
         "BEGIN r := up(row_of(1)); :1 := r.a; :2 := r.b; END;",
         {"101", "one"}},
        // Another table's row does not fit.
        {"DECLARE o other%ROWTYPE; n INTEGER; BEGIN n := row_sum(o); END;", {"E10074"}},
        {"DECLARE o other%ROWTYPE; BEGIN o := row_of(1); END;", {"E17076"}},
    };
    run_row_cases(s, calls);
    // Nor has a routine named at run time.
    zvpl::run_sql(s, {{"SET PROCEDURE_LANGUAGE TO 'TSQL'", ""},
                      {"DECLARE @rc INT\nDECLARE @s VARCHAR(40)\nSET @s = 'row_sum'\nEXEC @rc = @s 1", "19067"},
                      {"SET PROCEDURE_LANGUAGE TO 'PL/SQL'", ""}});
    // A new column: the routines compile again with the row it makes.
    zvpl::run_sql(s, {{"ALTER TABLE rt ADD c INTEGER", ""}, {"UPDATE rt SET c = a * 7", ""}});
    run_row_cases(s, {{"DECLARE r rt%ROWTYPE; BEGIN r := row_of(2); :1 := r.c; row_bump(r); :2 := r.a || r.b || r.c; END;",
                       {"14", "20two!14"}}});
    pid = zvpl::restart(f, pid);
    Session again(f.port);
    ASSERT_TRUE(again.in()) << again.answer;
    run_row_cases(again, {{"DECLARE r rt%ROWTYPE; BEGIN row_get(3, r); :1 := row_sum(r); :2 := r.c; END;", {"8", "21"}}});
    // Without the table the routines that take its rows are not valid.
    zvpl::run_sql(again, {{"DROP TABLE rt CASCADE", ""}});
    run_row_cases(again, {{"DECLARE n INTEGER; BEGIN n := row_sum(NULL); END;", {"E8014"}}});
    zvp::stop(f, pid);
}

// A record of a table's row, given whole to a stored function whose formal
// is that row, inside the routine's own SQL statements: queries, INSERT
// and UPDATE, package functions; a row of another table, a record used
// anywhere else, in a cursor's query or bound to dynamic SQL, and a
// client's value are refused.
TEST(PlCursorRow, RecordsGoWholeToRowFormalsInsideSql) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    row_tables(s);
    zvpl::run_sql(s, {
        {"CREATE TABLE other (a INTEGER, b VARCHAR(10))", ""},
        {"CREATE TABLE rlog (v INTEGER)", ""},
        {"CREATE FUNCTION row_sum(r rt%ROWTYPE) RETURN INTEGER IS BEGIN RETURN r.a + LENGTH(r.b); END;", ""},
        {"CREATE PACKAGE rows IS FUNCTION tag(r rt%ROWTYPE, p VARCHAR) RETURN VARCHAR; END;", ""},
        {"CREATE PACKAGE BODY rows IS FUNCTION tag(r rt%ROWTYPE, p VARCHAR) RETURN VARCHAR IS "
         "BEGIN RETURN p || r.b; END; END;", ""},
        {"CREATE PROCEDURE keep(k INTEGER) IS r rt%ROWTYPE; BEGIN SELECT * INTO r FROM rt WHERE a = k; "
         "INSERT INTO rlog VALUES (row_sum(r)); INSERT INTO rlog SELECT row_sum(r) * 100 + a FROM rt WHERE a > 1; "
         "UPDATE rlog SET v = v + row_sum(r) WHERE v = 5; END;", ""},
    });
    const std::string one = "DECLARE r rt%ROWTYPE; n INTEGER; t VARCHAR(20); BEGIN SELECT * INTO r FROM rt WHERE a = 3; ";
    run_row_cases(s, {
        {one + "SELECT row_sum(r) INTO n FROM dual; :1 := n; SELECT rows.tag(r, 'x') INTO t FROM dual; :2 := t; END;",
         {"8", "xthree"}},
        // Per row of a query, beside its columns; a NULL record.
        {one + "SELECT SUM(row_sum(r) + a) INTO n FROM rt; :1 := n; r := NULL; "
               "SELECT COUNT(*) INTO n FROM rt WHERE row_sum(r) IS NULL; :2 := n; END;",
         {"30", "3"}},
        // A cursor keeps copies of the values its query reads: a record
        // is none it can copy.
        {"DECLARE r rt%ROWTYPE; t VARCHAR(20); CURSOR c IS SELECT rows.tag(r, b) FROM rt; BEGIN NULL; END;",
         {"E19067"}},
        {"DECLARE r rt%ROWTYPE; BEGIN FOR x IN (SELECT row_sum(r) v FROM rt) LOOP NULL; END LOOP; END;", {"E19067"}},
        {"DECLARE r rt%ROWTYPE; c SYS_REFCURSOR; BEGIN OPEN c FOR SELECT row_sum(r) FROM rt; END;", {"E19067"}},
        // Another table's row, and a record anywhere but a row formal.
        {"DECLARE o other%ROWTYPE; n INTEGER; BEGIN SELECT row_sum(o) INTO n FROM dual; END;", {"E19162"}},
        {"DECLARE r rt%ROWTYPE; n INTEGER; BEGIN SELECT COUNT(*) INTO n FROM rt WHERE r IS NULL; END;", {"E19162"}},
        {"DECLARE r rt%ROWTYPE; n INTEGER; BEGIN SELECT LENGTH(r) INTO n FROM dual; END;", {"E19162"}},
        {"DECLARE r rt%ROWTYPE; BEGIN INSERT INTO rlog VALUES (r); END;", {"E19182"}},
        // Dynamic SQL's binds are not checked when the code compiles.
        {one + "EXECUTE IMMEDIATE 'SELECT row_sum(:1) FROM dual' INTO n USING r; END;", {"E17007"}},
    });
    zvpl::run_sql(s, {{"EXECUTE keep(2)", ""}});
    EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(SUM(v) AS INTEGER) FROM rlog"), std::to_string(10 + 502 + 503));
    // A client's value is no row.
    const zvw::Result typed = s.query("SELECT row_sum(:1)", {zvw::Param{5, zvw::be32(7), "", 1}});
    EXPECT_EQ(zvpl::err_code(typed), "19067") << ::testing::PrintToString(typed.messages);
    zvp::stop(f, pid);
}

TEST(PlCursorRow, CursorRowsAndFetchIntoFields) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    row_tables(s);
    const std::string decls =
        "DECLARE CURSOR c IS SELECT a, b FROM rt ORDER BY a; rc SYS_REFCURSOR; r rt%ROWTYPE; n INTEGER; ";
    run_row_cases(s, {
        {decls + "BEGIN OPEN c; FETCH c INTO r.a, r.b; FETCH c INTO n, r.b; :1 := r.a || r.b; :2 := n; END;",
         {"1two", "2"}},
        {decls + "BEGIN OPEN rc FOR SELECT b, a FROM rt WHERE a = 3; FETCH rc INTO r.b, r.a; :1 := r.a; :2 := r.b; END;",
         {"3", "three"}},
        // Past the last row the fields receive NULL, as variables do.
        {decls + "BEGIN OPEN c; LOOP FETCH c INTO r.a, r.b; EXIT WHEN c%NOTFOUND; n := r.a; END LOOP; "
                 ":1 := n; :2 := NVL(r.b, 'none'); END;",
         {"3", "none"}},
        {decls + "BEGIN OPEN c; FETCH c INTO r.nope, n; END;", {"E19156"}},
        // A cursor's row is one type for the block and the routines in it.
        {"DECLARE CURSOR c IS SELECT a, b FROM rt ORDER BY a; r c%ROWTYPE; r2 c%ROWTYPE; "
         "FUNCTION g(x c%ROWTYPE) RETURN c%ROWTYPE IS y c%ROWTYPE; BEGIN y := x; y.b := x.b || '?'; RETURN y; END; "
         "BEGIN OPEN c; FETCH c INTO r; r2 := g(r); :1 := r2.a; r := r2; :2 := r.b; END;",
         {"1", "one?"}},
        {decls + "PROCEDURE p(x rt%ROWTYPE) IS CURSOR k IS SELECT a, b FROM rt; BEGIN OPEN k; FETCH k INTO x.a, x.b; END; "
                 "BEGIN p(r); END;",
         {"E19174"}},
    });
    zvp::stop(f, pid);
}

}  // namespace
