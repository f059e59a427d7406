// Stored code and the tables it uses, over TCP: a routine, a package and a
// trigger depend on the tables their statements read and write, so a table
// they use is dropped only with CASCADE, which leaves them invalid until
// they compile again (at their next use or by RECOMPILE), and a changed
// table has them compiled again against its new shape; all of it holds
// across restarts. And the race: sessions call routines on a table while
// another changes, indexes, drops and makes the table again, and neither
// side deadlocks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pl_wire_cases.h"

using zvp::Folder;
using zvp::start_listening;
using zvpl::err_code;
using zvw::Session;

namespace {

// "1" when the routine's row says it is valid, else "0".
std::string valid_of(Session& s, const char* routine) {
    return zvpl::one_int(s, std::string("SELECT CAST(COUNT(*) AS INTEGER) FROM SYS_PROCEDURES WHERE PROC_NAME = '") +
                                routine + "' AND VALID = TRUE");
}

// How many dependency rows name obj as the user of table.
std::string uses(Session& s, const char* obj, const char* table) {
    return zvpl::one_int(s, std::string("SELECT CAST(COUNT(*) AS INTEGER) FROM SYS_DEPENDS d, SYS_OBJECTS u, "
                                        "SYS_OBJECTS t WHERE d.OBJ_ID2 = u.OBJ_ID AND u.OBJ_NAME = '") +
                                obj + "' AND d.OBJ_ID1 = t.OBJ_ID AND t.OBJ_NAME = '" + table + "'");
}

const std::vector<zvpl::SqlCase> LC_SETUP = {
    {"CREATE TABLE lt (a INTEGER, b INTEGER)", ""},
    {"INSERT INTO lt VALUES (1, 10)", ""},
    {"CREATE FUNCTION lf RETURN INTEGER IS n INTEGER; BEGIN SELECT SUM(b) INTO n FROM lt; RETURN n; END;", ""},
    {"CREATE PROCEDURE lp(x INTEGER) IS BEGIN INSERT INTO lt (a, b) VALUES (x, x * 10); END;", ""},
    {"CREATE PACKAGE lk IS FUNCTION cnt RETURN INTEGER; END;", ""},
    {"CREATE PACKAGE BODY lk IS FUNCTION cnt RETURN INTEGER IS n INTEGER; BEGIN SELECT COUNT(*) INTO n FROM lt; "
     "RETURN n; END; END;",
     ""},
    {"CREATE TABLE la (v INTEGER)", ""},
    {"CREATE SEQUENCE ls", ""},
    {"CREATE VIEW lv AS SELECT a FROM lt", ""},
    {"CREATE FUNCTION lq RETURN INTEGER IS n INTEGER; BEGIN SELECT ls.NEXTVAL INTO n FROM DUAL; "
     "SELECT COUNT(*) + n * 0 INTO n FROM lv; RETURN n; END;",
     ""},
    {"CREATE TRIGGER lg AFTER INSERT ON la FOR EACH ROW BEGIN INSERT INTO lt (a, b) VALUES (NEW.v, 0); END;", ""},
};

TEST(PlDepend, TablesHoldTheCodeThatUsesThemAcrossRestarts) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        zvpl::run_sql(s, LC_SETUP);
        for (const char* user : {"LF", "LP", "LK", "LG"}) EXPECT_EQ(uses(s, user, "LT"), "1") << user;
        EXPECT_EQ(uses(s, "LQ", "LS"), "1");
        EXPECT_EQ(uses(s, "LQ", "LV"), "1");
        zvpl::run_sql(s, {{"DROP SEQUENCE ls", "7008"}, {"DROP VIEW lv", "6006"}});
        // A table in use goes only with CASCADE; a column of it the same.
        zvpl::run_sql(s, {{"DROP TABLE lt", "5025"},
                          {"ALTER TABLE lt DROP b", "5025"},
                          {"EXECUTE lp(2)", ""},
                          {"INSERT INTO la VALUES (3)", ""},
                          // A new column before the one the function reads:
                          // the code is compiled again against it.
                          {"ALTER TABLE lt ADD c INTEGER", ""},
                          {"EXECUTE lp(4)", ""}});
        EXPECT_EQ(zvpl::one_int(s, "SELECT lf()"), "70");
        EXPECT_EQ(zvpl::one_int(s, "SELECT lk.cnt()"), "4");
        EXPECT_EQ(valid_of(s, "LF"), "1");
        zvpl::run_sql(s, {{"DROP TABLE lt CASCADE", ""}});
        // The users stay, invalid and without rows, and say why at a call.
        EXPECT_EQ(valid_of(s, "LF"), "0");
        EXPECT_EQ(uses(s, "LF", "LT"), "0");
        EXPECT_EQ(zvpl::one_value(s, "SELECT lf()"), "E8014");
        EXPECT_EQ(zvpl::one_value(s, "SELECT lk.cnt()").substr(0, 1), "E");
        zvpl::run_sql(s, {{"EXECUTE lp(5)", "8014"}, {"ALTER PROCEDURE lf RECOMPILE", "19212"}});
        EXPECT_NE(err_code(s.query("INSERT INTO la VALUES (6)")), "");
    }
    pid = zvpl::restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        EXPECT_EQ(zvpl::one_value(s, "SELECT lf()"), "E8014");
        // The table back, with other columns: each user compiles at its
        // next use and is valid, with its rows, from then on.
        zvpl::run_sql(s, {{"CREATE TABLE lt (z INTEGER, a INTEGER, b INTEGER)", ""},
                          {"INSERT INTO lt (a, b) VALUES (1, 5)", ""},
                          {"EXECUTE lp(2)", ""},
                          {"INSERT INTO la VALUES (3)", ""}});
        EXPECT_EQ(zvpl::one_int(s, "SELECT lf()"), "25");
        EXPECT_EQ(zvpl::one_int(s, "SELECT lk.cnt()"), "3");
        EXPECT_EQ(valid_of(s, "LF"), "1");
        EXPECT_EQ(valid_of(s, "LP"), "1");
        zvpl::run_sql(s, {{"DROP TABLE lt", "5025"}});
    }
    pid = zvpl::restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        for (const char* user : {"LF", "LP", "LK", "LG"}) EXPECT_EQ(uses(s, user, "LT"), "1") << user;
        zvpl::run_sql(s, {{"DROP TABLE lt", "5025"}, {"DROP FUNCTION lf", ""}, {"DROP PROCEDURE lp", ""},
                          {"DROP PACKAGE lk", ""}, {"DROP TRIGGER lg", ""}, {"DROP TABLE lt", ""}});
    }
    zvp::stop(f, pid);
}

// A routine whose only use of a table is a column's or the row's type, in
// its declarations or its header, depends on the table as a statement's
// use does: the table goes only with CASCADE, and a change of it has the
// routine compiled again against the new shape.
TEST(PlDepend, TypesTakenFromATableAreUsesOfIt) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE ty (a INTEGER, b VARCHAR(3))", ""},
                      {"CREATE FUNCTION tyf RETURN VARCHAR IS v ty.b%TYPE; BEGIN v := 'abcdef'; RETURN v; END;", ""},
                      {"CREATE FUNCTION tyh(x ty.a%TYPE) RETURN INTEGER IS BEGIN RETURN x + 1; END;", ""},
                      {"CREATE FUNCTION tyr RETURN INTEGER IS r ty%ROWTYPE; BEGIN r.a := 4; RETURN r.a; END;", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT tyf()").substr(0, 1), "E") << "a value longer than the column fits";
    EXPECT_EQ(zvpl::one_int(s, "SELECT CAST(tyh(1) AS INTEGER)"), "2");
    EXPECT_EQ(zvpl::one_int(s, "SELECT tyr()"), "4");
    for (const char* user : {"TYF", "TYH", "TYR"}) EXPECT_EQ(uses(s, user, "TY"), "1") << user;
    zvpl::run_sql(s, {{"DROP TABLE ty", "5025"}, {"ALTER TABLE ty DROP b", "5025"}, {"DROP TABLE ty CASCADE", ""}});
    for (const char* user : {"TYF", "TYH", "TYR"}) EXPECT_EQ(valid_of(s, user), "0") << user;
    // Made again with a wider column: the routine compiles against it.
    zvpl::run_sql(s, {{"CREATE TABLE ty (a INTEGER, b VARCHAR(10))", ""}});
    EXPECT_EQ(zvpl::one_value(s, "SELECT tyf()"), "abcdef");
    EXPECT_EQ(valid_of(s, "TYF"), "1");
    EXPECT_EQ(uses(s, "TYF", "TY"), "1");
    zvp::stop(f, pid);
}

constexpr int RACE_CALLERS = 4;
constexpr int RACE_ROUNDS = 6;

// A caller's row: its key and the value only it writes there.
int value_of(int w) { return w * 10 + 1; }

// The routines read the row through the table's whole row type, so one
// compiled against an older shape of the table would read another column.
const char* const RACE_CODE[] = {
    "CREATE PROCEDURE rp(w INTEGER, n OUT INTEGER) IS r rt%ROWTYPE; BEGIN DELETE FROM rt WHERE k = w; "
    "INSERT INTO rt (k, v) VALUES (w, w * 10 + 1); SELECT * INTO r FROM rt WHERE k = w; n := r.v; END;",
    "CREATE FUNCTION rf(w INTEGER) RETURN INTEGER IS r rt%ROWTYPE; BEGIN SELECT * INTO r FROM rt WHERE k = w; "
    "RETURN r.v; END;",
};

// The table's shape in round i: its columns come in another order each
// time it is made again.
std::string race_table(int i) {
    return i % 2 ? "CREATE TABLE rt (x" + std::to_string(i) + " INTEGER, v INTEGER, k INTEGER)"
                 : std::string("CREATE TABLE rt (k INTEGER, v INTEGER)");
}

TEST(PlDepend, CallersAndTableChangesNeverDeadlock) {
    Folder f;
    pid_t pid = start_listening(f);
    Session admin(f.port);
    ASSERT_TRUE(admin.in()) << admin.answer;
    ASSERT_EQ(err_code(admin.query(race_table(0))), "");
    for (const char* q : RACE_CODE) ASSERT_EQ(err_code(admin.query(q)), "") << q;
    std::atomic<bool> stop{false};
    std::vector<int> ok(RACE_CALLERS, 0);
    std::vector<std::string> wrong(RACE_CALLERS);
    std::vector<std::set<std::string>> codes(RACE_CALLERS);
    std::vector<std::thread> callers;
    for (int w = 0; w < RACE_CALLERS; ++w)
        callers.emplace_back([&, w] {
            Session s(f.port);
            if (!s.in()) {
                wrong[w] = "login: " + s.answer;
                return;
            }
            const std::string key = std::to_string(w);
            const std::string want = std::to_string(value_of(w));
            while (!stop.load()) {
                std::string got;
                zvw::Result r;
                if (w % 2 == 0) {
                    // The procedure: it opens the routine, then the table.
                    r = s.query("BEGIN rp(" + key + ", :1); END;", {zvpl::int_out()});
                    if (err_code(r).empty()) {
                        const std::vector<std::string> n = zvpl::out_ints(r);
                        got = n.size() == 1 ? n[0] : "?";
                    }
                } else {
                    // The function from a query: the table first, then the
                    // routine.
                    s.query("DELETE FROM rt WHERE k = " + key);
                    s.query("INSERT INTO rt (k, v) VALUES (" + key + ", " + want + ")");
                    r = s.query("SELECT CAST(rf(k) AS INTEGER) FROM rt WHERE k = " + key);
                    if (err_code(r).empty()) {
                        // The table made again between the insert and the
                        // query: no row.
                        if (r.rows.empty()) continue;
                        got = r.rows.size() == 1 && r.rows[0][0].size() == 4
                                  ? std::to_string(static_cast<int32_t>(zvw::be32_of(r.rows[0][0])))
                                  : "?";
                    }
                }
                if (!err_code(r).empty()) {
                    codes[w].insert(err_code(r));
                    continue;
                }
                if (got == want) ++ok[w];
                else wrong[w] += " got " + got;
                if (r.messages.empty() || r.messages.back() != "K") wrong[w] += " unanswered";
            }
        });
    // Meanwhile the table changes under them: a column added, an index
    // made and dropped, the table dropped and made again with its columns
    // in another order. Each change must go through, in bounded time.
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds longest{0};
    int changes = 0;
    for (int round = 1; round <= RACE_ROUNDS; ++round) {
        const std::vector<std::string> steps = {"ALTER TABLE rt ADD c" + std::to_string(round) + " INTEGER",
                                                "CREATE INDEX ri ON rt(k)", "DROP INDEX rt.ri",
                                                "DROP TABLE rt CASCADE", race_table(round)};
        for (const std::string& q : steps) {
            const auto t0 = Clock::now();
            const zvw::Result r = admin.query(q);
            longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
            EXPECT_EQ(err_code(r), "") << q << ": " << ::testing::PrintToString(r.messages);
            ++changes;
            // Let the callers compile against each shape.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(changes, RACE_ROUNDS * 5);
    // The deadlock check would take seconds to break a circle.
    EXPECT_LT(longest.count(), 2500);
    // A call fails only while the table is gone: the routine does not
    // compile (8014), the query's table is missing (5021), or the row was
    // taken with the table (no data, 19009).
    const std::set<std::string> clean = {"8014", "5021", "19009"};
    for (int w = 0; w < RACE_CALLERS; ++w) {
        EXPECT_EQ(wrong[w], "") << "caller " << w;
        EXPECT_GT(ok[w], 0) << "caller " << w;
        for (const std::string& c : codes[w]) EXPECT_TRUE(clean.count(c)) << "caller " << w << " got E" << c;
    }
    // Afterwards the routines read the table's last shape.
    zvw::Result r = admin.query("BEGIN rp(7, :1); END;", {zvpl::int_out()});
    EXPECT_EQ(zvpl::out_ints(r), std::vector<std::string>{std::to_string(value_of(7))}) << r.messages[0];
    EXPECT_EQ(zvpl::one_int(admin, "SELECT CAST(rf(7) AS INTEGER)"), std::to_string(value_of(7)));
    zvp::stop(f, pid);
}

}  // namespace
