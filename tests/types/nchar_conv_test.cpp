// Conversions to CHAR, fitting text to a declared length, ATOL, ATOF and
// TO_CHAR of a CLOB.
#include <cmath>
#include <limits>

#include "char_util.h"
#include "runtime/setup.h"
#include "types/numeric.h"
#include "types/type_blob.h"
#include "types/type_nchar_conv.h"

using namespace zv::types;

namespace {

using Conv = void (*)(ZVVar*, int, ZVVar*);

// The outcome of a conversion: its text, "<NULL>" or "!row".
std::string convert(Conv fn, ZVVar src, int mod) {
    ZVVar dst{};
    // An error row wins over whatever the conversion left in dst, so a refused case is reported
    // without reading its result. raised_row gives a negative number when nothing was raised,
    // which is why row 0 still counts as an error.
    int row = raised_row([&] { fn(&src, mod, &dst); });
    if (row >= 0) return row_mark("!", row);
    return shown(dst);
}

// The template argument is spelled out at each call because the width stored must be the width the
// conversion works on: int16_t for i2_to_str, float for r4_to_str.
template <class T>
ZVVar fixed(T v) {
    ZVVar c{};
    var_set<T>(&c, v);
    return c;
}

// mod is the declared length, and both -1 and 0 mean no limit: the 19 digits of the largest BIGINT
// pass with 0. The sign takes a place, so -5 fits 2 and is refused at 1. A fraction too long is
// refused as well, not rounded to fit: 1.0 / 3 at 5 raises 963. 0.1f must print as 0.1, not as the
// longer digits it shows once widened to double, and 16777216 needs all eight of its digits. NULL
// passes before any length is looked at.
TEST_F(CharTest, NumbersToText) {
    struct Case { Conv fn; ZVVar src; int mod; const char* want; } cases[] = {
        {i8_to_str, fixed<int64_t>(std::numeric_limits<int64_t>::min()), -1, "-9223372036854775808"},
        {i8_to_str, fixed<int64_t>(std::numeric_limits<int64_t>::max()), 0, "9223372036854775807"},
        {i8_to_str, fixed<int64_t>(0), -1, "0"},
        {i4_to_str, fixed<int32_t>(std::numeric_limits<int32_t>::min()), -1, "-2147483648"},
        {i4_to_str, fixed<int32_t>(12345), 5, "12345"},
        {i4_to_str, fixed<int32_t>(12345), 3, "!963"},  // a number never comes back cut
        {i4_to_str, fixed<int32_t>(-5), 1, "!963"},
        {i4_to_str, fixed<int32_t>(-5), 2, "-5"},
        {i2_to_str, fixed<int16_t>(-32768), -1, "-32768"},
        {i1_to_str, fixed<int8_t>(-128), -1, "-128"},
        {i1_to_str, fixed<int8_t>(100), 100, "100"},
        {r8_to_str, fixed<double>(0.1), -1, "0.1"},
        {r8_to_str, fixed<double>(1e20), -1, "1e+20"},
        {r8_to_str, fixed<double>(-2.5), -1, "-2.5"},
        {r8_to_str, fixed<double>(1.0 / 3), 5, "!963"},
        {r4_to_str, fixed<float>(0.1f), -1, "0.1"},
        {r4_to_str, fixed<float>(16777216.0f), -1, "16777216"},
        {i4_to_str, null_cell(), 3, "<NULL>"},
        {r8_to_str, null_cell(), 3, "<NULL>"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.fn, c.src, c.mod), c.want) << c.want;
}

// The decimal point takes a place like a digit: 123.45 is six characters long, so it fits 6 and
// raises 963 at 5 although it has only five digits.
TEST_F(CharTest, NumericToText) {
    struct Case { const char* in; int mod; const char* want; } cases[] = {
        {"123.45", -1, "123.45"}, {"-0.5", -1, "-0.5"}, {"0", -1, "0"}, {"123.45", 6, "123.45"},
        {"123.45", 5, "!963"},
    };
    for (const Case& c : cases) {
        Decimal d;
        // ASSERT, not EXPECT: if the text did not parse, d would hold no value worth converting
        // and the checks below would mean nothing.
        ASSERT_EQ(str2numeric(c.in, static_cast<int32_t>(strlen(c.in)), &d, -1), DEC_OK);
        ZVVar src{};
        // The cell is given the length numeric_len reports, not sizeof d, so the conversion has to
        // work from the cell's length.
        SetStrVar(&src, &d, static_cast<uint32_t>(numeric_len(&d)));
        EXPECT_EQ(convert(num_to_str, src, c.mod), c.want) << c.in;
    }
}

// str_to_str first drops trailing blanks and zero bytes, in any mix, then counts characters
// against mod. Text still too long is cut with notice 963 when g_str_trunc_warning is set and
// raises error 963 when it is not. In GBK the four bytes D6 D0 CE C4 are two characters, so a cut
// to 1 keeps two bytes and never half a character. bin_to_str trims nothing, so "ab  " is four
// long and too much for 2.
TEST_F(CharTest, TextToDeclaredLength) {
    // The flag is global and each case overwrites it. The loop must use EXPECT only: an ASSERT
    // would return early and leave the last setting to later tests.
    bool saved = g_str_trunc_warning;
    struct Case { const char* set; Conv fn; std::string in; int mod; bool warn; std::string want; int notice; } cases[] = {
        {"utf8_general_ci", str_to_str, "abc  ", 3, true, "abc", 0},  // blanks go first: no warning
        {"utf8_general_ci", str_to_str, "abcd", 3, true, "abc", 963},
        {"utf8_general_ci", str_to_str, "abcd", 3, false, "!963", 0},
        {"utf8_general_ci", str_to_str, std::string("ab\0 \0", 5), 2, false, "ab", 0},
        {"utf8_general_ci", str_to_str, "   ", 1, false, "", 0},
        {"utf8_general_ci", str_to_str, "abc", 0, false, "abc", 0},
        {"utf8_general_ci", str_to_str, "abc", -1, false, "abc", 0},
        {"utf8_general_ci", str_to_str, "abc", 3, false, "abc", 0},
        {"gbk_chinese_ci", str_to_str, "\xD6\xD0\xCE\xC4", 2, false, "\xD6\xD0\xCE\xC4", 0},  // two characters fit CHAR(2)
        {"gbk_chinese_ci", str_to_str, "\xD6\xD0\xCE\xC4", 1, true, "\xD6\xD0", 963},
        {"utf8_general_ci", bin_to_str, "\x01\xFF", -1, true, "\x01\xFF", 0},  // bytes unchanged, no hex text
        {"utf8_general_ci", bin_to_str, "ab  ", 2, true, "ab", 963},  // BINARY keeps its blanks
        {"utf8_general_ci", bin_to_str, "ab  ", 2, false, "!963", 0},
    };
    for (const Case& c : cases) {
        use(c.set);
        g_str_trunc_warning = c.warn;
        // A notice stays in the thread's error state after the call. Without this reset the 963 of
        // the "abcd" case would still be there for a later case that expects 0.
        t.thd.err.row = 0;
        EXPECT_EQ(convert(c.fn, text_cell(c.in), c.mod), c.want) << c.in << " to " << c.mod;
        // A leading '!' in want marks a raised error, whose row is already part of the compared
        // text, so only its level is left to check. For the others the row must be 0, or 963 at
        // notice level when text was cut.
        if (c.want[0] != '!') {
            EXPECT_EQ(t.thd.err.row, c.notice) << c.in;
            if (c.notice) {
                EXPECT_EQ(t.thd.err.level, LV_NOTICE);
            }
        } else {
            EXPECT_EQ(t.thd.err.level, LV_ERROR);
        }
    }
    g_str_trunc_warning = saved;
}

// Dropping the blanks may shorten only the result. src is looked at after the call, so a
// conversion that trimmed its input in place would fail here.
TEST_F(CharTest, StrToStrLeavesTheSourceAlone) {
    ZVVar src = text_cell("ab   "), dst{};
    str_to_str(&src, -1, &dst);
    EXPECT_EQ(shown(dst), "ab");
    EXPECT_EQ(shown(src), "ab   ");
}

// The whole text must be a number, so "12x" raises 71, but a zero byte ends the text and "42\0zz"
// reads as 42. The range is that of 64 bits: -9223372036854775808 is accepted, while the same
// digits without the sign are one past the largest value and raise 73.
TEST_F(CharTest, Atol) {
    struct Case { Arg in; std::string want; } cases[] = {
        {S("12"), "12"}, {S("-9223372036854775808"), "-9223372036854775808"}, {S(" 7"), "7"},
        {S("12x"), "!71"}, {S(""), "0"},  // the decimal kit reads an empty text as 0
         {S("9223372036854775808"), "!73"}, {S("99999999999999999999"), "!73"},
        {S(std::string("42\0zz", 5)), "42"}, {N(), "<NULL>"},
    };
    for (const Case& c : cases) {
        std::vector<ZVVar> cells = cells_of({c.in});
        ZVVar r{};
        int row = raised_row([&] { str_to_i4(cells.data(), &r); });
        // str_to_i4 leaves a 64-bit result in spite of its name, so it is read as int64_t. Error
        // and NULL are tested first because neither leaves a number to read.
        std::string got = row >= 0 ? row_mark("!", row)
                          : var_is_null(&r) ? "<NULL>" : std::to_string(var_get<int64_t>(&r));
        EXPECT_EQ(got, c.want) << c.in.s;
    }
}

// Unlike ATOL, the longest readable start of the text counts and the rest is ignored: "1.5e3x"
// gives 1500 and "x" gives 0, with no error. Comparing doubles for equality is sound here because
// 1500, -0.25 and 3 have exact binary forms.
TEST_F(CharTest, Atof) {
    struct Case { Arg in; double want; } cases[] = {
        {S("1.5e3x"), 1500}, {S("x"), 0}, {S("-0.25"), -0.25}, {S(std::string("3\0" "9", 3)), 3}, {S(""), 0},
    };
    for (const Case& c : cases) {
        std::vector<ZVVar> cells = cells_of({c.in});
        ZVVar r{};
        str_to_r4(cells.data(), &r);
        EXPECT_EQ(var_get<double>(&r), c.want) << c.in.s;
    }
    // NULL has to stay NULL and not become the 0 that unreadable text gives.
    ZVVar n = null_cell(), r{};
    str_to_r4(&n, &r);
    EXPECT_TRUE(var_is_null(&r));
}

TEST_F(CharTest, ToCharOfClob) {
    ZVVar bin = text_cell(std::string(100, 'c')), lob{}, r{};
    bin2lob(&bin, -1, &lob);
    clob_to_nstr(&lob, &r);
    EXPECT_EQ(shown(r), std::string(100, 'c'));
    ZVVar n = null_cell();
    // r still holds the 100 characters from the call before, so the NULL must really be written
    // over an earlier result.
    clob_to_nstr(&n, &r);
    EXPECT_TRUE(var_is_null(&r));
}

}  // namespace

namespace {

// The coordinates of a POINT or BOX result, or "!row".
std::string coords(void (*fn)(ZVVar*, ZVVar*), const std::string& text) {
    ZVVar in = text_cell(text), r{};
    int row = raised_row([&] { fn(&in, &r); });
    if (row >= 0) return row_mark("!", row);
    std::string out;
    // The number of coordinates comes from the result's length: 16 bytes give the two of a POINT,
    // 32 bytes the four of a BOX. The bytes are copied out with memcpy because the data need not
    // be aligned for a double.
    for (uint32_t i = 0; i < var_len(&r) / 8; ++i) {
        double d;
        std::memcpy(&d, var_data(&r) + 8 * i, 8);
        char buf[32];
        snprintf(buf, sizeof buf, i ? ",%g" : "%g", d);
        out += buf;
    }
    return out;
}

// The two error rows tell bad form from bad value. 71 is text that does not read as the right
// count of numbers; 72 is readable text with an unusable value, such as 1e999, beyond the largest
// double, or the box 3,4,1,2, whose first corner lies past its second. Equal corners, as in
// 1,1,1,1, are allowed.
TEST_F(CharTest, PointAndBoxFromText) {
    // Each coordinate a whole decimal number, blanks around it allowed;
    // anything else is refused at its first byte, never read as 0.
    struct Case { void (*fn)(ZVVar*, ZVVar*); const char* in; const char* want; } cases[] = {
        {str_to_point, "1,2", "1,2"},     {str_to_point, ",5", "!71"},       {str_to_point, "(1,2)", "!71"},
        {str_to_point, "1,", "!71"},      {str_to_point, "12", "!71"},       {str_to_point, "1", "!71"},
        {str_to_point, "-1.5,2e2", "-1.5,200"}, {str_to_point, " 1 ,\t2 ", "1,2"}, {str_to_point, "1,2x", "!71"},
        {str_to_point, "1,2,3", "!71"},   {str_to_point, "0x10,1", "!71"},   {str_to_point, "nan,1", "!71"},
        {str_to_point, "1,-inf", "!71"},  {str_to_point, "1e999,0", "!72"},  {str_to_point, "", "!71"},
        {str_to_box, "1,2,3,4", "1,2,3,4"}, {str_to_box, "1,2,3", "!71"},  {str_to_box, "1,2,3,", "!71"},
        {str_to_box, "1,2,3,4,5", "!71"}, {str_to_box, ",,,", "!71"},      {str_to_box, ",,,9", "!71"},
        {str_to_box, "3,4,1,2", "!72"},   {str_to_box, "1,1,1,1", "1,1,1,1"},
    };
    for (const Case& c : cases) EXPECT_EQ(coords(c.fn, c.in), c.want) << c.in;
    ZVVar n = null_cell(), r{};
    str_to_point(&n, &r);
    EXPECT_TRUE(var_is_null(&r));
    str_to_box(&n, &r);
    EXPECT_TRUE(var_is_null(&r));
}

}  // namespace
