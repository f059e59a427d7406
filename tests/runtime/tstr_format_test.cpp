// Formatting into texts of the current memory context.
#include <gtest/gtest.h>

#include <cstdarg>

#include "runtime/tstr_format.h"
#include "test_thd.h"

namespace {

int vslen(const char* fmt, ...) {
    va_list a;
    va_start(a, fmt);
    int n = rk_compute_vslen(fmt, a);
    va_end(a);
    return n;
}

TEST(TstrFormat, MeasuresAndFormats) {
    TestThd thd;
    EXPECT_EQ(vslen("%s-%d", "ab", 5), 35);
    EXPECT_EQ(vslen("%s", static_cast<const char*>(nullptr)), 6);
    EXPECT_EQ(vslen("%-*.*s|%c%%", 10, 2, "abcdef", 'x'), 6 + 1 + 2 + 1);
    EXPECT_EQ(vslen("%ld %lu %x %p", 1L, 2UL, 3u, static_cast<void*>(nullptr)), 3 + 4 * 32);
    EXPECT_STREQ(tstr_format("PUSH_FRAME XP(%d)", 7), "PUSH_FRAME XP(7)");
    EXPECT_STREQ(tstr_format("WHEN EX %d THEN %d", -19, 4), "WHEN EX -19 THEN 4");
    EXPECT_STREQ(tstr_format("TRANS_SAVEPOINT %s", "sp1"), "TRANS_SAVEPOINT sp1");
    EXPECT_STREQ(tstr_format("%s", ""), "");
}

}  // namespace
