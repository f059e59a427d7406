// RAND, SRAND, SLEEP, RAISE_APPLICATION_ERROR and MD5 of a text.
#include <chrono>
#include <vector>

#include "types/type_int_misc.h"
#include "types_util.h"

using namespace zv::types;

namespace {

using IntMisc = TypesTest;

// Finds built-in routines in the registry rows and calls them directly on cells, with no SQL
// statement in between. The tests go through this look-up, which matches the name and the first
// parameter type; an empty type asks for a row without parameters. Later parameters are not
// compared, so RAISE_APPLICATION_ERROR is found by its INTEGER alone.
OpFn fn_of(const char* name, const char* p1 = "") {
    const TypeRows rows = get_int_misc_rows();
    for (int i = 0; i < rows.mthd_count; ++i) {
        const Method& m = rows.mthds[i];
        if (!std::strcmp(m.name, name) && (m.params ? !std::strcmp(m.params->type, p1) : !*p1)) return m.fn;
    }
    ADD_FAILURE() << name;
    return nullptr;
}

// A NULL seed gives NULL. Each run then seeds with 7 and draws three numbers, so equal lists show
// that the seed alone fixes the sequence.
TEST_F(IntMisc, SrandMakesRandRepeatable) {
    ZVVar r{}, seed = cell<int32_t>(7), none = null_cell();
    fn_of("SRAND", "INTEGER")(&none, &r);
    EXPECT_TRUE(var_is_null(&r));
    std::vector<int32_t> runs[2];
    for (auto& run : runs) {
        fn_of("SRAND", "INTEGER")(&seed, &r);
        EXPECT_EQ(var_get<int32_t>(&r), 7);
        for (int i = 0; i < 3; ++i) {
            fn_of("RAND")(nullptr, &r);
            EXPECT_GE(var_get<int32_t>(&r), 0);
            run.push_back(var_get<int32_t>(&r));
        }
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// NULL gives 0 rather than NULL, and -5 comes back unchanged without a wait. Only the cases that
// must not wait have an upper time limit.
TEST_F(IntMisc, SleepReturnsItsArgumentAfterTheWait) {
    const struct {
        bool null;
        int32_t ms, result;
    } cases[] = {{true, 0, 0}, {false, 0, 0}, {false, -5, -5}, {false, 60, 60}};
    for (const auto& c : cases) {
        ZVVar arg = c.null ? null_cell() : cell<int32_t>(c.ms), r{};
        const auto start = std::chrono::steady_clock::now();
        fn_of("SLEEP", "INTEGER")(&arg, &r);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(var_get<int32_t>(&r), c.result);
        EXPECT_GE(took, std::chrono::milliseconds(c.ms > 0 ? c.ms : 0));
        if (c.ms <= 0) {
            EXPECT_LT(took, std::chrono::milliseconds(50));
        }
    }
}

// Without a text nothing is raised and the result is true. Without a code the error is still
// raised, under row 0.
TEST_F(IntMisc, RaiseApplicationErrorRaisesTheUsersCodeAndText) {
    ZVVar args[2] = {cell<int32_t>(20001), null_cell()}, r{};
    EXPECT_EQ(raised_level([&] { fn_of("RAISE_APPLICATION_ERROR", "INTEGER")(args, &r); }), 0);
    EXPECT_EQ(var_truth(&r), BOOL_TRUE);
    args[1] = text_cell("no stock");
    EXPECT_EQ(raised_level([&] { fn_of("RAISE_APPLICATION_ERROR", "INTEGER")(args, &r); }), LV_USER);
    EXPECT_EQ(curr_thd()->err.row, 20001);
    EXPECT_NE(std::string(curr_thd()->err.text).find("no stock"), std::string::npos);
    args[0] = null_cell();
    EXPECT_EQ(raised_level([&] { fn_of("RAISE_APPLICATION_ERROR", "INTEGER")(args, &r); }), LV_USER);
    EXPECT_EQ(curr_thd()->err.row, 0);
}

// The trailing blank of "abc " counts towards the digest. Empty text has a digest, while NULL
// gives NULL.
TEST_F(IntMisc, Md5OfTextIsUpperCaseHex) {
    const struct {
        const char* text;
        const char* md5;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"abc ", "28A53E303DA9F5742476FD6B62434540"},
    };
    for (const auto& c : cases) {
        ZVVar arg = text_cell(c.text), r{};
        fn_of("MD5", "CHAR")(&arg, &r);
        EXPECT_EQ(text_of(r), c.md5) << c.text;
    }
    ZVVar none = null_cell(), r{};
    fn_of("MD5", "CHAR")(&none, &r);
    EXPECT_TRUE(var_is_null(&r));
}

}  // namespace
