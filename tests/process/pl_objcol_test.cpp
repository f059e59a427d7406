// Columns of object and varray types sent by a client to a real server
// over TCP: tables made with them, rows written with constructors, read by
// attribute and element, changed, the faults of each, the types such a
// column keeps from being dropped or replaced, and all of it after a
// restart.
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace pl_objcol_t {

using zvpl::SqlCase;
using zvpl::restart;
using zvpl::run_sql;

// A query and the one value it must give: an integer's text, "NULL", or
// "E<code>".
struct IntCase {
    const char* sql;
    const char* want;
};

// The one value of a query as an INTEGER's or BIGINT's text.
std::string int_of(Session& s, const std::string& sql) {
    const zvw::Result r = s.query(sql);
    if (!zvpl::err_code(r).empty()) return "E" + zvpl::err_code(r);
    if (r.rows.size() != 1 || r.rows[0].size() != 1) return "rows: " + ::testing::PrintToString(r.messages);
    const std::string& v = r.rows[0][0];
    if (v.empty()) return "NULL";
    if (v.size() == 4) return std::to_string(static_cast<int32_t>(zvw::be32_of(v)));
    if (v.size() == 8) return std::to_string(static_cast<int64_t>(uint64_t{zvw::be32_of(v)} << 32 | zvw::be32_of(v.substr(4))));
    return "bytes: " + std::to_string(v.size());
}

void check_ints(Session& s, const std::vector<IntCase>& cases) {
    for (const IntCase& c : cases) EXPECT_EQ(int_of(s, c.sql), c.want) << c.sql;
}

const std::vector<IntCase> STORED = {
    {"SELECT s.p.x FROM shapes s WHERE id = 1", "7"},
    {"SELECT shapes.p.y FROM shapes WHERE id = 1", "8"},
    {"SELECT p.y FROM shapes WHERE id = 3", "NULL"},
    {"SELECT s.t.pos.y FROM shapes s WHERE id = 1", "4"},
    {"SELECT s.t.pos.x + s.v(3) FROM shapes s WHERE id = 1", "33"},
    {"SELECT s.v(2) FROM shapes s WHERE id = 1", "20"},
    {"SELECT v(1) FROM shapes WHERE id = 1", "10"},
    // Past the elements, and of a NULL value: NULL.
    {"SELECT s.v(4) FROM shapes s WHERE id = 1", "NULL"},
    {"SELECT s.v(1) FROM shapes s WHERE id = 2", "NULL"},
    {"SELECT s.p.x FROM shapes s WHERE id = 2", "NULL"},
    {"SELECT COUNT(*) FROM shapes s WHERE s.p.x > 4", "2"},
    {"SELECT id FROM shapes s WHERE s.t.name = 'a'", "1"},
};

TEST(PlObjCol, ColumnsOfObjectAndVarrayTypes) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        run_sql(s, {
                       {"CREATE TYPE pt AS OBJECT (x INTEGER, y INTEGER, MEMBER FUNCTION sum RETURN INTEGER)", ""},
                       {"CREATE TYPE tag AS OBJECT (name VARCHAR(20), pos pt)", ""},
                       {"CREATE TYPE ints AS VARRAY(3) OF INTEGER", ""},
                       {"CREATE TYPE pts AS TABLE OF pt", ""},
                       {"CREATE TABLE shapes (id INTEGER PRIMARY KEY, p pt, t tag, v ints)", ""},
                       // A nested table has no column form; a name that is no type.
                       {"CREATE TABLE bad1 (id INTEGER, n pts)", "17002"},
                       {"CREATE TABLE bad2 (id INTEGER, n nosuch)", "17002"},
                       {"INSERT INTO shapes VALUES (1, pt(1, 2), tag('a', pt(3, 4)), ints(10, 20, 30))", ""},
                       {"INSERT INTO shapes VALUES (2, NULL, tag(NULL, NULL), ints())", ""},
                       {"INSERT INTO shapes (id, p) VALUES (3, pt(5, NULL))", ""},
                       {"UPDATE shapes SET p = pt(7, 8) WHERE id = 1", ""},
                       // Faults of constructors and of values of another type.
                       {"INSERT INTO shapes (id, p) VALUES (9, pt(1))", "9025"},
                       {"INSERT INTO shapes (id, t) VALUES (9, tag('b', ints(1)))", "9026"},
                       {"INSERT INTO shapes (id, v) VALUES (9, ints(1, 2, 3, 4))", "10055"},
                       {"INSERT INTO shapes (id, v) VALUES (9, ints(pt(1, 2)))", "10054"},
                       {"INSERT INTO shapes (id, p) VALUES (9, ints(1))", "17007"},
                       {"SELECT s.p.z FROM shapes s", "17072"},
                       {"SELECT s.v.x FROM shapes s", "17072"},
                       // Values of these types are not compared, sorted or keyed.
                       {"SELECT id FROM shapes WHERE p = p", "19018"},
                       {"SELECT id FROM shapes ORDER BY v", "10008"},
                       {"SELECT DISTINCT t FROM shapes", "10008"},
                       {"CREATE INDEX shapes_p ON shapes (p)", "10008"},
                       {"CREATE TABLE bad3 (p pt PRIMARY KEY)", "10008"},
                       // A column with values keeps its type; one added and
                       // dropped again lets its type go.
                       {"ALTER TABLE shapes ALTER v INTEGER", "16017"},
                       {"CREATE TYPE tmp_t AS VARRAY(2) OF CHAR(4)", ""},
                       {"ALTER TABLE shapes ADD q tmp_t", ""},
                       {"UPDATE shapes SET q = tmp_t('ab', 'cd') WHERE id = 2", ""},
                       {"DROP TYPE tmp_t", "17025"},
                       {"ALTER TABLE shapes DROP q", ""},
                       {"DROP TYPE tmp_t", ""},
                   });
        check_ints(s, STORED);
    }
    pid = restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        check_ints(s, STORED);
        run_sql(s, {
                       // The column's values keep the types as they are.
                       {"DROP TYPE pt", "17025"},
                       {"DROP TYPE pt CASCADE", "17025"},
                       {"DROP TYPE ints", "17025"},
                       {"CREATE OR REPLACE TYPE ints AS VARRAY(5) OF INTEGER", "17025"},
                       {"CREATE OR REPLACE TYPE pt AS OBJECT (y INTEGER, x INTEGER)", "17025"},
                       {"DROP TABLE shapes", ""},
                       {"DROP TYPE ints", ""},
                       {"DROP TYPE pts", ""},
                       {"DROP TYPE tag", ""},
                       {"DROP TYPE pt", ""},
                   });
    }
    zvp::stop(f, pid);
}

}  // namespace pl_objcol_t

namespace pl_objcol_t {

// ALTER TYPE ... COMPILE builds a type again from its stored declaration
// and body: a body whose table went no longer builds, and builds again
// once the table is back.
TEST(PlObjCol, AlterTypeCompile) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    run_sql(s, {
                   {"CREATE TABLE src (v INTEGER)", ""},
                   {"INSERT INTO src VALUES (1)", ""},
                   {"CREATE TYPE cnt AS OBJECT (n INTEGER, MEMBER FUNCTION total RETURN INTEGER)", ""},
                   {"CREATE TYPE BODY cnt AS MEMBER FUNCTION total RETURN INTEGER IS k INTEGER; "
                    "BEGIN SELECT COUNT(*) INTO k FROM src; RETURN k + n; END; END",
                    ""},
                   {"CREATE TYPE nums AS VARRAY(4) OF INTEGER", ""},
                   {"ALTER TYPE cnt COMPILE", ""},
                   {"ALTER TYPE cnt COMPILE BODY", ""},
                   {"ALTER TYPE cnt RECOMPILE", ""},
                   {"ALTER TYPE nums COMPILE", ""},
                   {"ALTER TYPE nosuch COMPILE", "17026"},
                   {"ALTER TYPE cnt COMPILES", "19132"},
                   {"DROP TABLE src CASCADE", ""},
                   {"ALTER TYPE cnt COMPILE", "9028"},
                   {"CREATE TABLE src (v INTEGER)", ""},
                   {"INSERT INTO src VALUES (5)", ""},
                   {"INSERT INTO src VALUES (6)", ""},
                   {"ALTER TYPE cnt COMPILE", ""},
               });
    const zvw::Result r = s.query("DECLARE c cnt := cnt(10); BEGIN :1 := c.total(); END;", zvpl::int_outs(1));
    EXPECT_EQ(zvpl::out_ints(r), std::vector<std::string>{"12"}) << ::testing::PrintToString(r.messages);
    zvp::stop(f, pid);
}

}  // namespace pl_objcol_t

namespace pl_objcol_t {

using zvpl::OutCase;
using zvpl::run_out_cases;

// Blocks that read the rows the writes below left, each giving back
// INTEGERs; a NULL object reads as -1 where the block tests it.
const std::vector<OutCase> READ_BACK = {
    // An object, with its method run on what was read.
    {"DECLARE a pt; BEGIN SELECT p INTO a FROM objs WHERE id = 1; :1 := a.x; :2 := a.y; :3 := a.sum(); END;",
     {"1", "2", "3"}},
    // An object holding an object and a varray.
    {"DECLARE b tag; BEGIN SELECT t INTO b FROM objs WHERE id = 2; :1 := LENGTH(b.name); :2 := b.pos.x; "
     ":3 := b.pos.y; :4 := b.vals.COUNT; :5 := b.vals(2); END;",
     {"5", "100", "4", "2", "6"}},
    {"DECLARE v ints; BEGIN SELECT v INTO v FROM objs WHERE id = 3; :1 := v.COUNT; :2 := v(1); :3 := v(3); "
     ":4 := v.LIMIT; END;",
     {"3", "7", "9", "3"}},
    // NULL attributes stay NULL; a NULL object stays NULL.
    {"DECLARE a pt; BEGIN SELECT p INTO a FROM objs WHERE id = 4; :1 := NVL(a.x, -1); :2 := a.y; END;", {"-1", "8"}},
    {"DECLARE a pt; BEGIN SELECT p INTO a FROM objs WHERE id = 5; IF a IS NULL THEN :1 := -1; END IF; END;", {"-1"}},
    {"DECLARE b tag; BEGIN SELECT t INTO b FROM objs WHERE id = 4; :1 := NVL(b.pos.x, -1); :2 := b.vals.COUNT; "
     ":3 := NVL(LENGTH(b.name), -1); END;",
     {"-1", "0", "-1"}},
    // Every row's object at once, and through a cursor.
    {"DECLARE l pts; BEGIN SELECT p BULK COLLECT INTO l FROM objs WHERE id IN (1, 4) ORDER BY id; :1 := l.COUNT; "
     ":2 := l(1).y; :3 := l(2).y; END;",
     {"2", "2", "8"}},
    {"DECLARE CURSOR c IS SELECT t FROM objs WHERE id = 2; b tag; BEGIN OPEN c; FETCH c INTO b; CLOSE c; "
     ":1 := b.pos.sum(); END;",
     {"104"}},
};

TEST(PlObjCol, VariablesTakeAndGiveColumnValues) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        run_sql(s, {
                       {"CREATE TYPE pt AS OBJECT (x INTEGER, y INTEGER, MEMBER FUNCTION sum RETURN INTEGER)", ""},
                       {"CREATE TYPE BODY pt AS MEMBER FUNCTION sum RETURN INTEGER IS BEGIN RETURN x + y; END; END", ""},
                       {"CREATE TYPE ints AS VARRAY(3) OF INTEGER", ""},
                       {"CREATE TYPE tag AS OBJECT (name VARCHAR(20), pos pt, vals ints)", ""},
                       {"CREATE TYPE pts AS TABLE OF pt", ""},
                       {"CREATE TABLE objs (id INTEGER PRIMARY KEY, p pt, t tag, v ints)", ""},
                       // Written from variables, bound as values of the types.
                       {"DECLARE a pt := pt(1, 2); BEGIN INSERT INTO objs (id, p) VALUES (1, a); END;", ""},
                       {"DECLARE b tag := tag('hello', pt(3, 4), ints(5, 6)); BEGIN INSERT INTO objs (id, t) "
                        "VALUES (2, b); END;",
                        ""},
                       {"DECLARE v ints := ints(7, 8, 9); BEGIN INSERT INTO objs (id, v) VALUES (3, v); END;", ""},
                       {"DECLARE a pt := pt(NULL, 8); b tag := tag(NULL, NULL, ints()); BEGIN INSERT INTO objs "
                        "(id, p, t) VALUES (4, a, b); END;",
                        ""},
                       {"DECLARE a pt := NULL; BEGIN INSERT INTO objs (id, p) VALUES (5, a); END;", ""},
                       // Read, changed and written back.
                       {"DECLARE b tag; BEGIN SELECT t INTO b FROM objs WHERE id = 2; b.pos.x := 100; "
                        "UPDATE objs SET t = b WHERE id = 2; END;",
                        ""},
                       // A column of another type, or a variable of another type.
                       {"DECLARE a pt; BEGIN SELECT v INTO a FROM objs WHERE id = 3; END;", "10102"},
                       {"DECLARE v ints; BEGIN SELECT p INTO v FROM objs WHERE id = 1; END;", "10103"},
                       {"DECLARE v ints := ints(1); BEGIN INSERT INTO objs (id, p) VALUES (9, v); END;", "17007"},
                   });
        // SQL reads what the variables wrote.
        check_ints(s, {{"SELECT o.p.y FROM objs o WHERE id = 1", "2"},
                       {"SELECT o.t.pos.x FROM objs o WHERE id = 2", "100"},
                       {"SELECT o.v(2) FROM objs o WHERE id = 3", "8"},
                       {"SELECT COUNT(*) FROM objs WHERE p IS NULL", "3"}});
        run_out_cases(s, READ_BACK);
    }
    pid = restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        run_out_cases(s, READ_BACK);
    }
    zvp::stop(f, pid);
}

}  // namespace pl_objcol_t

namespace pl_objcol_t {

// A type's methods run with its owner's rights, unless declared AUTHID
// CURRENT_USER: another user's code reads and writes through them a table
// it cannot touch itself, its own rights come back when they return (also
// after a handler in the method took an error), and what the body reads
// holds the type: the table dropped, the type is marked invalid, and its
// methods compile again once the table is back.
TEST(PlObjCol, MethodsRunWithTheirOwnersRights) {
    Folder f;
    pid_t pid = start_listening(f);
    Session admin(f.port);
    ASSERT_TRUE(admin.in()) << admin.answer;
    const std::vector<SqlCase> setup = {
        {"CREATE TABLE src (v INTEGER)", ""},
        {"INSERT INTO src VALUES (1)", ""},
        {"INSERT INTO src VALUES (2)", ""},
        {"CREATE TYPE cnt AS OBJECT (n INTEGER, MEMBER FUNCTION total RETURN INTEGER, "
         "MEMBER FUNCTION mine RETURN INTEGER AUTHID CURRENT_USER, MEMBER PROCEDURE bump, "
         "MEMBER FUNCTION safe RETURN INTEGER)",
         ""},
        {"CREATE TYPE BODY cnt AS "
         "MEMBER FUNCTION total RETURN INTEGER IS k INTEGER; BEGIN SELECT COUNT(*) INTO k FROM src; RETURN k + n; END; "
         "MEMBER FUNCTION mine RETURN INTEGER IS k INTEGER; BEGIN SELECT COUNT(*) INTO k FROM src; RETURN k; END; "
         "MEMBER PROCEDURE bump IS BEGIN INSERT INTO src VALUES (SELF.n); END; "
         "MEMBER FUNCTION safe RETURN INTEGER IS k INTEGER := 0; BEGIN BEGIN k := 1 / k; END; RETURN k; "
         "EXCEPTION WHEN OTHERS THEN SELECT COUNT(*) INTO k FROM src; RETURN k; END; END",
         ""},
    };
    run_sql(admin, setup);
    Session guest(f.port, "GUEST", "ZOVUGUESTS");
    ASSERT_TRUE(guest.in()) << guest.answer;
    const std::string own_read = " EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM admin.src' INTO k; END;";
    const std::string after_total = "DECLARE c admin.cnt; k INTEGER; BEGIN c.n := 1; k := c.total();" + own_read;
    const std::string after_safe = "DECLARE c admin.cnt; k INTEGER; BEGIN c.n := 1; k := c.safe();" + own_read;
    run_out_cases(guest, {
                             {"DECLARE c admin.cnt; BEGIN c.n := 10; :1 := c.total(); END;", {"12"}},
                             {"DECLARE c admin.cnt; BEGIN c.n := 5; c.bump(); :1 := c.total(); :2 := c.safe(); END;",
                              {"8", "3"}},
                         });
    run_sql(guest, {
                       // The caller's own rights: not the table's reader.
                       {"SELECT COUNT(*) FROM admin.src", "18012"},
                       {"DECLARE c admin.cnt; k INTEGER; BEGIN c.n := 1; k := c.mine(); END;", "18012"},
                       {after_total.c_str(), "18012"},
                       {after_safe.c_str(), "18012"},
                   });
    const std::string valid = "SELECT COUNT(*) FROM SYS_TYPES WHERE TYPE_NAME = 'CNT' AND VALID = TRUE";
    run_sql(admin, {{"DROP TABLE src", "5025"}, {"DROP TABLE src CASCADE", ""}});
    check_ints(admin, {{valid.c_str(), "0"}});
    run_sql(guest, {{"DECLARE c admin.cnt; k INTEGER; BEGIN c.n := 1; k := c.total(); END;", "19212"}});
    run_sql(admin, {{"CREATE TABLE src (v INTEGER)", ""}, {"INSERT INTO src VALUES (7)", ""}});
    run_out_cases(guest, {{"DECLARE c admin.cnt; BEGIN c.n := 10; :1 := c.total(); END;", {"11"}}});
    run_sql(admin, {{"ALTER TYPE cnt COMPILE", ""}});
    check_ints(admin, {{valid.c_str(), "1"}});
    zvp::stop(f, pid);
}

}  // namespace pl_objcol_t

namespace pl_objcol_t {

// An object type's constructor checks each value as a store into its
// attribute would: a text longer than its attribute, a number past its
// precision fail, a number is brought to its scale (its further digits
// dropped), and nothing beyond the declaration reaches a variable or a
// table's column.
TEST(PlObjCol, ConstructorsCheckTheirAttributesDeclarations) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    run_sql(s, {{"CREATE TYPE lim AS OBJECT (n NUMERIC(3,1), c CHAR(2), v VARCHAR(5))", ""},
                {"CREATE TABLE lims (id INTEGER, o lim)", ""},
                {"DECLARE p lim; BEGIN p := lim(12345, 'a', 'b'); END;", "17005"},
                {"DECLARE p lim; BEGIN p := lim(1, 'abc', 'b'); END;", "17090"},
                {"DECLARE p lim; t VARCHAR(10) := 'abcdefgh'; BEGIN p := lim(1, 'a', t); END;", "17090"},
                {"DECLARE p lim; BEGIN p := lim(1, 'a', 'abcdefgh'); INSERT INTO lims VALUES (1, p); END;", "17090"},
                {"DECLARE p lim := lim(1.26, 'ab', 'abcde'); BEGIN INSERT INTO lims VALUES (2, p); END;", ""},
                // Blanks past the length go, as in any store.
                {"DECLARE p lim := lim(NULL, 'a  ', 'abc    '); BEGIN INSERT INTO lims VALUES (3, p); END;", ""}});
    check_ints(s, {{"SELECT COUNT(*) FROM lims", "2"},
                   {"SELECT CAST(l.o.n * 100 AS INTEGER) FROM lims l WHERE id = 2", "120"},
                   {"SELECT LENGTH(l.o.v) FROM lims l WHERE id = 2", "5"},
                   {"SELECT LENGTH(l.o.c) FROM lims l WHERE id = 3", "2"},
                   {"SELECT LENGTH(l.o.v) FROM lims l WHERE id = 3", "5"}});
    zvp::stop(f, pid);
}

}  // namespace pl_objcol_t
