// Object types sent by a client to a real server over TCP: their
// declaration and its faults, constructors, attribute reads and writes,
// methods with SELF, the type's body and its faults, object types inside
// collections and other objects, and DROP TYPE while something uses a
// type, before and after a restart.
#include <string>
#include <vector>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace pl_obj_t {

using Strings = std::vector<std::string>;

using Case = zvpl::OutCase;
using zvpl::int_outs;
using zvpl::out_ints;
using zvpl::fail_code;
using zvpl::restart;
using zvpl::run_out_cases;

// Each statement and the code it fails with ("" for success).
void run_ddl(Session& s, const std::vector<std::pair<std::string, std::string>>& ddl) {
    for (const auto& [text, code] : ddl) {
        const zvw::Result r = s.query(text, int_outs(1));
        EXPECT_EQ(fail_code(r), code) << text << ": " << (r.messages.empty() ? "" : r.messages[0]);
    }
}

const char* const PT = "CREATE TYPE pt AS OBJECT (x INTEGER, y INTEGER DEFAULT 7, "
                          "CONSTRUCTOR FUNCTION pt(v INTEGER) RETURN SELF AS RESULT, "
                          "MEMBER FUNCTION sum RETURN INTEGER, MEMBER FUNCTION scaled(k INTEGER) RETURN INTEGER, "
                          "MEMBER PROCEDURE move(dx INTEGER), STATIC FUNCTION origin RETURN pt)";
const char* const PT_BODY =
    "CREATE TYPE BODY pt AS "
    "CONSTRUCTOR FUNCTION pt(v INTEGER) RETURN SELF AS RESULT IS BEGIN SELF.x := v; SELF.y := v; RETURN; END; "
    "MEMBER FUNCTION sum RETURN INTEGER IS BEGIN RETURN x + SELF.y; END; "
    "MEMBER FUNCTION scaled(k INTEGER) RETURN INTEGER IS BEGIN RETURN SELF.sum() * k; END; "
    "MEMBER PROCEDURE move(dx INTEGER) IS BEGIN SELF.x := SELF.x + dx; END; "
    "STATIC FUNCTION origin RETURN pt IS BEGIN RETURN pt(0, 0); END; END";

TEST(PlObj, Types) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        run_ddl(s, {
                       {PT, ""},
                       {PT, "9016"},
                       // A built-in type's name would be hidden by it.
                       {"CREATE TYPE point AS OBJECT (x INTEGER)", "9016"},
                       // Faults of the declaration.
                       {"CREATE TYPE bad1 AS OBJECT (a INTEGER, A CHAR(2))", "9006"},
                       {"CREATE TYPE bad2 AS OBJECT (a nosuchtype)", "9007"},
                       {"CREATE TYPE bad3 AS OBJECT (a INTEGER DEFAULT 1 + 1)", "9012"},
                       {"CREATE TYPE bad4 AS OBJECT (a INTEGER, MEMBER FUNCTION a RETURN INTEGER)", "9006"},
                       {"CREATE TYPE bad5 AS OBJECT (a INTEGER, MEMBER FUNCTION f(p nosuchtype) RETURN INTEGER)", "9008"},
                       {"CREATE TYPE bad6 AS OBJECT (a INTEGER, MEMBER FUNCTION f RETURN INTEGER, "
                        "MEMBER FUNCTION f RETURN CHAR)",
                        "9011"},
                       {"CREATE TYPE bad7 AS OBJECT (a bad7)", "9007"},
                       {"CREATE TYPE BODY nosuch AS MEMBER FUNCTION f RETURN INTEGER IS BEGIN RETURN 1; END; END", "17033"},
                       // Overloads differ in their parameter types.
                       {"CREATE TYPE pair AS OBJECT (a INTEGER, b pt, MEMBER FUNCTION f(n INTEGER) RETURN INTEGER, "
                        "MEMBER FUNCTION f(n CHAR) RETURN INTEGER)",
                        ""},
                       {"CREATE TYPE points AS TABLE OF pt", ""},
                       {"CREATE TYPE pts3 AS VARRAY(3) OF pt", ""},
                   });
        // Before the body: attributes and the constructor of attributes.
        run_out_cases(s, {
                         {"DECLARE p pt; BEGIN :1 := p.x; :2 := p.y; END;", {"NULL", "7"}},
                         {"DECLARE p pt := pt(3, 4); BEGIN p.x := p.x + 10; :1 := p.x; :2 := p.y; END;", {"13", "4"}},
                         // An attribute's object is made on its first write, its own
                         // attributes NULL.
                         {"DECLARE q pair; BEGIN q.b.x := 5; q.a := 1; :1 := q.b.x + q.a; :2 := q.b.y; END;", {"6", "NULL"}},
                     });
        // Faults of blocks using the type.
        run_ddl(s, {
                       {"DECLARE p pt := pt(1, 2, 3); BEGIN NULL; END;", "9025"},
                       {"DECLARE p pt := pt(pt(1, 2), 2); BEGIN NULL; END;", "9026"},
                       {"DECLARE p pt; BEGIN :1 := p.z; END;", "17072"},
                       // Declared, not defined: there is no body yet.
                       {"DECLARE p pt; BEGIN :1 := p.sum(); END;", "9015"},
                       // A NULL object has no attributes to write.
                       {"DECLARE p pt := NULL; BEGIN p.x := 1; END;", "5297"},
                   });
        run_ddl(s, {
                       // A definition the declaration does not have, or one
                       // given twice.
                       {"CREATE TYPE BODY pt AS MEMBER FUNCTION other RETURN INTEGER IS BEGIN RETURN 1; END; END",
                        "9015"},
                       {"CREATE TYPE BODY pt AS MEMBER FUNCTION sum RETURN INTEGER IS BEGIN RETURN 1; END; "
                        "MEMBER FUNCTION sum RETURN INTEGER IS BEGIN RETURN 2; END; END",
                        "9014"},
                       {"CREATE TYPE BODY pt AS MEMBER FUNCTION sum RETURN INTEGER IS BEGIN RETURN nosuchvar; END; END",
                        "17021"},
                       {PT_BODY, ""},
                       {"CREATE TYPE BODY points AS MEMBER FUNCTION f RETURN INTEGER IS BEGIN RETURN 1; END; END", "17033"},
                       // A static method has no object to run on.
                       {"DECLARE p pt; BEGIN :1 := pt.sum(); END;", "9035"},
                       {"DECLARE p pt; BEGIN :1 := pt.nosuch(); END;", "10053"},
                       {"CREATE FUNCTION far(n INTEGER) RETURN INTEGER IS p pt := pt(n); BEGIN p.move(1); "
                        "RETURN p.sum(); END;",
                        ""},
                   });
        run_out_cases(s, {
                         // Methods with SELF, the declared constructor beside the
                         // one of attributes, a static method.
                         {"DECLARE p pt := pt(5); BEGIN :1 := p.x; :2 := p.sum(); :3 := p.scaled(3); END;",
                          {"5", "10", "30"}},
                         {"DECLARE p pt := pt(1, 2); BEGIN p.move(10); :1 := p.x; :2 := p.sum; END;", {"11", "13"}},
                         {"DECLARE p pt := pt.origin(); BEGIN :1 := p.sum(); :2 := pt(2, 3).sum(); END;",
                          {"0", "5"}},
                         // Object types as elements and attributes.
                         {"DECLARE t points := points(pt(1, 1), pt(2)); BEGIN t.EXTEND; t(3) := pt(3, 4); "
                          ":1 := t(2).sum() + t(3).y; :2 := t.COUNT; END;",
                          {"8", "3"}},
                         {"DECLARE v pts3 := pts3(pt(9)); BEGIN :1 := v(1).x; :2 := v.LIMIT; END;", {"9", "3"}},
                         {"DECLARE q pair := pair(1, pt(2, 3)); BEGIN :1 := q.b.sum(); END;", {"5"}},
                         {"BEGIN :1 := far(4); END;", {"9"}},
                     });
        // Types and code that use a type keep it.
        run_ddl(s, {{"DROP TYPE pt", "17025"}, {"DROP TYPE points", ""}});
    }
    pid = restart(f, pid);
    {
        Session s(f.port);
        ASSERT_TRUE(s.in()) << s.answer;
        run_out_cases(s, {{"BEGIN :1 := far(1); END;", {"3"}},
                      {"DECLARE v pts3 := pts3(pt(2), pt(1, 5)); BEGIN :1 := v(1).sum() + v(2).sum(); END;",
                       {"10"}}});
        run_ddl(s, {
                       // Replaced, the declaration keeps its body, which must still
                       // match it.
                       {"CREATE OR REPLACE TYPE pt AS OBJECT (x INTEGER, y INTEGER, z INTEGER, "
                        "MEMBER FUNCTION sum RETURN INTEGER)",
                        ""},
                       {"DECLARE p pt := pt(1, 2, 3); BEGIN NULL; END;", "9015"},
                       {"CREATE OR REPLACE TYPE BODY pt AS MEMBER FUNCTION sum RETURN INTEGER IS "
                        "BEGIN RETURN x + y + z; END; END",
                        ""},
                   });
        run_out_cases(s, {{"DECLARE p pt := pt(1, 2, 3); BEGIN :1 := p.z; :2 := p.sum(); END;", {"3", "6"}}});
        run_ddl(s, {
                       {"DROP TYPE pt", "17025"},
                       {"DROP FUNCTION far", ""},
                       {"DROP TYPE pts3", ""},
                       {"DROP TYPE pair", ""},
                       {"DROP TYPE pt", ""},
                       {"DECLARE p pt; BEGIN NULL; END;", "15015"},
                   });
    }
    zvp::stop(f, pid);
}

// A subtype begins with its super type's attributes and runs its super
// type's methods unless it has its own of the same parameters.
TEST(PlObj, Subtypes) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    run_ddl(s, {
                   {"CREATE TYPE shape AS OBJECT (id INTEGER, MEMBER FUNCTION area RETURN INTEGER, "
                    "MEMBER FUNCTION tag RETURN INTEGER) NOT FINAL",
                    ""},
                   {"CREATE TYPE BODY shape AS MEMBER FUNCTION area RETURN INTEGER IS BEGIN RETURN 0; END; "
                    "MEMBER FUNCTION tag RETURN INTEGER IS BEGIN RETURN id * 10 + SELF.area(); END; END",
                    ""},
                   {"CREATE TYPE rect UNDER shape (w INTEGER, h INTEGER, MEMBER FUNCTION area RETURN INTEGER)", ""},
                   {"CREATE TYPE BODY rect AS MEMBER FUNCTION area RETURN INTEGER IS BEGIN RETURN w * h; END; END", ""},
                   {"CREATE TYPE sq UNDER rect (MEMBER FUNCTION side RETURN INTEGER)", ""},
                   {"CREATE TYPE bad1 UNDER nosuch (a INTEGER)", "19082"},
                   {"CREATE TYPE bad2 UNDER shape (id CHAR(1))", "9006"},
                   {"CREATE TYPE bad3 UNDER shape (tag INTEGER)", "9006"},
                   {"CREATE TYPE bad4 UNDER shape (a INTEGER, MEMBER FUNCTION id RETURN INTEGER)", "9010"},
               });
    run_out_cases(s, {
                     {"DECLARE r rect := rect(1, 2, 3); BEGIN :1 := r.id; :2 := r.area(); :3 := r.tag(); END;",
                      {"1", "6", "10"}},
                     {"DECLARE x shape := shape(4); BEGIN :1 := x.area(); :2 := x.tag(); END;", {"0", "40"}},
                     {"DECLARE q sq := sq(2, 5, 5); BEGIN q.w := 4; :1 := q.area(); :2 := q.h; END;", {"20", "5"}},
                 });
    run_ddl(s, {{"DROP TYPE shape", "17025"}, {"DROP TYPE sq", ""}, {"DROP TYPE rect", ""}, {"DROP TYPE shape", ""}});
    zvp::stop(f, pid);
}

}  // namespace pl_obj_t

namespace pl_obj_t {

// A method writes an attribute of SELF named alone, or a part of one, as
// it reads it; a local of the same name hides the attribute; the write is
// checked against the attribute's declaration; SELF of a member function
// cannot be written.
TEST(PlObj, MethodsWriteTheirAttributesByName) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    run_ddl(s, {
                   {"CREATE TYPE ab AS OBJECT (a INTEGER, b INTEGER)", ""},
                   {"CREATE TYPE cnt AS OBJECT (x INTEGER, v VARCHAR(3), p ab, MEMBER PROCEDURE bump, "
                    "MEMBER PROCEDURE hidden, MEMBER PROCEDURE too_long, MEMBER FUNCTION val RETURN INTEGER)",
                    ""},
                   {"CREATE TYPE BODY cnt AS MEMBER PROCEDURE bump IS BEGIN x := x + 1; v := 'ab'; p.a := x * 10; END; "
                    "MEMBER PROCEDURE hidden IS x INTEGER; BEGIN x := 99; END; "
                    "MEMBER PROCEDURE too_long IS BEGIN v := 'abcd'; END; "
                    "MEMBER FUNCTION val RETURN INTEGER IS BEGIN RETURN x * 1000 + p.a + LENGTH(v); END; END",
                    ""},
                   {"DECLARE o cnt := cnt(1, NULL, ab(0, 0)); BEGIN o.too_long(); END;", "17090"},
                   {"CREATE TYPE ro AS OBJECT (x INTEGER, MEMBER FUNCTION f RETURN INTEGER)", ""},
                   {"CREATE TYPE BODY ro AS MEMBER FUNCTION f RETURN INTEGER IS BEGIN x := 5; RETURN x; END; END", "19174"},
               });
    run_out_cases(s, {{"DECLARE o cnt := cnt(1, NULL, ab(0, 0)); BEGIN o.bump(); o.bump(); o.hidden(); :1 := o.val(); "
                       ":2 := o.x; END;",
                       {"3032", "3"}}});
    zvp::stop(f, pid);
}

}  // namespace pl_obj_t
