// Blocks compiled and run as a request runs them (run_anon_block), with
// the request's bound parameters: what they compute, the OUT values they
// leave, and the errors they raise.
#include <gtest/gtest.h>

#include <string>

#include "exec/eval/param.h"
#include "pl_fixture.h"
#include "pl/block/pl_block.h"
#include "pl/run/pl_frame.h"
#include "runtime/node_list.h"
#include "sql/grammar/parse_entry.h"
#include "types/charset/cs_sets.h"
#include "types/numeric.h"
#include "types/type_numeric.h"

using namespace zv::pl;
using zv::exec::ZVParam;

namespace {

struct PlBlock : ::testing::Test {
    PlThd t;
    ZVParam params[2]{};
    PlBlock() { init_charsets(); }

    // Runs text with params[0] (and params[1]) bound as OUT parameters of
    // the given types; the row it raised, -1 when none.
    int run(const std::string& text, int32_t type0 = 5, int32_t type1 = 5) {
        params[0] = ZVParam{type0, 1, nullptr, {}};
        params[1] = ZVParam{type1, 1, nullptr, {}};
        t.thd.params = params;
        t.thd.param_count = 2;
        clear_parse_errors(&t.thd);
        const int level = raised_level([&] {
            List* stmts = parse_str(text, false, DIALECT_DEFAULT);
            run_anon_block(static_cast<Node*>(lfirst(stmts)));
        });
        EXPECT_EQ(pl_frame_level(&t.thd), 0);
        EXPECT_EQ(pl_stack_top(&t.thd), 0);
        return level ? t.thd.err.row : -1;
    }
    int32_t out_i4() const { return var_get<int32_t>(&params[0].value); }
    std::string out_text(int i = 0) const {
        const ZVVar* v = &params[i].value;
        if (var_is_null(v)) return "NULL";
        if (params[i].type_id == 7) {
            char buf[NUMERIC_STR_SIZE];
            numeric2str(var_decimal(v), var_decimal_len(v), buf);
            return buf;
        }
        if (params[i].type_id == 9) return std::to_string(var_get<double>(v));
        if (params[i].type_id == 2) return var_truth(v) ? "TRUE" : "FALSE";
        if (params[i].type_id == 30) return std::string(var_data(v), var_len(v));
        return std::to_string(var_get<int32_t>(v));
    }
};

TEST_F(PlBlock, ValuesReachTheOutParameters) {
    struct Case {
        const char* text;
        int32_t type;
        const char* want;
    } cases[] = {
        {"BEGIN :1 := 7 % 3 + 2 * 5; :2 := 1; END;", 5, "11"},
        {"BEGIN :1 := 7 / 2; END;", 9, "3.500000"},
        {"BEGIN :1 := LEAST(3, 1.5, 2); END;", 7, "1.5"},
        {"DECLARE s CHAR(10); BEGIN :1 := NVL(s, 'd') || NVL2(s, 'a', 'b') || UPPER('x'); END;", 30, "dbX"},
        {"DECLARE n NUMERIC(6,2) := 1234.567; BEGIN :1 := n; END;", 7, "1234.56"},
        // A built-in function that gives back its argument's own bytes.
        {"DECLARE s CHAR(20) := 'abcdefghijkl'; BEGIN :1 := LTRIM(UPPER(s), '') || LTRIM(LOWER(s), ''); END;", 30,
         "ABCDEFGHIJKLabcdefghijkl"},
        {"DECLARE i INTEGER := 2; BEGIN :1 := CASE i WHEN 1 THEN 'one' WHEN 2 THEN 'two' END; END;", 30, "two"},
        // The FOR ends at its limit without stepping past the type.
        {"DECLARE n INTEGER := 0; BEGIN FOR i IN 2147483646..2147483647 LOOP n := n + 1; END LOOP; :1 := n; END;", 5,
         "2"},
        {"DECLARE s INTEGER := 0; BEGIN FOR i IN 1..5 LOOP IF i = 3 THEN CONTINUE; END IF; s := s + i; END LOOP; "
         ":1 := s; END;",
         5, "12"},
        {"DECLARE s INTEGER := 0; BEGIN FOR i IN REVERSE 3..1 LOOP s := s * 10 + i; END LOOP; :1 := s; END;", 5, "321"},
        // EXIT from blocks nested in the loop closes their frames.
        {"DECLARE n INTEGER := 0; BEGIN LOOP BEGIN BEGIN n := n + 1; EXIT WHEN n = 3; END; END; END LOOP; :1 := n; END;",
         5, "3"},
        // GOTO backwards out of a block, through the loop guard.
        {"DECLARE n INTEGER := 0; BEGIN <<again>> BEGIN n := n + 1; IF n < 5 THEN GOTO again; END IF; END; :1 := n; END;",
         5, "5"},
        // NULL logic: a comparison with NULL is unknown, which IS NULL
        // finds; a jump on it takes the branch of a test that does not hold.
        {"DECLARE x INTEGER; BEGIN :1 := (x IN (1, NULL)) IS NULL; END;", 2, "TRUE"},
        {"DECLARE x INTEGER := 2; BEGIN :1 := x IN (1, NULL); END;", 2, "NULL"},
        {"DECLARE x INTEGER := 1; BEGIN :1 := x IN (1, NULL); END;", 2, "TRUE"},
        {"DECLARE x INTEGER; BEGIN :1 := x = 1 OR TRUE; END;", 2, "TRUE"},
        {"DECLARE x INTEGER; BEGIN IF x = 1 THEN :1 := 1; ELSIF NOT (x = 1) THEN :1 := 2; ELSE :1 := 3; END IF; END;",
         5, "2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.text, c.type), -1) << c.text << ": " << t.thd.err.text;
        EXPECT_EQ(out_text(), c.want) << c.text;
        EXPECT_TRUE(params[0].flags & PARAM_OUT) << c.text;
    }
}

TEST_F(PlBlock, RunTimeErrors) {
    const int64_t saved = g_max_loop_num;
    g_max_loop_num = 1000;
    std::string many = "DECLARE ";
    for (int i = 0; i < 1030; ++i) many += "v" + std::to_string(i) + " INTEGER; ";
    many += "BEGIN NULL; END;";
    struct Case {
        std::string text;
        int row;
    } cases[] = {
        {"DECLARE x INTEGER := 2147483647; BEGIN x := x + 1; END;", ERR_DATA_LEN},
        {"DECLARE x BIGINT := -9223372036854775807; BEGIN x := x - 2; END;", ERR_DATA_LEN},
        {"DECLARE x INTEGER := -2147483648; BEGIN x := -x; END;", ERR_DATA_LEN},
        {"DECLARE x INTEGER := 0; BEGIN x := 1 % x; END;", ERR_DIV_ZERO},
        {"DECLARE s CHAR(3); BEGIN s := 'abcd'; END;", ERR_STR_TRUNC},
        {"DECLARE n NUMERIC(4,2); BEGIN n := 123.4; END;", ERR_DATA_LEN},
        {"BEGIN LOOP NULL; END LOOP; END;", ERR_ABORT},
        {"BEGIN <<l>> NULL; GOTO l; END;", ERR_ABORT},
        {many, ERR_FUNC_STACK_OV},
        {"BEGIN x := 1; END;", ERR_PL_COMPILE},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.text), c.row) << c.text.substr(0, 80) << ": " << t.thd.err.text;
    g_max_loop_num = saved;
}

}  // namespace
