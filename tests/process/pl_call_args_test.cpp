// Calls and their arguments over TCP: overloads of nested routines and of
// package members chosen by the arguments' types, OUT formals given what
// cannot be written (a compile error in code, refused in a query), and a
// record's field as an INTO target.
#include <string>
#include <utility>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

using Strings = std::vector<std::string>;

// A block setting its two INTEGER OUT parameters and what they hold after.
struct BlockCase {
    const char* text;
    Strings want;
};

// The code of the first error listed under a failed compilation.
std::string compile_error(const zvw::Result& r) {
    for (const std::string& m : r.messages) {
        const size_t at = m.find("\t[E");
        if (m.rfind("E:[E19212", 0) == 0 && at != std::string::npos) return m.substr(at + 3, m.find(' ', at) - at - 3);
    }
    return "none: " + ::testing::PrintToString(r.messages);
}

TEST(PlCallArgs, OverloadsOutFormalsAndFieldTargets) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    zvpl::run_sql(s, {{"CREATE TABLE t (a INTEGER, b VARCHAR(10))", ""},
                      {"INSERT INTO t VALUES (7, 'seven')", ""},
                      {"CREATE PACKAGE kinds IS FUNCTION k(x INTEGER) RETURN INTEGER; "
                       "FUNCTION k(x VARCHAR) RETURN INTEGER; END;",
                       ""},
                      {"CREATE PACKAGE BODY kinds IS FUNCTION k(x INTEGER) RETURN INTEGER IS BEGIN RETURN 1; END; "
                       "FUNCTION k(x VARCHAR) RETURN INTEGER IS BEGIN RETURN 2; END; END;",
                       ""},
                      {"CREATE FUNCTION with_out(a INTEGER, b OUT INTEGER) RETURN INTEGER IS BEGIN b := a; "
                       "RETURN a + 1; END;",
                       ""}});
    // What every block of the table declares.
    const std::string decls =
        "DECLARE v VARCHAR(5) := 'a'; r t%ROWTYPE; n INTEGER; "
        "FUNCTION k(x INTEGER) RETURN INTEGER IS BEGIN RETURN 1; END; "
        "FUNCTION k(x VARCHAR) RETURN INTEGER IS BEGIN RETURN 2; END; "
        "FUNCTION k(x NUMERIC) RETURN INTEGER IS BEGIN RETURN 3; END; "
        "FUNCTION m(x INTEGER, y VARCHAR) RETURN INTEGER IS BEGIN RETURN 10; END; "
        "FUNCTION m(x VARCHAR, y INTEGER) RETURN INTEGER IS BEGIN RETURN 20; END; ";
    const BlockCase cases[] = {
        // The parameter types the arguments have exactly win over those
        // they would need a conversion for, whatever the declaration order.
        {"BEGIN :1 := k('x') * 10 + k(5); :2 := k(1.5); END;", {"21", "3"}},
        {"BEGIN :1 := m(1, v); :2 := m(v, 1); END;", {"10", "20"}},
        // By name, the same rule.
        {"BEGIN :1 := m(y => 1, x => 'a'); :2 := m(y => 'a', x => 1); END;", {"20", "10"}},
        // NULLs fit both alike: the earlier declared is taken.
        {"BEGIN :1 := m(NULL, NULL); :2 := k(NULL); END;", {"10", "1"}},
        // Package members the same way.
        {"BEGIN :1 := kinds.k('x'); :2 := kinds.k(3); END;", {"2", "1"}},
        // One field of a record as an INTO target, beside a variable.
        {"BEGIN SELECT a, a + 1 INTO r.a, n FROM t; :1 := r.a; :2 := n; END;",
         {"7", "8"}},
        {"BEGIN r.a := 1; UPDATE t SET a = a + 1 RETURNING a INTO r.a; :1 := r.a; "
         "SELECT LENGTH(b) INTO r.a FROM t; :2 := r.a; END;",
         {"8", "5"}},
    };
    for (const BlockCase& c : cases) {
        const std::string text = decls + c.text;
        const zvw::Result r = s.query(text, {zvpl::int_out(), zvpl::int_out()});
        EXPECT_EQ(zvpl::err_code(r), "") << text << ": " << ::testing::PrintToString(r.messages);
        EXPECT_EQ(zvpl::out_ints(r), c.want) << text;
    }
    // An OUT or IN OUT formal takes only what it can write back: a literal,
    // an expression, a constant, an IN parameter or a record's unknown
    // field do not compile.
    // p declared after the block's variables and before its body.
    const auto with_p = [](const std::string& vars, const std::string& body) {
        return "DECLARE " + vars + " PROCEDURE p(a OUT INTEGER, b IN OUT INTEGER) IS BEGIN a := 1; b := 2; END; " + body;
    };
    const std::pair<std::string, std::string> refused[] = {
        {with_p("n INTEGER;", "BEGIN p(1, n); END;"), "19174"},
        {with_p("n INTEGER;", "BEGIN p(n, n + 1); END;"), "19174"},
        {with_p("c CONSTANT INTEGER := 1; n INTEGER;", "BEGIN p(n, c); END;"), "19174"},
        {with_p("n INTEGER;", "PROCEDURE q(x IN INTEGER) IS BEGIN p(x, n); END; BEGIN q(1); END;"), "19174"},
        {"DECLARE r t%ROWTYPE; BEGIN SELECT a INTO r.nope FROM t; END;", "19156"},
    };
    for (const auto& c : refused) EXPECT_EQ(compile_error(s.query(c.first)), c.second) << c.first;
    // A query has nothing an OUT formal could write: a function with one is
    // refused there, and still runs from code.
    EXPECT_EQ(zvpl::one_int(s, "SELECT with_out(1, 2) FROM t"), "E10111");
    const zvw::Result r = s.query("DECLARE n INTEGER; BEGIN :1 := with_out(4, n); :2 := n; END;",
                                  {zvpl::int_out(), zvpl::int_out()});
    EXPECT_EQ(zvpl::out_ints(r), (Strings{"5", "4"})) << ::testing::PrintToString(r.messages);
    zvp::stop(f, pid);
}

}  // namespace
