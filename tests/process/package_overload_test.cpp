// Overloaded package routines over TCP: with equal parameter counts the
// argument types choose, positional and named, IN and OUT, in calls from
// code, queries and EXECUTE.
#include <string>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

// Each body of f returns a text naming its own parameter types, so the value that comes back tells
// which overload ran. The two g procedures differ only in the type of their OUT parameter, so
// there the variable that receives the result has to decide.
TEST(PackageOverload, ArgumentTypesChooseAmongEqualCounts) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    // The body defines the members in another order than the specification declares them, so
    // bodies have to be paired with declarations by parameter types, not by position. In by_var, d
    // holds the whole number 2 but is declared DOUBLE, and the declared type must win. Its last
    // call names y before x: x => 1 is an INTEGER and y => t a VARCHAR, which gives 'int,varchar'.
    zvpl::run_sql(
        s, {{"CREATE PACKAGE ov IS FUNCTION f(x INTEGER) RETURN VARCHAR; FUNCTION f(x VARCHAR) RETURN VARCHAR; "
             "FUNCTION f(x DOUBLE) RETURN VARCHAR; FUNCTION f(x DATE) RETURN VARCHAR; "
             "FUNCTION f(x INTEGER, y VARCHAR) RETURN VARCHAR; FUNCTION f(x VARCHAR, y INTEGER) RETURN VARCHAR; "
             "PROCEDURE g(v OUT INTEGER); PROCEDURE g(v OUT VARCHAR); END;",
             ""},
            {"CREATE PACKAGE BODY ov IS "
             "FUNCTION f(x VARCHAR, y INTEGER) RETURN VARCHAR IS BEGIN RETURN 'varchar,int'; END; "
             "FUNCTION f(x INTEGER, y VARCHAR) RETURN VARCHAR IS BEGIN RETURN 'int,varchar'; END; "
             "FUNCTION f(x DATE) RETURN VARCHAR IS BEGIN RETURN 'date'; END; "
             "FUNCTION f(x DOUBLE) RETURN VARCHAR IS BEGIN RETURN 'double'; END; "
             "FUNCTION f(x VARCHAR) RETURN VARCHAR IS BEGIN RETURN 'varchar'; END; "
             "FUNCTION f(x INTEGER) RETURN VARCHAR IS BEGIN RETURN 'int'; END; "
             "PROCEDURE g(v OUT VARCHAR) IS BEGIN v := 'seven'; END; "
             "PROCEDURE g(v OUT INTEGER) IS BEGIN v := 7; END; END;",
             ""},
            {"CREATE FUNCTION g_text RETURN VARCHAR IS t VARCHAR(10); BEGIN ov.g(t); RETURN t; END;", ""},
            {"CREATE FUNCTION g_int RETURN INTEGER IS n INTEGER; BEGIN ov.g(n); RETURN n + 1; END;", ""},
            {"CREATE FUNCTION by_var RETURN VARCHAR IS d DOUBLE := 2; t VARCHAR(5) := 'a'; "
             "BEGIN RETURN ov.f(d) || '/' || ov.f(t) || '/' || ov.f(t, 1) || '/' || ov.f(y => t, x => 1); END;",
             ""},
            {"CREATE FUNCTION by_name RETURN VARCHAR IS "
             "BEGIN RETURN ov.f(x => 'a') || '/' || ov.f(y => 1, x => 'a') || '/' || ov.f(x => 2); END;",
             ""}});
    // NULL brings no type of its own and could go to any one-parameter f; the row expects the
    // INTEGER one, which the specification declares first and the body defines last.
    const struct {
        const char* call;
        const char* value;
    } calls[] = {
        {"ov.f(1)", "int"},
        {"ov.f('a')", "varchar"},
        {"ov.f(CAST(1.5 AS DOUBLE))", "double"},
        {"ov.f(CAST('2024-01-02' AS DATE))", "date"},
        {"ov.f(1, 'a')", "int,varchar"},
        {"ov.f('a', 1)", "varchar,int"},
        {"ov.f(NULL)", "int"},
        {"g_text()", "seven"},
        {"by_var()", "double/varchar/varchar,int/int,varchar"},
        {"by_name()", "varchar/varchar,int/int"},
    };
    for (const auto& c : calls) EXPECT_EQ(zvpl::one_value(s, std::string("SELECT ") + c.call), c.value) << c.call;
    // The INTEGER g stores 7 and g_int adds 1, hence 8; the VARCHAR g would have stored 'seven',
    // which is no number to add to.
    EXPECT_EQ(zvpl::one_int(s, "SELECT g_int()"), "8");
    zvp::stop(f, pid);
}

// EXECUTE of a member chooses among overloads by the arguments' types
// as calls from code and queries do.
TEST(PackageOverload, ExecuteChoosesByArgumentTypes) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    // A procedure returns nothing to compare, so each put leaves its parameter types in the
    // package variable last.
    zvpl::run_sql(s, {{"CREATE PACKAGE ovp IS last VARCHAR(20); PROCEDURE put(x INTEGER); PROCEDURE put(x VARCHAR); "
                       "PROCEDURE put(x DOUBLE); PROCEDURE put(x INTEGER, y VARCHAR); END;",
                       ""},
                      {"CREATE PACKAGE BODY ovp IS PROCEDURE put(x INTEGER) IS BEGIN last := 'int'; END; "
                       "PROCEDURE put(x VARCHAR) IS BEGIN last := 'varchar'; END; "
                       "PROCEDURE put(x DOUBLE) IS BEGIN last := 'double'; END; "
                       "PROCEDURE put(x INTEGER, y VARCHAR) IS BEGIN last := 'int,varchar'; END; END;",
                       ""}});
    const struct {
        const char* exec;
        const char* chosen;
    } cases[] = {
        {"EXECUTE ovp.put(1)", "int"},
        {"EXECUTE ovp.put('a')", "varchar"},
        {"EXECUTE ovp.put(CAST(1.5 AS DOUBLE))", "double"},
        {"EXECUTE ovp.put(x => 'b')", "varchar"},
        {"EXECUTE ovp.put(NULL)", "int"},
        {"EXECUTE ovp.put(2, 'c')", "int,varchar"},
        {"EXECUTE ovp.put(y => 'c', x => 2)", "int,varchar"},
    };
    for (const auto& c : cases) {
        // The call and the query below must share the session, because package variables are kept
        // per session; each call overwrites what the one before it left in last.
        zvpl::run_sql(s, {{c.exec, ""}});
        EXPECT_EQ(zvpl::one_value(s, "SELECT ovp.last"), c.chosen) << c.exec;
    }
    // No put has a parameter named z, so the call must fail with this code although the count and
    // type of its argument would fit.
    zvpl::run_sql(s, {{"EXECUTE ovp.put(z => 1)", "10012"}});
    zvp::stop(f, pid);
}

}  // namespace
