// REF CURSOR variables in blocks and stored routines, over TCP: OPEN ...
// FOR a query or a text with USING values, FETCH into variables and
// records, the attributes, CLOSE, handles shared by assignment, handed back
// through OUT parameters and function results, and freed when no variable
// holds them any more.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pl_wire_cases.h"

using zvp::Folder;
using zvp::start_listening;
using zvpl::err_code;
using zvw::Param;
using zvw::Session;

namespace {

using Strings = std::vector<std::string>;

Param rc_text_out() { return Param{30, "", "", 2}; }

struct RcCase {
    const char* text;
    Strings want;  // the two CHAR OUT parameters, or {"E<code>"}
};

// The code of a reply's error; for a block that did not compile, of the
// first error its compilation recorded.
std::string first_error_code(const zvw::Result& r) {
    const std::string code = err_code(r);
    if (code != "19212") return code;
    for (const std::string& m : r.messages) {
        const size_t at = m.find("\t[E");
        if (at != std::string::npos) return m.substr(at + 3, m.find(' ', at) - at - 3);
    }
    return code;
}

// Runs each block with two CHAR OUT parameters.
void run_rc_cases(Session& s, const std::vector<RcCase>& cases) {
    for (const RcCase& c : cases) {
        const zvw::Result r = s.query(c.text, {rc_text_out(), rc_text_out()});
        Strings got;
        if (!err_code(r).empty()) got.push_back("E" + first_error_code(r));
        else
            for (const zvw::OutParam& p : r.outs) got.push_back(p.value);
        EXPECT_EQ(got, c.want) << c.text << ": " << ::testing::PrintToString(r.messages);
    }
}

void rc_setup(Session& s) {
    for (const char* q : {"CREATE TABLE rc(a INTEGER, b VARCHAR(20))", "INSERT INTO rc VALUES (1, 'one')",
                          "INSERT INTO rc VALUES (2, 'two')", "INSERT INTO rc VALUES (3, 'three')"})
        ASSERT_EQ(err_code(s.query(q)), "") << q;
}

TEST(PlRefCursor, OpenFetchCloseAndAttributes) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    rc_setup(s);
    run_rc_cases(s, {
        // A static query reading a variable: its value at OPEN counts.
        {"DECLARE c SYS_REFCURSOR; lo INTEGER := 1; x INTEGER; y VARCHAR(20); t VARCHAR(200) := ''; BEGIN "
         "OPEN c FOR SELECT a, b FROM rc WHERE a > lo ORDER BY a; lo := 100; "
         "t := CASE WHEN c%ISOPEN THEN 'open' END || (c%ROWCOUNT) || CASE WHEN c%FOUND THEN 'F' ELSE 'f' END; "
         "LOOP FETCH c INTO x, y; EXIT WHEN c%NOTFOUND; t := t || ' ' || x || y || (c%ROWCOUNT); END LOOP; "
         ":2 := c%ROWCOUNT; CLOSE c; :1 := t || CASE WHEN c%ISOPEN THEN ' open' ELSE ' closed' END; END;",
         {"open0f 2two1 3three2 closed", "2"}},
        // A declared REF CURSOR type; a computed text with a USING value;
        // FETCH into a record.
        {"DECLARE TYPE cur_t IS REF CURSOR; c cur_t; TYPE r_t IS RECORD (a INTEGER, b VARCHAR(20)); r r_t; "
         "t VARCHAR(200) := ''; BEGIN "
         "OPEN c FOR 'SELECT a, b FROM ' || 'rc WHERE a <= ? ORDER BY a DESC' USING 2; "
         "LOOP FETCH c INTO r; EXIT WHEN c%NOTFOUND; t := t || r.a || r.b || ' '; END LOOP; "
         ":1 := t; :2 := c%ROWCOUNT; CLOSE c; END;",
         {"2two 1one ", "2"}},
        // A text's values are data; its columns are converted on arrival.
        {"DECLARE c SYS_REFCURSOR; v VARCHAR(40); n INTEGER; BEGIN "
         "OPEN c FOR 'SELECT b, a FROM rc WHERE b = :1' USING 'x''; DROP TABLE rc; --'; "
         "FETCH c INTO v, n; :1 := NVL(v, 'none'); CLOSE c; "
         "OPEN c FOR 'SELECT a FROM rc WHERE a = :1' USING 3; FETCH c INTO v; :2 := v; END;",
         {"none", "3"}},
        // Assignment shares the cursor (one position); re-OPEN closes the
        // old cursor for every variable that shared it.
        {"DECLARE c SYS_REFCURSOR; d SYS_REFCURSOR; x INTEGER; t VARCHAR(100) := ''; BEGIN "
         "OPEN c FOR SELECT a FROM rc ORDER BY a; FETCH c INTO x; t := t || x; "
         "d := c; FETCH d INTO x; t := t || x; FETCH c INTO x; t := t || x; "
         "OPEN c FOR SELECT a * 10 FROM rc ORDER BY a DESC; FETCH c INTO x; t := t || ' ' || x; "
         ":1 := t; :2 := CASE WHEN d%ISOPEN THEN 'd' ELSE '-' END || CASE WHEN c%ISOPEN THEN 'c' END; "
         "CLOSE c; END;",
         {"123 30", "-c"}},
        // FETCH ... BULK COLLECT [LIMIT] from a REF CURSOR.
        {"DECLARE c SYS_REFCURSOR; TYPE n_t IS TABLE OF INTEGER; v n_t; t VARCHAR(100) := ''; BEGIN "
         "OPEN c FOR 'SELECT a FROM rc ORDER BY a'; "
         "LOOP FETCH c BULK COLLECT INTO v LIMIT 2; EXIT WHEN v.COUNT = 0; t := t || v.COUNT || ':' || v(1) || ' '; "
         "END LOOP; :1 := t; CLOSE c; "
         "OPEN c FOR SELECT a FROM rc; FETCH c BULK COLLECT INTO v; :2 := v.COUNT; CLOSE c; END;",
         {"2:1 1:3 ", "3"}},
        // Never opened: no row, NULL targets; FOUND raises, ISOPEN does not.
        {"DECLARE c SYS_REFCURSOR; x INTEGER := 5; BEGIN FETCH c INTO x; :1 := NVL(x, -1); "
         ":2 := CASE WHEN c%ISOPEN THEN 'open' ELSE 'shut' END; END;",
         {"-1", "shut"}},
        {"DECLARE c SYS_REFCURSOR; BEGIN :1 := CASE WHEN c%FOUND THEN 'y' END; END;", {"E19011"}},
        // A text that is no query, and one that does not parse.
        {"DECLARE c SYS_REFCURSOR; BEGIN OPEN c FOR 'DELETE FROM rc'; END;", {"E5231"}},
        {"DECLARE c SYS_REFCURSOR; BEGIN OPEN c FOR 'SELEC 1'; END;", {"E19132"}},
        {"DECLARE c SYS_REFCURSOR; BEGIN OPEN c FOR 'SELECT a FROM rc'; "
         "EXCEPTION WHEN OTHERS THEN :1 := 'no'; END;",
         {"", ""}},
        // Compile-time checks.
        {"DECLARE c SYS_REFCURSOR; BEGIN OPEN c; END;", {"E19160"}},
        {"DECLARE c SYS_REFCURSOR; BEGIN OPEN c FOR 5; END;", {"E17061"}},
        {"DECLARE c SYS_REFCURSOR; x INTEGER; y INTEGER; BEGIN OPEN c FOR SELECT a FROM rc; "
         "FETCH c INTO x, y; END;",
         {"E16028"}},
        {"DECLARE c SYS_REFCURSOR; BEGIN OPEN c FOR SELECT nope FROM rc; END;", {"E19162"}},
    });
    zvp::stop(f, pid);
}

// A cursor opened by a routine reaches its caller through an OUT
// parameter or a function's result, and stays open there.
TEST(PlRefCursor, HandedBackToTheCaller) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    rc_setup(s);
    for (const char* q : {"CREATE PROCEDURE open_rc(lo INTEGER, c OUT SYS_REFCURSOR) IS BEGIN "
                          "OPEN c FOR SELECT b FROM rc WHERE a >= lo ORDER BY a; END;",
                          "CREATE FUNCTION rc_count(t VARCHAR) RETURN SYS_REFCURSOR IS c SYS_REFCURSOR; BEGIN "
                          "OPEN c FOR 'SELECT COUNT(*) FROM ' || t; RETURN c; END;"})
        ASSERT_EQ(err_code(s.query(q)), "") << q;
    run_rc_cases(s, {
        {"DECLARE c SYS_REFCURSOR; v VARCHAR(20); t VARCHAR(100) := ''; BEGIN open_rc(2, c); "
         "LOOP FETCH c INTO v; EXIT WHEN c%NOTFOUND; t := t || v; END LOOP; :1 := t; CLOSE c; END;",
         {"twothree", ""}},
        {"DECLARE c SYS_REFCURSOR; n INTEGER; BEGIN c := rc_count('rc'); FETCH c INTO n; :1 := n; "
         ":2 := CASE WHEN c%ISOPEN THEN 'open' END; CLOSE c; END;",
         {"3", "open"}},
        // A block-local routine, the variable passed on twice.
        {"DECLARE c SYS_REFCURSOR; v VARCHAR(20); "
         "PROCEDURE outer_p(x OUT SYS_REFCURSOR) IS BEGIN open_rc(3, x); END; "
         "BEGIN outer_p(c); FETCH c INTO v; :1 := v; :2 := c%ROWCOUNT; CLOSE c; END;",
         {"three", "1"}},
    });
    zvp::stop(f, pid);
}

// A REF CURSOR OUT parameter of a client's call goes back as a result set
// after the 'P' messages (its own ends after the type id) and is closed; a
// session that asked for cursors by name gets the name in a second 'P'
// instead, and the cursor stays open for FETCH by that name.
TEST(PlRefCursor, ReturnedToTheClient) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    rc_setup(s);
    ASSERT_EQ(err_code(s.query("CREATE PROCEDURE give_rc(lo INTEGER, c OUT SYS_REFCURSOR) IS BEGIN "
                               "IF lo > 0 THEN OPEN c FOR SELECT b FROM rc WHERE a >= lo ORDER BY a; END IF; END;")),
              "");
    const Param cur{1008, "", "", 2};
    const auto values = [](const zvw::Result& r) {
        Strings v;
        for (const std::vector<std::string>& row : r.rows) v.push_back(row.empty() ? "?" : row[0]);
        return v;
    };
    struct Case {
        const char* text;
        size_t params;
        Strings rows;
        Strings messages;
    };
    for (const Case& c : std::vector<Case>{
             {"BEGIN give_rc(2, :1); END;", 1, {"two", "three"}, {"P", "A", "R", "R", "K"}},
             {"BEGIN give_rc(1, :1); give_rc(3, :2); END;", 2, {"one", "two", "three", "three"},
              {"P", "P", "A", "R", "R", "R", "A", "R", "K"}},
             // Never opened: no rows come back for it.
             {"BEGIN give_rc(0, :1); END;", 1, {}, {"P", "K"}},
             {"EXECUTE give_rc(3, :1)", 1, {"three"}, {"P", "A", "R", "K"}},
         }) {
        const zvw::Result r = s.query(c.text, std::vector<Param>(c.params, cur));
        EXPECT_EQ(values(r), c.rows) << c.text << ": " << ::testing::PrintToString(r.messages);
        EXPECT_EQ(r.messages, c.messages) << c.text;
        for (const zvw::OutParam& p : r.outs) EXPECT_EQ(p.type, 1008u) << c.text;
    }
    // Beside an INTEGER OUT parameter, which keeps its value.
    const zvw::Result mixed =
        s.query("BEGIN give_rc(3, :1); :2 := 7; END;", {cur, zvpl::int_out()});
    EXPECT_EQ(values(mixed), (Strings{"three"})) << ::testing::PrintToString(mixed.messages);
    EXPECT_EQ(zvpl::out_ints(mixed), (Strings{"NULL", "7"}));
    // The cursors sent were closed: the session lists none.
    EXPECT_NE(err_code(s.query("FETCH 1 FROM C")), "");

    Session by_name(f.port, "ADMIN", "ZOVUDB", "", "RETURN_CURSOR_ID=ON");
    ASSERT_TRUE(by_name.in()) << by_name.answer;
    ASSERT_EQ(err_code(by_name.query("BEGIN")), "");
    const zvw::Result r = by_name.query("BEGIN give_rc(2, :1); give_rc(0, :2); END;", {cur, cur});
    ASSERT_EQ(err_code(r), "") << ::testing::PrintToString(r.messages);
    EXPECT_TRUE(r.rows.empty());
    ASSERT_EQ(r.outs.size(), 2u);
    EXPECT_EQ(r.outs[0].type, 1008u);
    EXPECT_EQ(r.outs[0].value, std::string("C") + '\0');
    EXPECT_EQ(r.outs[1].value, "");
    const zvw::Result rows = by_name.query("FETCH 5 FROM C");
    EXPECT_EQ(values(rows), (Strings{"two", "three"})) << ::testing::PrintToString(rows.messages);
    EXPECT_EQ(err_code(by_name.query("CLOSE C")), "");
    EXPECT_EQ(err_code(by_name.query("COMMIT")), "");
    zvp::stop(f, pid);
}

// A cursor handed back by name from a call in auto-commit outlives the
// statement's commit: FETCH by that name reads the rows as its OPEN saw
// them (the call's own rows before the OPEN, not those after it, nor what
// other sessions change later). It holds no lock between statements: a
// change of its table by another session goes ahead and ends it at its
// next FETCH. CLOSE, an explicit COMMIT, a failed request and the end of
// the session close it.
TEST(PlRefCursor, ReturnedByNameOutlivesTheAutoCommit) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port, "ADMIN", "ZOVUDB", "", "RETURN_CURSOR_ID=ON");
    ASSERT_TRUE(s.in()) << s.answer;
    rc_setup(s);
    for (const char* q : {"CREATE PROCEDURE keep_rc(c OUT SYS_REFCURSOR) IS BEGIN "
                          "INSERT INTO rc VALUES (4, 'four'); OPEN c FOR SELECT b FROM rc ORDER BY a; "
                          "INSERT INTO rc VALUES (5, 'five'); END;",
                          "CREATE PROCEDURE keep_text(c OUT SYS_REFCURSOR) IS BEGIN "
                          "OPEN c FOR 'SELECT b FROM rc WHERE a <= 3 ORDER BY a'; END;"})
        ASSERT_EQ(err_code(s.query(q)), "") << q;
    const Param cur{1008, "", "", 2};
    const auto fetched = [&s](const char* sql) {
        const zvw::Result r = s.query(sql);
        Strings v;
        if (!err_code(r).empty()) return Strings{"E" + err_code(r)};
        for (const std::vector<std::string>& row : r.rows) v.push_back(row.empty() ? "?" : row[0]);
        return v;
    };
    const auto returned = [&](const char* call) {
        const zvw::Result r = s.query(call, {cur});
        EXPECT_EQ(err_code(r), "") << call << ": " << ::testing::PrintToString(r.messages);
        return r.outs.size() == 1 ? r.outs[0].value : std::string("no 'P'");
    };
    const std::string named = std::string("C") + '\0';
    const Strings gone = fetched("FETCH 1 FROM NOSUCH");
    ASSERT_NE(gone, Strings{});
    ASSERT_EQ(returned("EXECUTE keep_rc(:1)"), named);
    EXPECT_EQ(fetched("FETCH 1 FROM C"), (Strings{"one"}));
    Session o(f.port);
    ASSERT_TRUE(o.in()) << o.answer;
    zvpl::run_sql(o, {{"DELETE FROM rc WHERE a = 2", ""},
                      {"UPDATE rc SET b = 'uno' WHERE a = 3", ""},
                      {"INSERT INTO rc VALUES (6, 'six')", ""}});
    EXPECT_EQ(fetched("FETCH 2 FROM C"), (Strings{"two", "three"}));
    zvpl::run_sql(o, {{"ALTER TABLE rc ADD COLUMN x INTEGER", ""}});
    EXPECT_NE(fetched("FETCH 1 FROM C"), (Strings{"four"}));
    EXPECT_EQ(fetched("FETCH 1 FROM C"), gone);

    ASSERT_EQ(returned("EXECUTE keep_text(:1)"), named);
    EXPECT_EQ(fetched("FETCH 10 FROM C"), (Strings{"one", "uno"}));
    EXPECT_EQ(err_code(s.query("CLOSE C")), "");
    EXPECT_EQ(fetched("FETCH 1 FROM C"), gone);
    EXPECT_EQ(zvpl::one_int(o, "SELECT CAST(COUNT(*) AS INTEGER) FROM rc"), "5");
    for (const char* end : {"COMMIT", "SELECT nope FROM rc"}) {
        ASSERT_EQ(returned("EXECUTE keep_text(:1)"), named);
        EXPECT_EQ(fetched("FETCH 1 FROM C"), (Strings{"one"})) << end;
        s.query(end);
        EXPECT_EQ(fetched("FETCH 1 FROM C"), gone) << end;
    }
    {
        Session left(f.port, "ADMIN", "ZOVUDB", "", "RETURN_CURSOR_ID=ON");
        ASSERT_TRUE(left.in()) << left.answer;
        const zvw::Result r = left.query("EXECUTE keep_text(:1)", {cur});
        ASSERT_EQ(r.outs.size(), 1u) << ::testing::PrintToString(r.messages);
        EXPECT_EQ(r.outs[0].value, named);
    }
    zvpl::run_sql(o, {{"ALTER TABLE rc ADD COLUMN y INTEGER", ""}});
    zvp::stop(f, pid);
}

int64_t rc_resident_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

// Cursors handed back and never closed are freed once no variable holds
// them: 10^5 of them keep the session's memory flat.
TEST(PlRefCursor, UnheldCursorsAreFreed) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    rc_setup(s);
    ASSERT_EQ(err_code(s.query("CREATE PROCEDURE open_rc(c OUT SYS_REFCURSOR) IS BEGIN "
                               "OPEN c FOR 'SELECT a FROM rc'; END;")),
              "");
    // Each turn: a cursor handed back and shared by two variables, another
    // opened; none closed: the routine's variables go at its end.
    const char* form =
        "DECLARE n INTEGER := 0; "
        "FUNCTION turn RETURN INTEGER IS c SYS_REFCURSOR; d SYS_REFCURSOR; e SYS_REFCURSOR; x INTEGER; BEGIN "
        "open_rc(c); d := c; FETCH d INTO x; OPEN e FOR SELECT a FROM rc; RETURN x; END; "
        "BEGIN FOR i IN 1..%d LOOP n := n + turn(); END LOOP; :1 := n; END;";
    auto run = [&](int times) {
        char text[512];
        std::snprintf(text, sizeof text, form, times);
        run_rc_cases(s, {{text, {std::to_string(times), ""}}});
    };
    run(2000);
    const int64_t before = rc_resident_kb(pid);
    ASSERT_GT(before, 0);
    run(100000);
    const int64_t limit_kb = (zvp::sanitized() ? 320 : 16) * 1024;
    EXPECT_LT(rc_resident_kb(pid) - before, limit_kb) << "cursors no variable holds stay in memory";
    zvp::stop(f, pid);
}

}  // namespace
