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
