// Types and exceptions declared in a package over TCP: records and
// collections of the header used by the body and by other code as
// package.type, values passing to and from the members; exceptions raised
// in one unit and caught in another as package.name; the body's private
// types and exceptions; what is refused.
#include <string>

#include "pl_wire_cases.h"
#include "wire_client.h"
#include "zv_proc.h"

using zvp::Folder;
using zvp::start_listening;
using zvw::Session;

namespace {

// Header half of the package. pt is declared before pts because pts names it as its element, and
// the default of 5 on y is what build_pts later depends on. nums is an INDEX BY table, so the body
// can assign r(i) directly, while pts is a plain table that has to be extended before each
// assignment.
const char* const SHAPES_SPEC =
    "CREATE PACKAGE shapes IS TYPE pt IS RECORD (x INTEGER, y INTEGER := 5); TYPE pts IS TABLE OF pt; "
    "TYPE nums IS TABLE OF INTEGER INDEX BY INTEGER; TYPE cur IS REF CURSOR; SUBTYPE small IS NUMERIC(4, 1); "
    "FUNCTION make(n INTEGER) RETURN pts; FUNCTION total(p pts) RETURN INTEGER; "
    "FUNCTION squares(n INTEGER) RETURN nums; END;";
// make reuses one record q for each element, so an assignment must copy it: make(3) gives (1,10),
// (2,20), (3,30). total adds x and y of each element, then adds the first element's x again by way
// of the private record pair, which puts a header type inside a body type. That last step reads
// p(1) whatever the count, so callers pass at least one element.
const char* const SHAPES_BODY =
    "CREATE PACKAGE BODY shapes IS TYPE pair IS RECORD (a pt, b pt); "
    "FUNCTION make(n INTEGER) RETURN pts IS r pts := pts(); q pt; BEGIN "
    "FOR i IN 1..n LOOP q.x := i; q.y := i * 10; r.EXTEND; r(i) := q; END LOOP; RETURN r; END; "
    "FUNCTION total(p pts) RETURN INTEGER IS s INTEGER := 0; pr pair; BEGIN "
    "FOR i IN 1..p.COUNT LOOP s := s + p(i).x + p(i).y; END LOOP; pr.a := p(1); RETURN s + pr.a.x; END; "
    "FUNCTION squares(n INTEGER) RETURN nums IS r nums; BEGIN FOR i IN 1..n LOOP r(i) := i * i; END LOOP; "
    "RETURN r; END; END;";

TEST(PackageType, HeaderTypesReachTheBodyAndOtherCode) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    // The order matters: the header comes before the body that implements it, and both come before
    // the functions that name shapes.pts or call its members. Each statement is paired with the
    // error code it should give.
    zvpl::run_sql(
        s, {{SHAPES_SPEC, ""},
            {SHAPES_BODY, ""},
            // Values made by a member, read by another and by the caller.
            {"CREATE FUNCTION use_pts RETURN INTEGER IS l shapes.pts; q shapes.pt; "
             "BEGIN l := shapes.make(3); q := l(2); RETURN shapes.total(l) * 100 + q.x + q.y; END;",
             ""},
            // A constructor through the package; a field's default.
            {"CREATE FUNCTION build_pts RETURN INTEGER IS l shapes.pts := shapes.pts(); q shapes.pt; "
             "BEGIN q.x := 1; l.EXTEND; l(1) := q; RETURN shapes.total(l); END;",
             ""},
            {"CREATE FUNCTION use_nums RETURN INTEGER IS m shapes.nums; "
             "BEGIN m := shapes.squares(4); RETURN m(3) + m.COUNT; END;",
             ""},
            {"CREATE FUNCTION use_cur RETURN INTEGER IS c shapes.cur; n INTEGER; "
             "BEGIN OPEN c FOR SELECT 41 + 1; FETCH c INTO n; CLOSE c; RETURN n; END;",
             ""},
            // A stand-alone routine's parameter of a package's type.
            {"CREATE PROCEDURE grow(l IN OUT shapes.pts, by INTEGER) IS BEGIN "
             "FOR i IN 1..l.COUNT LOOP l(i).x := l(i).x + by; END LOOP; END;",
             ""},
            {"CREATE FUNCTION use_grow RETURN INTEGER IS l shapes.pts := shapes.make(2); "
             "BEGIN grow(l, 100); RETURN l(2).x; END;",
             ""},
            {"CREATE FUNCTION use_small RETURN VARCHAR IS v shapes.small := 12.34; BEGIN RETURN v; END;", ""},
            // A record of the caller's own is another type, the private
            // type is the package's own, and a name the package lacks is
            // no type.
            {"CREATE FUNCTION wrong_type RETURN INTEGER IS TYPE mine IS TABLE OF shapes.pt; l mine := mine(); "
             "BEGIN RETURN shapes.total(l); END;",
             "19212"},
            {"CREATE FUNCTION private_type RETURN INTEGER IS v shapes.pair; BEGIN RETURN 0; END;", "19212"},
            {"CREATE FUNCTION no_type RETURN INTEGER IS v shapes.nosuch; BEGIN RETURN 0; END;", "19212"}});
    // make(3) totals 11 + 22 + 33 = 66, plus 1 for the first x again, so 67 * 100 + 2 + 20 = 6722.
    EXPECT_EQ(zvpl::one_int(s, "SELECT use_pts()"), "6722");
    // Only x is set, so y must come from the header's default: 1 + 5, plus the first x again, is
    // 7.
    EXPECT_EQ(zvpl::one_int(s, "SELECT build_pts()"), "7");
    // The third square is 9 and the table holds 4 entries, which makes 13.
    EXPECT_EQ(zvpl::one_int(s, "SELECT use_nums()"), "13");
    // make(2) gives the second element x = 2. grow adds 100 in place, and 102 shows that the IN
    // OUT collection came back to the caller.
    EXPECT_EQ(zvpl::one_int(s, "SELECT use_grow()"), "102");
    EXPECT_EQ(zvpl::one_int(s, "SELECT use_cur()"), "42");
    // The subtype keeps one decimal place, so 12.34 is already 12.3 when it is returned as text.
    EXPECT_EQ(zvpl::one_value(s, "SELECT use_small()"), "12.3");
    // A new header: its users compile again against its new types.
    zvpl::run_sql(s, {{"CREATE OR REPLACE PACKAGE shapes IS TYPE pt IS RECORD (x INTEGER, y INTEGER); "
                       "TYPE pts IS TABLE OF pt; FUNCTION make(n INTEGER) RETURN pts; "
                       "FUNCTION total(p pts) RETURN INTEGER; FUNCTION squares(n INTEGER) RETURN INTEGER; END;",
                       ""},
                      {SHAPES_BODY, "8007"}});
    // The replaced header no longer declares nums, and squares now returns a plain INTEGER, so
    // use_nums, which compiled earlier, can no longer do so and the query reports an error instead
    // of 13.
    EXPECT_EQ(zvpl::one_int(s, "SELECT use_nums()"), "E8014");
    zvp::stop(f, pid);
}

TEST(PackageType, ExceptionsRaisedInOneUnitAreCaughtInAnother) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    // verify names too_big bare and coded through the package, so both spellings must mean the
    // header's exception. secret belongs to the body: verify may catch it, but catch_private may
    // not even name it. The last two packages fail on a repeated exception name and on the number
    // 100, while 60001 is accepted.
    zvpl::run_sql(
        s, {{"CREATE PACKAGE errs IS too_big EXCEPTION; coded EXCEPTION 60001; PROCEDURE verify(n INTEGER); END;", ""},
            {"CREATE PACKAGE BODY errs IS secret EXCEPTION; PROCEDURE verify(n INTEGER) IS BEGIN "
             "IF n > 10 THEN RAISE too_big; END IF; IF n < 0 THEN RAISE errs.coded; END IF; "
             "IF n = 0 THEN RAISE secret; END IF; EXCEPTION WHEN secret THEN RAISE too_big; END; END;",
             ""},
            {"CREATE FUNCTION try_verify(n INTEGER) RETURN VARCHAR IS BEGIN errs.verify(n); RETURN 'ok'; "
             "EXCEPTION WHEN errs.too_big THEN RETURN 'big'; WHEN errs.coded THEN RETURN 'coded'; END;",
             ""},
            {"CREATE FUNCTION raise_coded RETURN INTEGER IS BEGIN RAISE errs.coded; END;", ""},
            {"CREATE FUNCTION catch_private RETURN INTEGER IS BEGIN RETURN 0; EXCEPTION WHEN errs.secret THEN "
             "RETURN 1; END;",
             "19212"},
            {"CREATE FUNCTION raise_none RETURN INTEGER IS BEGIN RAISE errs.nosuch; END;", "19212"},
            {"CREATE PACKAGE bad_exc IS e EXCEPTION; e EXCEPTION; END;", "19154"},
            {"CREATE PACKAGE low_exc IS e EXCEPTION 100; END;", "19152"}});
    // 11 raises too_big directly. 0 raises secret, which verify's own handler turns into too_big,
    // so the caller sees "big" again. -1 takes the coded branch, and 5 passes all three checks and
    // returns normally.
    const struct {
        int n;
        const char* value;
    } calls[] = {{11, "big"}, {-1, "coded"}, {0, "big"}, {5, "ok"}};
    for (const auto& c : calls)
        EXPECT_EQ(zvpl::one_value(s, "SELECT try_verify(" + std::to_string(c.n) + ")"), c.value) << c.n;
    // No handler stands in the way here, so the number declared with the exception is the code the
    // client receives.
    EXPECT_EQ(zvpl::one_int(s, "SELECT raise_coded()"), "E60001");
    zvp::stop(f, pid);
}

TEST(PackageType, DeclarationsThatAreRefused) {
    Folder f;
    pid_t pid = start_listening(f);
    Session s(f.port);
    ASSERT_TRUE(s.in()) << s.answer;
    // bad3 differs from bad1 by a variable of the broken type, and the code must still be the one
    // for the unknown field type. The package good is then created so that bodies can be tried
    // against its header: redeclaring r fails, and so does a table of an unknown type. The last
    // body builds a private table over the header's r and must compile, which also needs the two
    // refused bodies before it to leave nothing in its way.
    zvpl::run_sql(
        s, {{"CREATE PACKAGE bad1 IS TYPE r IS RECORD (a nosuch_type); END;", "19212"},
            {"CREATE PACKAGE bad2 IS TYPE r IS RECORD (a INTEGER); TYPE r IS TABLE OF INTEGER; END;", "19173"},
            {"CREATE PACKAGE bad3 IS TYPE r IS RECORD (a nosuch_type); v r; END;", "19212"},
            {"CREATE PACKAGE good IS TYPE r IS RECORD (a INTEGER); END;", ""},
            {"CREATE PACKAGE BODY good IS TYPE r IS TABLE OF INTEGER; PROCEDURE p IS BEGIN NULL; END; END;", "8007"},
            {"CREATE PACKAGE BODY good IS TYPE q IS TABLE OF nosuch_type; PROCEDURE p IS BEGIN NULL; END; END;",
             "8007"},
            {"CREATE PACKAGE BODY good IS TYPE q IS TABLE OF r; PROCEDURE p IS v q; BEGIN v := q(); END; END;", ""}});
    zvp::stop(f, pid);
}

}  // namespace
