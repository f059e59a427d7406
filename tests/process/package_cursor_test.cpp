// Cursors a package header declares by their row type alone (CURSOR c
// RETURN type), over TCP: other code opens, fetches, loops over and
// closes them, and declares records of their rows, before the body gives
// their queries and after; the body's declaration must repeat the
// header's; DROP PACKAGE BODY keeps the header's cursors and their row
// types; a restart compiles everything again from its text.
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

const char* const CP_SPEC =
    "CREATE PACKAGE cp IS TYPE pair IS RECORD (n INTEGER, s VARCHAR(10)); "
    "CURSOR from_a(lo INTEGER) RETURN ct%ROWTYPE; CURSOR pairs RETURN pair; CURSOR again RETURN from_a%ROWTYPE; "
    "FUNCTION first_b(lo INTEGER) RETURN VARCHAR; END;";
// The body's cursors, then its routines: the mismatch cases change the
// cursors alone.
const char* const CP_CURSORS =
    "CURSOR from_a(lo INTEGER) RETURN ct%ROWTYPE IS SELECT a, b FROM ct WHERE a >= lo ORDER BY a; "
    "CURSOR pairs RETURN pair IS SELECT a * 10, b FROM ct WHERE a = lim; "
    "CURSOR again RETURN from_a%ROWTYPE IS SELECT a + 100, b FROM ct WHERE a = 3; ";
const char* const CP_ROUTINES =
    "FUNCTION first_b(lo INTEGER) RETURN VARCHAR IS r ct%ROWTYPE; "
    "BEGIN OPEN from_a(lo); FETCH from_a INTO r; CLOSE from_a; RETURN r.b; END; END;";

std::string body(const std::string& cursors) {
    return "CREATE OR REPLACE PACKAGE BODY cp IS lim INTEGER := 1; " + cursors + CP_ROUTINES;
}

// Code of other units, each compiled against the header alone.
const std::vector<zvpl::SqlCase> USERS = {
    {"CREATE FUNCTION sum_from(lo INTEGER) RETURN INTEGER IS r cp.from_a%ROWTYPE; n INTEGER := 0; "
     "BEGIN OPEN cp.from_a(lo); LOOP FETCH cp.from_a INTO r; EXIT WHEN cp.from_a%NOTFOUND; "
     "n := n * 10 + r.a; END LOOP; CLOSE cp.from_a; RETURN n; END;",
     ""},
    // A cursor's row is the type it was declared with.
    {"CREATE FUNCTION pair_text RETURN VARCHAR IS p cp.pairs%ROWTYPE; q cp.pair; t ct%ROWTYPE; "
     "BEGIN OPEN cp.pairs; FETCH cp.pairs INTO p; CLOSE cp.pairs; q := p; "
     "OPEN cp.again; FETCH cp.again INTO t; CLOSE cp.again; RETURN q.s || q.n || t.b || t.a; END;",
     ""},
    // A cursor's row as a routine's parameter type.
    {"CREATE FUNCTION pair_len(p cp.pairs%ROWTYPE) RETURN INTEGER IS BEGIN RETURN p.n + LENGTH(p.s); END;", ""},
    {"CREATE FUNCTION pair_sum RETURN INTEGER IS p cp.pair; BEGIN p.n := 5; p.s := 'abc'; RETURN pair_len(p); END;",
     ""},
    {"CREATE FUNCTION loop_sum RETURN INTEGER IS n INTEGER := 0; "
     "BEGIN FOR r IN cp.from_a(2) LOOP n := n + r.a; END LOOP; RETURN n; END;",
     ""},
};

void setup(Session& s) {
    zvpl::run_sql(s, {{"CREATE TABLE ct (a INTEGER, b VARCHAR(10))", ""},
                      {"INSERT INTO ct VALUES (1, 'one'), (2, 'two'), (3, 'three')", ""},
                      {CP_SPEC, ""}});
}

void expect_users_run(Session& s) {
    EXPECT_EQ(zvpl::one_int(s, "SELECT sum_from(2)"), "23");
    EXPECT_EQ(zvpl::one_value(s, "SELECT pair_text()"), "one10three103");
    EXPECT_EQ(zvpl::one_int(s, "SELECT loop_sum()"), "5");
    EXPECT_EQ(zvpl::one_int(s, "SELECT pair_sum()"), "8");
    EXPECT_EQ(zvpl::one_value(s, "SELECT cp.first_b(3)"), "three");
}

TEST(PackageCursor, HeaderCursorsServeOtherCodeBeforeAndAfterTheBody) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        setup(s);
        zvpl::run_sql(s, USERS);
        // Without the body the code compiles, and opening fails as a
        // member without its body does, naming the cursor.
        const zvw::Result unusable = s.query("SELECT sum_from(2)");
        EXPECT_EQ(zvpl::err_code(unusable), "8012") << ::testing::PrintToString(unusable.messages);
        EXPECT_NE(::testing::PrintToString(unusable.messages).find("(CP.FROM_A)"), std::string::npos)
            << ::testing::PrintToString(unusable.messages);
        EXPECT_EQ(zvpl::one_int(s, "SELECT loop_sum()"), "E8012");
        EXPECT_EQ(zvpl::one_int(s, "SELECT pair_sum()"), "8");
        zvpl::run_sql(s, {{body(CP_CURSORS).c_str(), ""}});
        expect_users_run(s);
        // The header's cursors stay with their row types without the body.
        zvpl::run_sql(s, {{"DROP PACKAGE BODY cp", ""},
                          {"CREATE FUNCTION pair_n RETURN INTEGER IS p cp.pairs%ROWTYPE; "
                           "BEGIN OPEN cp.pairs; FETCH cp.pairs INTO p; RETURN p.n; END;",
                           ""}});
        EXPECT_EQ(zvpl::one_int(s, "SELECT pair_n()"), "E8012");
        EXPECT_EQ(zvpl::one_value(s, "SELECT pair_text()"), "E8012");
        zvpl::run_sql(s, {{body(CP_CURSORS).c_str(), ""}});
        EXPECT_EQ(zvpl::one_int(s, "SELECT pair_n()"), "10");
    }
    pid = zvpl::restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        expect_users_run(s);
    }
    zvp::stop(f, pid);
}

TEST(PackageCursor, TheBodyRepeatsTheHeadersCursor) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    setup(s);
    const std::string pairs = "CURSOR pairs RETURN pair IS SELECT a * 10, b FROM ct WHERE a = lim; ";
    const std::string again = "CURSOR again RETURN from_a%ROWTYPE IS SELECT a + 100, b FROM ct WHERE a = 3; ";
    const std::string from_a_query = " IS SELECT a, b FROM ct WHERE a >= lo; ";
    const std::string from_a = "CURSOR from_a(lo INTEGER) RETURN ct%ROWTYPE" + from_a_query;
    const std::vector<std::string> wrong = {
        // Parameters of another type, name or number; another row type;
        // no row type; no query.
        "CURSOR from_a(lo VARCHAR) RETURN ct%ROWTYPE" + from_a_query + pairs + again,
        "CURSOR from_a(low INTEGER) RETURN ct%ROWTYPE" + from_a_query + pairs + again,
        "CURSOR from_a(lo INTEGER, hi INTEGER) RETURN ct%ROWTYPE" + from_a_query + pairs + again,
        "CURSOR from_a(lo INTEGER) RETURN pair" + from_a_query + pairs + again,
        "CURSOR from_a(lo INTEGER)" + from_a_query + pairs + again,
        "CURSOR from_a(lo INTEGER) RETURN ct%ROWTYPE; " + pairs + again,
        // A query whose columns do not fill the row type.
        from_a + "CURSOR pairs RETURN pair IS SELECT a FROM ct; " + again,
        from_a + pairs + "CURSOR again RETURN from_a%ROWTYPE IS SELECT a, b, a FROM ct; ",
        // Declared twice.
        std::string(CP_CURSORS) + "CURSOR pairs RETURN pair IS SELECT 1, 'x'; ",
    };
    for (const std::string& w : wrong) {
        const zvw::Result r = s.query(body(w));
        EXPECT_EQ(zvpl::err_code(r), "8007") << w << ": " << ::testing::PrintToString(r.messages);
    }
    zvpl::run_sql(s, {{body(CP_CURSORS).c_str(), ""}});
    zvpl::run_sql(s, USERS);
    expect_users_run(s);
    // A header's row type must be a record's; a block's cursor needs its
    // query and fills its row type.
    const std::vector<zvpl::SqlCase> refused = {
        {"CREATE PACKAGE bad1 IS CURSOR c RETURN INTEGER; END;", "17094"},
        {"CREATE PACKAGE bad2 IS CURSOR c RETURN nosuch%ROWTYPE; END;", "17094"},
        {"CREATE PACKAGE bad3 IS CURSOR c(x nosuch) RETURN ct%ROWTYPE; END;", "17002"},
        {"DECLARE CURSOR c RETURN ct%ROWTYPE; BEGIN NULL; END;", "17094"},
        {"DECLARE CURSOR c RETURN ct%ROWTYPE IS SELECT b FROM ct; BEGIN NULL; END;", "17094"},
    };
    for (const zvpl::SqlCase& q : refused) {
        const zvw::Result r = s.query(q.sql);
        EXPECT_EQ(zvpl::fail_code(r), q.code) << q.sql << ": " << ::testing::PrintToString(r.messages);
    }
    // A block's cursor with its row type: its rows are of that type.
    zvpl::run_out_cases(s, {{"DECLARE CURSOR c RETURN ct%ROWTYPE IS SELECT a, b FROM ct WHERE a = 2; r c%ROWTYPE; "
                             "t ct%ROWTYPE; BEGIN OPEN c; FETCH c INTO r; t := r; :1 := t.a; END;",
                             {"2"}}});
    // Fetches are checked against the row type.
    const std::vector<std::string> bad_fetch = {
        "DECLARE n INTEGER; BEGIN FETCH cp.pairs INTO n, n, n; END;",
        "DECLARE TYPE three IS RECORD (a INTEGER, b INTEGER, c INTEGER); t three; BEGIN FETCH cp.pairs INTO t; END;",
    };
    for (const std::string& q : bad_fetch) {
        const zvw::Result r = s.query(q);
        EXPECT_EQ(zvpl::fail_code(r), "16028") << q << ": " << ::testing::PrintToString(r.messages);
    }
    zvp::stop(f, pid);
}

}  // namespace
