// Routines declared in blocks, called with their arguments, and the
// exceptions they raise and catch, compiled and run as a request runs a
// block: the values they leave in the request's OUT parameters and the
// errors that reach the request.
#include <gtest/gtest.h>

#include <string>

#include "exec/eval/param.h"
#include "pl_fixture.h"
#include "pl/block/pl_block.h"
#include "pl/run/pl_frame.h"
#include "runtime/node_list.h"
#include "sql/grammar/parse_entry.h"
#include "types/charset/cs_sets.h"

using namespace zv::pl;
using zv::exec::ZVParam;

namespace {

struct PlCall : ::testing::Test {
    PlThd t;
    ZVParam params[2]{};
    PlCall() { init_charsets(); }

    // Runs text with :1 and :2 bound as INTEGER OUT parameters; the row it
    // raised, -1 when none.
    int run(const std::string& text) {
        params[0] = ZVParam{5, 1, nullptr, {}};
        params[1] = ZVParam{5, 1, nullptr, {}};
        t.thd.params = params;
        t.thd.param_count = 2;
        clear_parse_errors(&t.thd);
        const int level = raised_level([&] {
            List* stmts = parse_str(text, false, DIALECT_DEFAULT);
            run_anon_block(static_cast<Node*>(lfirst(stmts)));
        });
        EXPECT_EQ(pl_frame_level(&t.thd), 0) << text;
        EXPECT_EQ(pl_stack_top(&t.thd), 0) << text;
        return level ? t.thd.err.row : -1;
    }
    std::string out(int i) const {
        const ZVVar* v = &params[i].value;
        return var_is_null(v) ? "NULL" : std::to_string(var_get<int32_t>(v));
    }
};

TEST_F(PlCall, NestedRoutinesComputeWithTheirArguments) {
    struct Case {
        const char* text;
        const char* want1;
        const char* want2;
    } cases[] = {
        // IN by position, a default, a function in an expression.
        {"DECLARE FUNCTION f(a INTEGER, b INTEGER DEFAULT 10) RETURN INTEGER IS BEGIN RETURN a * b; END; "
         "BEGIN :1 := f(2); :2 := f(2, 3) + 1; END;",
         "20", "7"},
        // Named notation in any order.
        {"DECLARE FUNCTION f(a INTEGER, b INTEGER) RETURN INTEGER IS BEGIN RETURN a - b; END; "
         "BEGIN :1 := f(b => 1, a => 10); :2 := f(1, 10); END;",
         "9", "-9"},
        // OUT and IN OUT write through to the caller's variables.
        {"DECLARE x INTEGER := 5; y INTEGER; PROCEDURE p(a IN OUT INTEGER, b OUT INTEGER) IS BEGIN a := a + 1; "
         "b := a * 2; END; BEGIN p(x, y); :1 := x; :2 := y; END;",
         "6", "12"},
        // An OUT parameter may be a request parameter; a procedure's own
        // OUT parameter passes on to another routine.
        {"DECLARE PROCEDURE set42(r OUT INTEGER) IS BEGIN r := 42; END; PROCEDURE pass_on(r OUT INTEGER) IS BEGIN "
         "set42(r); END; BEGIN pass_on(:1); set42(:2); END;",
         "42", "42"},
        // Overloads by argument count.
        {"DECLARE FUNCTION g(a INTEGER) RETURN INTEGER IS BEGIN RETURN 1; END; "
         "FUNCTION g(a INTEGER, b INTEGER) RETURN INTEGER IS BEGIN RETURN 2; END; BEGIN :1 := g(0); :2 := g(0, 0); "
         "END;",
         "1", "2"},
        // Recursion, and a routine calling a sibling declared before it.
        {"DECLARE FUNCTION fib(n INTEGER) RETURN INTEGER IS BEGIN IF n < 2 THEN RETURN n; END IF; "
         "RETURN fib(n - 1) + fib(n - 2); END; FUNCTION twice(n INTEGER) RETURN INTEGER IS BEGIN RETURN 2 * fib(n); "
         "END; BEGIN :1 := fib(15); :2 := twice(10); END;",
         "610", "110"},
        // A return from inside blocks and a loop closes their frames.
        {"DECLARE FUNCTION first_over(n INTEGER) RETURN INTEGER IS BEGIN FOR i IN 1..100 LOOP BEGIN BEGIN IF i * i > n "
         "THEN RETURN i; END IF; END; END; END LOOP; RETURN 0; END; BEGIN :1 := first_over(50); :2 := first_over(20000); "
         "END;",
         "8", "0"},
        // Exceptions by name, by number and OTHERS; the error functions.
        {"DECLARE e EXCEPTION; BEGIN BEGIN RAISE e; EXCEPTION WHEN e THEN :1 := SQLCODE; END; "
         "BEGIN :2 := 1 / 0; EXCEPTION WHEN ERR_DIV_ZERO THEN :2 := -1; END; END;",
         "50001", "-1"},
        {"DECLARE e EXCEPTION 60000; BEGIN BEGIN RAISE e; EXCEPTION WHEN 60000 THEN :1 := 1; END; "
         "BEGIN RAISE e; EXCEPTION WHEN ERR_DIV_ZERO THEN :2 := 1; WHEN OTHERS THEN :2 := 2; END; END;",
         "1", "2"},
        // An error in a called routine reaches the caller's handler; its
        // variables stay as they were.
        {"DECLARE x INTEGER := 7; PROCEDURE boom(a IN OUT INTEGER) IS BEGIN a := a / 0; END; BEGIN BEGIN boom(x); "
         "EXCEPTION WHEN OTHERS THEN :1 := x; END; :2 := 3; END;",
         "7", "3"},
        // Re-raise goes to the enclosing handler, never back into its own.
        {"DECLARE e EXCEPTION; n INTEGER := 0; BEGIN BEGIN BEGIN RAISE e; EXCEPTION WHEN e THEN n := n + 1; RAISE; END; "
         "EXCEPTION WHEN e THEN n := n + 10; END; :1 := n; END;",
         "11", "NULL"},
        // An error inside a handler goes outwards.
        {"DECLARE n INTEGER := 0; BEGIN BEGIN BEGIN n := 1 / 0; EXCEPTION WHEN OTHERS THEN n := n + 1; n := 1 / 0; END; "
         "EXCEPTION WHEN OTHERS THEN :1 := n; END; END;",
         "1", "NULL"},
        // A routine's own handler, and a bare RAISE with nothing pending.
        {"DECLARE FUNCTION safe_div(a INTEGER, b INTEGER) RETURN INTEGER IS BEGIN RETURN a / b; EXCEPTION WHEN OTHERS "
         "THEN RETURN -1; END; BEGIN RAISE; :1 := safe_div(6, 3); :2 := safe_div(1, 0); END;",
         "2", "-1"},
        // FINALLY runs after a handler taken.
        {"DECLARE e EXCEPTION; BEGIN BEGIN RAISE e; EXCEPTION WHEN e THEN :1 := 1; FINALLY :2 := 2; END; END;", "1", "2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.text), -1) << c.text << ": " << t.thd.err.text;
        EXPECT_EQ(out(0), c.want1) << c.text;
        EXPECT_EQ(out(1), c.want2) << c.text;
    }
}

TEST_F(PlCall, ErrorsThatLeaveTheBlock) {
    struct Case {
        std::string text;
        int row;
        int code;
    } cases[] = {
        // A user exception nobody catches reaches the request with its code.
        {"DECLARE e EXCEPTION; BEGIN RAISE e 'gone'; END;", 50001, 50001},
        // Recursion stops at the call-depth limit.
        {"DECLARE FUNCTION down(n INTEGER) RETURN INTEGER IS BEGIN RETURN down(n + 1); END; BEGIN :1 := down(0); END;",
         ERR_FRAME_STACK_OV, 19007},
        // An exception raised again in the outermost handler.
        {"BEGIN :1 := 1 / 0; EXCEPTION WHEN OTHERS THEN RAISE; END;", ERR_DIV_ZERO, 19005},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.text), c.row) << c.text << ": " << t.thd.err.text;
        EXPECT_EQ(t.thd.err.code, c.code) << c.text;
    }
    EXPECT_STREQ(t.thd.err.text, "division by zero");
}

TEST_F(PlCall, CallsThatDoNotCompile) {
    struct Case {
        const char* text;
        int code;
    } cases[] = {
        {"DECLARE PROCEDURE p(a INTEGER, b INTEGER) IS BEGIN NULL; END; BEGIN p(1); END;", 10019},
        {"DECLARE PROCEDURE p(a INTEGER) IS BEGIN NULL; END; BEGIN p(1, 2); END;", 10019},
        {"DECLARE PROCEDURE p(a INTEGER, b INTEGER) IS BEGIN NULL; END; BEGIN p(a => 1, 2); END;", 9030},
        {"DECLARE PROCEDURE p(a INTEGER, b INTEGER) IS BEGIN NULL; END; BEGIN p(a => 1); END;", 9031},
        // A nested routine sees its own names, not the block's variables.
        {"DECLARE x INTEGER; PROCEDURE p IS BEGIN x := 1; END; BEGIN p; END;", 19156},
        // Nothing assignable for an OUT or IN OUT parameter.
        {"DECLARE PROCEDURE p(a OUT INTEGER) IS BEGIN a := 1; END; BEGIN p(3); END;", 19174},
        {"DECLARE c CONSTANT INTEGER := 1; PROCEDURE p(a IN OUT INTEGER) IS BEGIN NULL; END; BEGIN p(c); END;", 19174},
        {"DECLARE x INTEGER; PROCEDURE p(a OUT INTEGER) IS BEGIN NULL; END; BEGIN p(x + 1); END;", 19174},
        {"DECLARE PROCEDURE q(a OUT INTEGER) IS BEGIN NULL; END; PROCEDURE p(a IN INTEGER) IS BEGIN q(a); END; BEGIN "
         "p(1); END;",
         19174},
        {"DECLARE x BIGINT; PROCEDURE p(a OUT INTEGER) IS BEGIN NULL; END; BEGIN p(x); END;", 10074},
        {"BEGIN nothing_here(1); END;", 10012},
        {"DECLARE FUNCTION f RETURN INTEGER IS BEGIN RETURN; END; BEGIN NULL; END;", 10087},
        {"DECLARE PROCEDURE p IS BEGIN NULL; END; BEGIN :1 := p; END;", 17021},
        {"BEGIN RAISE nope; END;", 19183},
        {"DECLARE e EXCEPTION 50000; BEGIN NULL; END;", 19152},
        {"DECLARE ERR_DIV_ZERO EXCEPTION; BEGIN NULL; END;", 19153},
        {"DECLARE e EXCEPTION; e EXCEPTION; BEGIN NULL; END;", 19154},
        {"DECLARE e EXCEPTION 50007; f EXCEPTION 50007; BEGIN NULL; END;", 19155},
        {"BEGIN NULL; EXCEPTION WHEN nope THEN NULL; END;", 19183},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.text), ERR_PL_COMPILE) << c.text;
        const ParseErr* e = t.thd.err.parse_errors;
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_EQ(e->code, c.code) << c.text << ": " << e->text;
    }
}

}  // namespace
