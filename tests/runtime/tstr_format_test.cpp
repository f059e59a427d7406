// Formatting into texts of the current memory context.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "runtime/tstr_format.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

int vslen(const char* fmt, ...) {
    va_list a;
    va_start(a, fmt);
    int n = rk_compute_vslen(fmt, a);
    va_end(a);
    return n;
}

// The measure is the formatted length itself, widths and precisions
// included, so that tstr_format never cuts its text.
TEST(TstrFormat, MeasuresAndFormatsWhole) {
    TestThd thd;
    EXPECT_EQ(vslen("%s-%d", "ab", 5), 4);
    EXPECT_EQ(vslen("%-*.*s|%c%%", 10, 2, "abcdef", 'x'), 13);
    EXPECT_EQ(vslen("[%40d]", 7), 42);
    EXPECT_EQ(vslen(""), 0);
    struct Case {
        std::string got, want;
    } cases[] = {
        {tstr_format("PUSH_FRAME XP(%d)", 7), "PUSH_FRAME XP(7)"},
        {tstr_format("WHEN EX %d THEN %d", -19, 4), "WHEN EX -19 THEN 4"},
        {tstr_format("TRANS_SAVEPOINT %s", "sp1"), "TRANS_SAVEPOINT sp1"},
        {tstr_format("%s", ""), ""},
        {tstr_format("[%40d]", 7), "[" + std::string(39, ' ') + "7]"},
        {tstr_format("%-30s|%20.3f", "x", 2.5), "x" + std::string(29, ' ') + "|" + std::string(15, ' ') + "2.500"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
