// The message formatter: rk_strfmt over value cells, the typed form used by
// rk_raise, and the cell-argument readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cell_args.h"
#include "runtime/err_format.h"
#include "runtime/upcall.h"

using namespace zv::runtime;

namespace {

// Each builder fills the field that TestCells reads for its type tag and leaves the other at 0 or
// null.
TestCell I(int64_t v) { return {5, v, nullptr}; }
TestCell S(const char* s) { return {30, 0, s}; }
TestCell N() { return {1, 0, nullptr}; }

}  // namespace

// Pins the less obvious results: a width pads numbers but not texts, "%d" takes the low 32 bits
// (0x100000001 prints 1), "%lx" prints decimal, and a precision counts UTF-8 characters, not
// bytes. When space runs out, a text is cut at a whole character, while a number that does not fit
// is left out entirely: 12345 after "ab" in 5 bytes gives "ab".
TEST(RkStrfmt, Conversions) {
    TestCells::install();
    struct Case {
        const char* fmt;
        std::vector<TestCell> args;
        size_t size;
        const char* want;
    } cases[] = {
        {"%5d", {I(42)}, 64, "   42"},
        {"%-5s|", {S("ab")}, 64, "ab|"},
        {"%5s|", {S("ab")}, 64, "ab|"},
        {"%x", {I(255)}, 64, "ff"},
        {"%05d", {I(-42)}, 64, "-0042"},
        {"%u", {I(-1)}, 64, "4294967295"},
        {"%d", {I(0x100000001LL)}, 64, "1"},
        {"%ld", {I(1LL << 40)}, 64, "1099511627776"},
        {"%lx", {I(255)}, 64, "255"},
        {"%.2s", {S("abcdef")}, 64, "ab"},
        {"%*d", {I(4), I(7)}, 64, "   7"},
        {"%.*s", {I(3), S("abcdef")}, 64, "abc"},
        {"100%%", {}, 64, "100%"},
        {"a%qb", {}, 64, "a%b"},
        {"end%", {}, 64, "end%"},
        {"[%s]", {I(5)}, 64, "[(null)]"},
        {"[%s]", {N()}, 64, "[(null)]"},
        {"%d", {S("12")}, 64, "12"},
        {"%s", {S("abcdefgh")}, 6, "abcde"},
        {"ab%d", {I(12345)}, 5, "ab"},
        {"%10d", {I(7)}, 5, "   7"},
        {"%s", {S("a\xC3\xA9")}, 4, "a\xC3\xA9"},
        {"%s", {S("a\xC3\xA9")}, 3, "a"},
        {"%.2s", {S("\xC3\xA9\xC3\xA9\xC3\xA9")}, 64, "\xC3\xA9\xC3\xA9"},
    };
    for (const Case& c : cases) {
        char out[64];
        size_t n = rk_strfmt(out, c.size, c.fmt, as_cells(c.args.data()), static_cast<int>(c.args.size()));
        EXPECT_STREQ(out, c.want) << c.fmt;
        // The result is the length actually written, without the zero byte: "abcdefgh" into 6
        // bytes returns 5.
        EXPECT_EQ(n, std::strlen(c.want)) << c.fmt;
    }
}

TEST(RkStrfmt, NoArgumentLeftReadsNothing) {
    TestCells::install();
    const TestCell one[1] = {I(9)};
    char out[64];
    rk_strfmt(out, sizeof out, "%d %s %d %5d", as_cells(one), 1);
    EXPECT_STREQ(out, "9 (null) 0     0");
    // Four conversions met one cell, so index 0 must be the highest one the hooks were asked for.
    EXPECT_EQ(TestCells::max_index, 0);
    // Installing again sets max_index back to -1, so the null cell array below is shown to be
    // untouched.
    TestCells::install();
    rk_strfmt(out, sizeof out, "%s%d", nullptr, 0);
    EXPECT_STREQ(out, "(null)0");
    EXPECT_EQ(TestCells::max_index, -1);
}

TEST(RkStrfmt, WithoutRegisteredReadersEveryArgumentIsNull) {
    // The cleared hooks stay cleared after this test, which is why the tests that read cells call
    // install first.
    g_types_up = TypesUpcalls{};
    const TestCell one[1] = {S("x")};
    char out[32];
    rk_strfmt(out, sizeof out, "%s %d", as_cells(one), 1);
    EXPECT_STREQ(out, "(null) 0");
}

// Here the argument's own kind decides the output, not the conversion letter: 42 under "%s" prints
// 42, whereas an INTEGER cell prints (null).
TEST(FormatErrArgs, KindsAndMissingArguments) {
    struct Case {
        const char* fmt;
        std::vector<ErrArg> args;
        const char* want;
    } cases[] = {
        {"table (%s)", {err_arg("t1")}, "table (t1)"},
        {"%d of %d", {err_arg(3), err_arg(7u)}, "3 of 7"},
        {"(%s)", {err_arg(42)}, "(42)"},
        {"(%d)", {err_arg("text")}, "(text)"},
        {"(%s)", {err_arg(static_cast<const char*>(nullptr))}, "((null))"},
        {"%s %d", {}, "(null) 0"},
        {"%ld", {err_arg(int64_t{1} << 40)}, "1099511627776"},
    };
    for (const Case& c : cases) {
        char out[64];
        format_err_args(out, sizeof out, c.fmt, c.args.data(), static_cast<int>(c.args.size()));
        EXPECT_STREQ(out, c.want) << c.fmt;
    }
}

// The index moves on with every call, even past the count: five calls leave it at 5, while the
// highest cell read is 2.
TEST(GetArg, ReadsInTurnAndStopsAtTheCount) {
    TestCells::install();
    const TestCell cells[3] = {S("abc"), I(-5), S("77")};
    char buf[16];
    int idx = 0;
    EXPECT_STREQ(get_arg_str(as_cells(cells), 3, idx, buf, sizeof buf), "abc");
    EXPECT_STREQ(get_arg_str(as_cells(cells), 3, idx, buf, sizeof buf), "");  // an INTEGER yields no text
    EXPECT_EQ(get_arg_i8(as_cells(cells), 3, idx), 77);
    EXPECT_EQ(idx, 3);
    EXPECT_EQ(get_arg_i4(as_cells(cells), 3, idx), 0);
    EXPECT_STREQ(get_arg_str(as_cells(cells), 3, idx, buf, sizeof buf), "");
    EXPECT_EQ(idx, 5);
    EXPECT_EQ(TestCells::max_index, 2);
}
