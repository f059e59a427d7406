// The installed dynamic-SQL package over TCP: statements parsed, bound by
// position and by name, run, fetched and read column by column, closed;
// and handles that name no statement of the session (closed, another
// session's, made up) finding nothing.
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

// Routines over the package, each a step the tests call from SQL.
const std::vector<zvpl::SqlCase> DYN_ROUTINES = {
    {"CREATE TABLE dt (id INTEGER, name VARCHAR(20), amount NUMERIC(10,2))", ""},
    {"INSERT INTO dt VALUES (1, 'one', 1.5), (2, 'two', 2.25), (3, 'three', 3)", ""},
    {"CREATE TABLE dyn_out (v INTEGER)", ""},
    // The sum of the ids from lo on, read row by row.
    {"CREATE FUNCTION dyn_sum(lo INTEGER) RETURN INTEGER IS h VARCHAR(16); k INTEGER; n INTEGER := 0; v INTEGER; "
     "BEGIN k := zv_sql.parse('SELECT id FROM dt WHERE id >= :lo', h); k := zv_sql.bind_by_name(h, ':lo', lo); "
     "k := zv_sql.execute(h); WHILE zv_sql.fetch_row(h) = 1 LOOP zv_sql.column_value(h, 1, v); n := n + v; END LOOP; "
     "k := zv_sql.close_stmt(h); RETURN n; END;",
     ""},
    // A text's kind, parameter and column counts: kind * 100 + params * 10 + columns.
    {"CREATE FUNCTION dyn_kind(q VARCHAR) RETURN INTEGER IS h VARCHAR(16); k INTEGER; p INTEGER; c INTEGER; "
     "BEGIN k := zv_sql.parse(q, h, p, c); IF k = 0 THEN RETURN 0; END IF; "
     "IF zv_sql.close_stmt(h) <> 1 THEN RETURN -1; END IF; RETURN k * 100 + p * 10 + c; END;",
     ""},
    // An UPDATE run twice with the same bound values: both counts kept in
    // dyn_out (a function a query calls changes no data).
    {"CREATE PROCEDURE dyn_twice(x INTEGER) IS h VARCHAR(16); k INTEGER; a INTEGER; b INTEGER; "
     "BEGIN k := zv_sql.parse('UPDATE dt SET amount = amount + 1 WHERE id <= ?', h); "
     "k := zv_sql.bind(h, 1, x); a := zv_sql.execute(h); b := zv_sql.execute(h); k := zv_sql.close_stmt(h); "
     "INSERT INTO dyn_out VALUES (a * 10 + b); END;",
     ""},
    // Column n of the row with id x, as text.
    {"CREATE FUNCTION dyn_col(x INTEGER, n INTEGER) RETURN VARCHAR IS h VARCHAR(16); k INTEGER; v VARCHAR(40); "
     "BEGIN k := zv_sql.parse('SELECT id, name, amount FROM dt WHERE id = ?', h); k := zv_sql.bind(h, 1, x); "
     "k := zv_sql.execute(h); k := zv_sql.fetch_row(h); zv_sql.column_value(h, n, v); k := zv_sql.close_stmt(h); "
     "RETURN NVL(v, 'null'); END;",
     ""},
    // Binds and fetches that find nothing: -1 for each bad bind, then the
    // fetches before and after the last row.
    {"CREATE FUNCTION dyn_edges RETURN VARCHAR IS h VARCHAR(16); r VARCHAR(40) := ''; "
     "BEGIN IF zv_sql.parse('SELECT id FROM dt WHERE id = :x', h) <> 1 THEN RETURN 'kind'; END IF; "
     "r := r || zv_sql.bind(h, 0, 1) || zv_sql.bind(h, 2, 1) || zv_sql.bind_by_name(h, 'nosuch', 1) || ','; "
     "r := r || zv_sql.fetch_row(h) || zv_sql.bind_by_name(h, 'x', 2) || zv_sql.execute(h); "
     "r := r || zv_sql.fetch_row(h) || zv_sql.fetch_row(h) || ','; "
     "r := r || zv_sql.define_column(h, 1, 30, 10) || zv_sql.close_stmt(h) || zv_sql.close_stmt(h); RETURN r; END;",
     ""},
    // One step on a handle given from outside.
    {"CREATE FUNCTION h_parse(q VARCHAR) RETURN VARCHAR IS h VARCHAR(16); k INTEGER; "
     "BEGIN k := zv_sql.parse(q, h); RETURN h; END;",
     ""},
    {"CREATE FUNCTION h_exec(h VARCHAR) RETURN INTEGER IS BEGIN RETURN zv_sql.execute(h); END;", ""},
    {"CREATE FUNCTION h_fetch(h VARCHAR) RETURN INTEGER IS BEGIN RETURN zv_sql.fetch_row(h); END;", ""},
    {"CREATE FUNCTION h_bind(h VARCHAR) RETURN INTEGER IS BEGIN RETURN zv_sql.bind(h, 1, 2); END;", ""},
    {"CREATE FUNCTION h_get(h VARCHAR, n INTEGER) RETURN INTEGER IS v INTEGER; "
     "BEGIN zv_sql.column_value(h, n, v); RETURN v; END;",
     ""},
    {"CREATE FUNCTION h_define(h VARCHAR, n INTEGER, t INTEGER) RETURN INTEGER IS "
     "BEGIN RETURN zv_sql.define_column(h, n, t, -1); END;",
     ""},
    {"CREATE FUNCTION h_close(h VARCHAR) RETURN INTEGER IS BEGIN RETURN zv_sql.close_stmt(h); END;", ""},
    {"CREATE FUNCTION h_one(h VARCHAR) RETURN INTEGER IS k INTEGER; v INTEGER; "
     "BEGIN k := zv_sql.execute(h); k := zv_sql.fetch_row(h); zv_sql.column_value(h, 1, v); RETURN v; END;",
     ""},
};

TEST(PackageSql, ParseBindRunFetchAndClose) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, DYN_ROUTINES);
    const struct {
        const char* call;
        const char* value;
    } ints[] = {
        {"dyn_sum(1)", "6"},
        {"dyn_sum(2)", "5"},
        {"dyn_sum(9)", "0"},
        {"dyn_kind('SELECT id, name FROM dt WHERE id = :x OR id = ?')", "122"},
        {"dyn_kind('SELECT id FROM dt')", "101"},
        {"dyn_kind('UPDATE dt SET id = id WHERE id = ?')", "210"},
        {"dyn_kind('INSERT INTO dt (id) VALUES (?)')", "310"},
        {"dyn_kind('DELETE FROM dt WHERE id = 99')", "400"},
        {"dyn_kind('CREATE TABLE never_made (a INTEGER)')", "0"},
        {"dyn_kind('SELECT nosuch FROM dt')", "E10049"},
        {"dyn_kind('SELEC id FROM dt')", "E19132"},
        {"zv_sql.exec_sql('INSERT INTO dt VALUES (5, ''five'', 5)')", "E14021"},
    };
    for (const auto& c : ints) EXPECT_EQ(zvpl::one_int(s, std::string("SELECT ") + c.call), c.value) << c.call;
    // DDL was not run by PARSE; EXEC_SQL runs the first statement only.
    EXPECT_EQ(zvpl::one_int(s, "SELECT COUNT(*) FROM never_made"), "E5021");
    zvpl::run_sql(s, {{"BEGIN dyn_twice(2); END;", ""},
                      {"DECLARE k INTEGER; BEGIN k := zv_sql.exec_sql('INSERT INTO dt VALUES (7, ''seven'', 7); "
                       "INSERT INTO dt VALUES (8, ''eight'', 8)'); INSERT INTO dyn_out VALUES (k); END;",
                       ""}});
    EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(SUM(v) AS INTEGER) FROM dyn_out"), "22");
    EXPECT_EQ(zvpl::one_int(s, "SELECT dyn_sum(4)"), "7");
    // Columns of every kind read as text; the UPDATE above ran twice.
    const struct {
        const char* args;
        const char* value;
    } cols[] = {{"1, 1", "1"}, {"1, 2", "one"}, {"1, 3", "3.5"}, {"3, 3", "3"}, {"9, 1", "null"}};
    for (const auto& c : cols)
        EXPECT_EQ(zvpl::one_value(s, std::string("SELECT dyn_col(") + c.args + ")"), c.value) << c.args;
    EXPECT_EQ(zvpl::one_value(s, "SELECT dyn_col(1, 0)"), "E10109");
    EXPECT_EQ(zvpl::one_value(s, "SELECT dyn_col(1, 4)"), "E10109");
    EXPECT_EQ(zvpl::one_value(s, "SELECT dyn_edges()"), "-1-1-1,00010,11-1");
    zvp::stop(f, pid);
}

TEST(PackageSql, HandlesNameOnlyTheSessionsOpenStatements) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    Session t(f.port);
    ASSERT_TRUE(t.in()) << t.answer;
    zvpl::run_sql(s, DYN_ROUTINES);
    const std::string h = zvpl::one_value(s, "SELECT h_parse('SELECT id FROM dt WHERE id = ?')");
    ASSERT_EQ(h.size(), 16u) << h;
    const std::string q = "'" + h + "'";
    const std::string upd = zvpl::one_value(s, "SELECT h_parse('UPDATE dt SET id = id')");
    ASSERT_EQ(upd.size(), 16u) << upd;
    // The statement outlives the call that parsed it.
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_bind(" + q + ")"), "0");
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_one(" + q + ")"), "2");
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_define(" + q + ", 1, 30)"), "1");
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_define(" + q + ", 2, 30)"), "E10109");
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_define('" + upd + "', 1, 30)"), "E10108");
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_fetch('" + upd + "')"), "E19194");
    // A function a query calls changes no data; a block may.
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_exec('" + upd + "')"), "E14021");
    const std::string keep_upd = "DECLARE n INTEGER; BEGIN n := h_exec('" + upd + "'); INSERT INTO dyn_out VALUES (n); END;";
    zvpl::run_sql(s, {{keep_upd.c_str(), ""}});
    EXPECT_EQ(zvpl::one_int(s, "SELECT v FROM dyn_out"), "3");
    // Made-up handles, one too short, and (below) another session's: each
    // names nothing, as the zero handle does.
    const std::string forged[] = {"0000000000000000", "FFFFFFFFFFFFFFFF", "7FFFFFFF00000001", "ZZZZZZZZZZZZZZZZ",
                                  h.substr(0, 15)};
    for (const std::string& g : forged) {
        const std::string a = "'" + g + "'";
        EXPECT_EQ(zvpl::one_int(s, "SELECT h_close(" + a + ")"), "-1") << g;
        EXPECT_EQ(zvpl::one_int(s, "SELECT h_bind(" + a + ")"), "-1") << g;
        EXPECT_EQ(zvpl::one_int(s, "SELECT h_exec(" + a + ")"), "E19220") << g;
        EXPECT_EQ(zvpl::one_int(s, "SELECT h_fetch(" + a + ")"), "E19194") << g;
        EXPECT_EQ(zvpl::one_int(s, "SELECT h_get(" + a + ", 1)"), "E19194") << g;
        EXPECT_EQ(zvpl::one_int(s, "SELECT h_define(" + a + ", 1, 5)"), "E10107") << g;
    }
    EXPECT_EQ(zvpl::one_int(t, "SELECT h_exec(" + q + ")"), "E19220");
    EXPECT_EQ(zvpl::one_int(t, "SELECT h_bind(" + q + ")"), "-1");
    EXPECT_EQ(zvpl::one_int(t, "SELECT h_close(" + q + ")"), "-1");
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_one(" + q + ")"), "2") << "untouched by the other session";
    {
        // A session that ends with statements open, one of them part way
        // through its rows: they go with it.
        Session u(f.port);
        ASSERT_TRUE(u.in()) << u.answer;
        zvpl::run_sql(u, {{"DECLARE h VARCHAR(16); k INTEGER; BEGIN k := zv_sql.parse('SELECT id FROM dt', h); "
                           "k := zv_sql.execute(h); k := zv_sql.fetch_row(h); k := zv_sql.parse('SELECT 1 FROM dt', h); END;",
                           ""}});
    }
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_one(" + q + ")"), "2");
    // Closed: gone for good.
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_close(" + q + ")"), "1");
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_close(" + q + ")"), "-1");
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_exec(" + q + ")"), "E19220");
    EXPECT_EQ(zvpl::one_int(s, "SELECT h_bind(" + q + ")"), "-1");
    // A table dropped under an open statement: planned again, and refused.
    const std::string run_upd = "DECLARE n INTEGER; BEGIN n := h_exec('" + upd + "'); END;";
    zvpl::run_sql(s, {{"DROP TABLE dt", ""}, {run_upd.c_str(), "5021"}});
    zvp::stop(f, pid);
}

}  // namespace
