// Stored object, varray and nested-table types as the formals and results
// of stored routines, over TCP: each parameter mode with each kind, NULL
// values, calls between stored units, package members and blocks, what SQL
// may not do with them, the routines' hold on their types, the right to
// execute, and all of it after a restart.
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace pl_objparam_t {

using zvpl::OutCase;
using zvpl::SqlCase;
using zvpl::run_out_cases;
using zvpl::run_sql;

const std::vector<SqlCase> SETUP = {
    {"CREATE TYPE pt AS OBJECT (x INTEGER, y INTEGER, MEMBER FUNCTION sum RETURN INTEGER)", ""},
    {"CREATE TYPE BODY pt AS MEMBER FUNCTION sum RETURN INTEGER IS BEGIN RETURN x + y; END; END", ""},
    {"CREATE TYPE ints AS VARRAY(4) OF INTEGER", ""},
    {"CREATE TYPE nums AS TABLE OF INTEGER", ""},
    {"CREATE TYPE pts AS TABLE OF pt", ""},
    // Results of each kind; a NULL object.
    {"CREATE FUNCTION mk(a INTEGER) RETURN pt IS BEGIN RETURN pt(a, a * 10); END;", ""},
    {"CREATE FUNCTION mkv(n INTEGER) RETURN ints IS v ints := ints(); BEGIN FOR i IN 1..n LOOP v.EXTEND; "
     "v(i) := i; END LOOP; RETURN v; END;",
     ""},
    {"CREATE FUNCTION mkn(n INTEGER) RETURN nums IS t nums := nums(); BEGIN FOR i IN 1..n LOOP t.EXTEND; "
     "t(i) := i * 100; END LOOP; RETURN t; END;",
     ""},
    {"CREATE FUNCTION nopt RETURN pt IS BEGIN RETURN NULL; END;", ""},
    // IN formals: a NULL one reads as -1.
    {"CREATE FUNCTION total(p IN pt, v ints, t nums) RETURN INTEGER IS s INTEGER := 0; BEGIN "
     "IF p IS NULL THEN RETURN -1; END IF; s := p.sum(); "
     "FOR i IN 1..v.COUNT LOOP s := s + v(i); END LOOP; "
     "FOR i IN 1..t.COUNT LOOP s := s + t(i); END LOOP; RETURN s; END;",
     ""},
    // OUT formals, the object set NULL when asked.
    {"CREATE PROCEDURE fill(k INTEGER, p OUT pt, v OUT ints, t OUT nums) IS BEGIN "
     "IF k > 0 THEN p := pt(k, k); ELSE p := NULL; END IF; v := ints(k, k + 1); t := nums(k * 2); END;",
     ""},
    // IN OUT formals, changed in place and replaced whole.
    {"CREATE PROCEDURE grow(p IN OUT pt, v IN OUT ints, t IN OUT nums, l IN OUT pts) IS BEGIN "
     "p.x := p.x + 1; v.EXTEND; v(v.COUNT) := 9; t := nums(t(1), t(1)); l.EXTEND; l(l.COUNT) := p; END;",
     ""},
    // A unit that calls the others.
    {"CREATE FUNCTION chain(a INTEGER) RETURN pt IS p pt; v ints; t nums; l pts := pts(); BEGIN "
     "fill(a, p, v, t); grow(p, v, t, l); RETURN pt(p.x + l.COUNT, total(p, v, t)); END;",
     ""},
    // Package members, the header's and the body's types matched.
    {"CREATE PACKAGE shapes IS FUNCTION flip(p pt) RETURN pt; PROCEDURE scale(p IN OUT pt, v IN OUT ints, f INTEGER); "
     "END;",
     ""},
    {"CREATE PACKAGE BODY shapes IS FUNCTION flip(p pt) RETURN pt IS BEGIN RETURN pt(p.y, p.x); END; "
     "PROCEDURE scale(p IN OUT pt, v IN OUT ints, f INTEGER) IS BEGIN p := flip(pt(p.x * f, p.y * f)); "
     "FOR i IN 1..v.COUNT LOOP v(i) := v(i) * f; END LOOP; END; END;",
     ""},
};

// Blocks over the routines, each giving back INTEGERs.
const std::vector<OutCase> CALLS = {
    {"DECLARE p pt; BEGIN p := mk(4); :1 := p.x; :2 := p.sum(); END;", {"4", "44"}},
    {"DECLARE v ints; t nums; BEGIN v := mkv(3); t := mkn(2); :1 := v.COUNT; :2 := v.LIMIT; :3 := t(2); END;",
     {"3", "4", "200"}},
    {"BEGIN :1 := total(mk(1), mkv(2), mkn(1)); :2 := total(NULL, NULL, NULL); :3 := total(nopt(), mkv(1), mkn(1)); "
     "END;",
     {"114", "-1", "-1"}},
    {"DECLARE p pt; v ints; t nums; BEGIN fill(3, p, v, t); :1 := p.y; :2 := v(2); :3 := t(1); END;",
     {"3", "4", "6"}},
    {"DECLARE p pt := pt(1, 1); v ints; t nums; BEGIN fill(0, p, v, t); IF p IS NULL THEN :1 := -1; END IF; END;",
     {"-1"}},
    {"DECLARE p pt := pt(1, 2); v ints := ints(5); t nums := nums(7); l pts := pts(); BEGIN grow(p, v, t, l); "
     "grow(p, v, t, l); :1 := p.x; :2 := v.COUNT; :3 := v(3); :4 := t.COUNT; :5 := l.COUNT; :6 := l(1).x; END;",
     {"3", "3", "9", "2", "2", "2"}},
    // EXECUTE in a block, and by name.
    {"DECLARE p pt; v ints; t nums; BEGIN EXECUTE fill(2, p, v, t); fill(t => t, v => v, p => p, k => 5); "
     ":1 := p.x; :2 := t(1); END;",
     {"5", "10"}},
    {"DECLARE p pt; BEGIN p := chain(2); :1 := p.x; :2 := p.y; END;", {"4", "27"}},
    // Parts of a result: an attribute, an element, a method.
    {"BEGIN :1 := mk(4).y; :2 := mkv(3)(2) + mkv(2).COUNT; :3 := shapes.flip(mk(1)).x; :4 := mk(2).sum(); "
     ":5 := mkn(3)(3); END;",
     {"40", "4", "10", "22", "300"}},
    {"DECLARE p pt := pt(1, 2); v ints := ints(1, 2); q pt; BEGIN shapes.scale(p, v, 3); q := shapes.flip(p); "
     ":1 := p.x; :2 := p.y; :3 := v(2); :4 := q.x; END;",
     {"6", "3", "6", "3"}},
};

TEST(PlObjParams, EachModeOfEachKindBetweenUnits) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        run_sql(s, SETUP);
        run_out_cases(s, CALLS);
    }
    zvp::stop(f, pid);
}

// A collection result is read only as rows (TABLE(...) in FROM), and
// EXECUTE or CALL from the client has no collection to take and nothing to
// write an OUT value of these types to: refused.
const std::vector<SqlCase> FROM_SQL = {
    {"SELECT mkv(1)", "19067"},
    {"SELECT COUNT(*) FROM dual WHERE mkn(1) IS NULL", "19067"},
    {"EXECUTE mkv(1)", "19067"},
    {"CALL fill(1, NULL, NULL, NULL)", "19067"},
    {"EXECUTE total(ints(1), NULL, NULL)", "19067"},
    // Values of the wrong type, and what cannot be written to.
    {"CREATE FUNCTION bad1 RETURN INTEGER IS v ints; BEGIN RETURN total(mk(1), mkn(1), v); END;", "19212"},
    {"CREATE FUNCTION bad2 RETURN INTEGER IS p pt; v ints; BEGIN fill(1, p, v, mkn(1)); RETURN 0; END;", "19212"},
    {"CREATE FUNCTION bad3 RETURN nums IS BEGIN RETURN mk(1); END;", "19212"},
    {"CREATE FUNCTION bad4 RETURN INTEGER IS BEGIN RETURN mk(1).z; END;", "19212"},
    {"CREATE FUNCTION bad5 RETURN INTEGER IS BEGIN RETURN total(NULL, NULL, NULL).x; END;", "19212"},
};

TEST(PlObjParams, SqlRefusalsLifeCycleRightsAndRestart) {
    Folder f;
    pid_t pid = start_listening(f);
    const std::string valid = "SELECT CAST(COUNT(*) AS INTEGER) FROM SYS_PROCEDURES WHERE VALID = TRUE";
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        run_sql(s, SETUP);
        run_sql(s, FROM_SQL);
        EXPECT_EQ(zvpl::one_int(s, valid), "8");
        run_sql(s, {
                       // The routines hold the types they name.
                       {"DROP TYPE pt", "17025"},
                       {"DROP TYPE nums", "17025"},
                       // CASCADE drops it all the same: its users are invalid
                       // until it is back.
                       {"DROP TYPE nums CASCADE", ""},
                       {"DECLARE t nums; BEGIN NULL; END;", "19212"},
                       {"DECLARE v ints; BEGIN v := mkv(1); END;", ""},
                       {"DECLARE p pt; v ints; t INTEGER; BEGIN fill(1, p, v, t); END;", "8014"},
                   });
        EXPECT_EQ(zvpl::one_int(s, valid), "3");
        run_sql(s, {{"CREATE TYPE nums AS TABLE OF INTEGER", ""},
                    {"ALTER PROCEDURE fill RECOMPILE", ""},
                    {"ALTER PROCEDURE mkn RECOMPILE", ""}});
        // A type replaced closes its users, which take the new one when
        // they are next used.
        run_sql(s, {{"CREATE OR REPLACE TYPE ints AS VARRAY(6) OF INTEGER", ""}});
        run_out_cases(s, {{"DECLARE v ints; BEGIN v := mkv(5); :1 := v.LIMIT; :2 := v(5); END;", {"6", "5"}}});
        run_sql(s, {{"CREATE OR REPLACE TYPE ints AS VARRAY(4) OF INTEGER", ""},
                    {"DECLARE v ints; BEGIN v := mkv(5); END;", "19193"}});
    }
    pid = zvpl::restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        // Compiled again from their text after the restart.
        run_out_cases(s, CALLS);
        EXPECT_EQ(zvpl::one_int(s, valid), "8");
        run_sql(s, {{"GRANT EXECUTE ON mk TO GUEST", ""}});
        Session guest(f.port, "GUEST", "ZOVUGUESTS");
        ASSERT_TRUE(guest.in()) << guest.answer;
        // The right to run the routine is what it takes; the type needs
        // none of its own.
        run_out_cases(guest, {{"DECLARE p admin.pt; BEGIN p := admin.mk(2); :1 := p.y; :2 := p.sum(); END;",
                               {"20", "22"}}});
        run_sql(guest, {{"DECLARE p admin.pt; v admin.ints; BEGIN v := admin.mkv(1); END;", "18012"}});
        run_sql(s, {{"REVOKE EXECUTE ON mk FROM GUEST", ""}});
        run_sql(guest, {{"DECLARE p admin.pt; BEGIN p := admin.mk(2); END;", "18012"}});
    }
    zvp::stop(f, pid);
}

// SQL gives a function object and varray values as a column holds them
// (the function takes the objects they pack), and NULL: columns, SQL's
// constructors, and stored code's variables in its own statements; a value
// of another type is refused. An object result comes back the same way,
// into a column or to another function.
TEST(PlObjParams, SqlValuesGoToObjectAndVarrayFormals) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    run_sql(s, SETUP);
    run_sql(s, {
                   {"CREATE TABLE shapes_t (id INTEGER, p pt, v ints)", ""},
                   {"INSERT INTO shapes_t VALUES (1, pt(3, 4), ints(5, 6)), (2, NULL, ints()), (3, pt(1, NULL), NULL)",
                    ""},
                   {"SELECT total(v, v, NULL) FROM shapes_t", "19067"},
                   {"SELECT total(p, p, NULL) FROM shapes_t", "19067"},
                   {"SELECT total(p, v, 1) FROM shapes_t", "19067"},
                   // Overloads told apart by the stored type of the value.
                   {"CREATE PACKAGE pick IS FUNCTION g(p pt) RETURN INTEGER; FUNCTION g(v ints) RETURN INTEGER; END;",
                    ""},
                   {"CREATE PACKAGE BODY pick IS FUNCTION g(p pt) RETURN INTEGER IS BEGIN RETURN p.x; END; "
                    "FUNCTION g(v ints) RETURN INTEGER IS BEGIN RETURN v.COUNT; END; END;",
                    ""},
               });
    std::vector<std::pair<const char*, const char*>> cases = {
        {"SELECT CAST(SUM(total(p, v, NULL)) AS INTEGER) FROM shapes_t WHERE id = 1", "18"},
        {"SELECT total(p, v, NULL) FROM shapes_t WHERE id = 2", "-1"},
        {"SELECT CAST(COUNT(*) AS INTEGER) FROM shapes_t WHERE total(p, v, NULL) > 0", "2"},
        {"SELECT total(pt(2, 3), ints(10), NULL) FROM dual", "15"},
        {"SELECT total(NULL, NULL, NULL) FROM dual", "-1"},
        {"SELECT total(mk(2), ints(1), NULL) FROM dual", "23"},
        {"SELECT total(flipped(p), v, NULL) FROM shapes_t WHERE id = 1", "18"},
        {"SELECT total(shapes.flip(p), v, NULL) FROM shapes_t WHERE id = 1", "18"},
        {"SELECT CAST(pick.g(pt(5, 6)) + pick.g(ints(1, 2, 3)) * 100 AS INTEGER) FROM dual", "305"},
        {"SELECT CAST(SUM(pick.g(p) + pick.g(v)) AS INTEGER) FROM shapes_t WHERE id = 1", "6"},
        {"SELECT CAST(COUNT(*) AS INTEGER) FROM shapes_t WHERE nopt() IS NULL", "5"},
    };
    run_sql(s, {{"CREATE FUNCTION flipped(p pt) RETURN pt IS BEGIN RETURN shapes.flip(p); END;", ""},
                {"INSERT INTO shapes_t (id, p) VALUES (4, mk(4))", ""},
                {"UPDATE shapes_t SET p = flipped(p) WHERE id = 1", ""},
                {"INSERT INTO shapes_t (id, p) VALUES (5, nopt())", ""}});
    cases.push_back({"SELECT s.p.y FROM shapes_t s WHERE id = 4", "40"});
    cases.push_back({"SELECT s.p.x FROM shapes_t s WHERE id = 1", "4"});
    cases.push_back({"SELECT CAST(COUNT(*) AS INTEGER) FROM shapes_t WHERE p IS NULL", "2"});
    for (const auto& [sql, want] : cases) EXPECT_EQ(zvpl::one_int(s, sql), want) << sql;
    // EXECUTE and CALL from the client: SQL's values for IN formals, an
    // object result sent as SQL sends a value of its type.
    zvw::Result r = s.query("EXECUTE total(pt(1, 2), ints(3), NULL)");
    ASSERT_EQ(r.messages, (std::vector<std::string>{"O", "K"}));
    EXPECT_EQ(r.outs[0].value, zvw::be32(6));
    r = s.query("EXECUTE mk(3)");
    ASSERT_EQ(r.messages, (std::vector<std::string>{"O", "K"}));
    EXPECT_EQ(r.outs[0].value, zvpl::one_value(s, "SELECT pt(3, 30)"));
    run_sql(s, {{"CALL total(NULL, ints(), NULL)", ""}, {"EXECUTE nopt()", ""}});
    run_out_cases(s, {{"DECLARE a pt := pt(7, 1); v ints := ints(2); n INTEGER; BEGIN "
                       "SELECT total(a, v, NULL) INTO n FROM dual; :1 := n; "
                       "SELECT total(p, v, NULL) INTO n FROM shapes_t WHERE id = 1; :2 := n; END;",
                       {"10", "18"}}});
    zvp::stop(f, pid);
}

}  // namespace pl_objparam_t
