// Every registry row of the numeric, BOOLEAN and NULL type files: the rows
// are well formed, and NULL arguments give NULL (comparisons: unknown)
// except where a routine documents otherwise.
#include <algorithm>

#include "types/type_bool.h"
#include "types/type_float.h"
#include "types/type_int.h"
#include "types/type_null.h"
#include "types/type_numeric.h"
#include "types_util.h"

using namespace zv::types;

namespace {

class RowsTest : public TypesTest {
protected:
    // Both WellFormed and NullArguments walk this list, so a type file missing from it is left out
    // of both tests. The name serves only to tell the types apart in failure messages.
    static std::vector<std::pair<const char*, TypeRows>> all_rows() {
        return {{"TINYINT", get_tinyint_rows()}, {"SMALLINT", get_smallint_rows()},
                {"INTEGER", get_integer_rows()}, {"BIGINT", get_bigint_rows()},
                {"FLOAT", get_float_rows()},     {"DOUBLE", get_double_rows()},
                {"NUMERIC", get_numeric_rows()}, {"BOOLEAN", get_bool_rows()},
                {"NULL", get_null_rows()}};
    }
};

TEST_F(RowsTest, WellFormed) {
    for (auto& [name, rows] : all_rows()) {
        SCOPED_TRACE(name);
        check_rows(rows);
    }
}

// The operator rows of the integer files are exactly those listed for them:
// an extra row changes how operators resolve.
TEST_F(RowsTest, IntegerOperatorsAreThoseListed) {
    // Builds labels in the form symbol, left, right, result, such as "= TINYINT TINYINT BOOLEAN".
    // The text must agree to the blank with what the loop below builds from the rows.
    auto cmp6 = [](const std::string& t) {
        std::vector<std::string> v;
        for (const char* sym : {"=", ">", "<", ">=", "<>", "<="}) v.push_back(std::string(sym) + " " + t + " " + t + " BOOLEAN");
        return v;
    };
    // The two blanks are meant: a prefix operator has an empty left type, so its label reads "+
    // TINYINT TINYINT".
    auto prefix = [](const std::string& t) {
        return std::vector<std::string>{"+  " + t + " " + t, "-  " + t + " " + t};
    };
    // Sorting here and on the registry side makes the order of the rows irrelevant. Duplicates are
    // kept, so a row registered twice still fails.
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        std::sort(all.begin(), all.end());
        return all;
    };
    std::vector<std::string> labels;
    for (const char* sym : {"@>=", "@>", "@=", "@<=", "@<", "^>=", "^>", "^=", "^<=", "^<"})
        labels.push_back(std::string(sym) + " BIGINT BIGINT BIGINT");
    // The result types are part of the check: INTEGER plus and times widen to BIGINT, minus and
    // remainder stay INTEGER, and division gives DOUBLE. BIGINT has no prefix rows, so adding them
    // would fail here.
    struct Case { TypeRows rows; std::vector<std::string> want; } cs[] = {
        {get_tinyint_rows(), join({prefix("TINYINT"), cmp6("TINYINT")})},
        {get_smallint_rows(), join({prefix("SMALLINT"), cmp6("SMALLINT")})},
        {get_integer_rows(),
         join({prefix("INTEGER"), cmp6("INTEGER"),
               {"+ INTEGER INTEGER BIGINT", "- INTEGER INTEGER INTEGER", "* INTEGER INTEGER BIGINT",
                "/ INTEGER INTEGER DOUBLE", "% INTEGER INTEGER INTEGER"}})},
        {get_bigint_rows(),
         join({cmp6("BIGINT"), labels,
               {"+ BIGINT BIGINT BIGINT", "- BIGINT BIGINT BIGINT", "* BIGINT BIGINT BIGINT",
                "/ BIGINT BIGINT DOUBLE", "% BIGINT BIGINT BIGINT"}})},
    };
    for (const Case& c : cs) {
        std::vector<std::string> got;
        for (int i = 0; i < c.rows.op_count; ++i) {
            const Operator& o = c.rows.ops[i];
            got.push_back(std::string(o.symbol) + " " + o.left + " " + o.right + " " + o.result);
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(RowsTest, NullArguments) {
    for (auto& [name, rows] : all_rows()) {
        SCOPED_TRACE(name);
        for (int i = 0; i < rows.op_count; ++i) {
            const Operator& o = rows.ops[i];
            // A zeroed ZVVar is NULL. The result starts as 7 so that a function which never writes
            // it is not mistaken for one that returned NULL.
            ZVVar args[2] = {}, r = cell<int32_t>(7);
            o.fn(args, &r);
            // The label operators declare BIGINT but yield a truth value, so they are recognised
            // by the first letter of the symbol and not by the result type.
            bool truth = std::strcmp(o.result, "BOOLEAN") == 0 || o.symbol[0] == '@' || o.symbol[0] == '^';
            if (truth) {
                // UNKNOWN is a value of its own and not a NULL cell, so both properties are
                // checked.
                EXPECT_FALSE(var_is_null(&r)) << o.symbol;
                EXPECT_EQ(var_truth(&r), BOOL_UNKNOWN) << o.symbol;
            } else {
                EXPECT_TRUE(var_is_null(&r)) << o.symbol;
            }
        }
        for (int i = 0; i < rows.mthd_count; ++i) {
            const Method& m = rows.mthds[i];
            // A method without parameters has no argument that could be NULL.
            if (m.param_count == 0) continue;
            // Six cells have to cover the largest param_count in the registry, because the method
            // gets no count.
            ZVVar args[6] = {}, r = cell<int32_t>(7);
            m.fn(args, &r);
            if (!std::strcmp(m.name, "LABEL_CMP")) {
                // LABEL_CMP answers NULL labels with the integer -1, not with NULL or UNKNOWN.
                EXPECT_EQ(var_get<int32_t>(&r), -1);
            } else if (!std::strcmp(m.name, "IS_TRUE") || !std::strcmp(m.name, "IS_FALSE")) {
                EXPECT_EQ(var_truth(&r), BOOL_UNKNOWN) << m.name;
            } else if (!std::strcmp(m.name, "POINT") || !std::strcmp(m.name, "BOX")) {
                EXPECT_FALSE(var_is_null(&r)) << m.name;  // NULL counts as 0.0
            } else {
                EXPECT_TRUE(var_is_null(&r)) << m.name;
            }
            var_release(&r);
        }
        for (int i = 0; i < rows.aggr_count; ++i) {
            const Aggre& a = rows.aggrs[i];
            // The aggregates see NULL inputs and nothing else. COUNT must then give 0 as a 64-bit
            // value, and the others NULL.
            ZVVar nulls[2] = {};
            ZVVar out = run_aggre(&a, nulls, 2, 1);
            if (!std::strcmp(a.name, "COUNT")) {
                EXPECT_EQ(var_get<int64_t>(&out), 0);
            } else {
                EXPECT_TRUE(var_is_null(&out)) << a.name;
            }
        }
    }
}

}  // namespace
