// The fixed layouts of DATE, DATETIME and TIME: printed texts, what the
// parsers accept and refuse (with the error rows), the typed-literal form,
// and round trips of random values over the whole range in every layout.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "runtime/errdef.h"
#include "test_thd.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_text.h"

using namespace zv::types;

namespace {

// A date and time from the date, seconds of the day and microseconds.
int64_t dt_at(int32_t y, int32_t m, int32_t d, int32_t secs = 0, int32_t us = 0) {
    // The year runs straight through zero: 0 stands for 1 BC and -2022 for 2023 BC, so BC year n
    // is passed as 1 - n.
    tagDateTime tm{y, m, d, 0, secs, us};
    return tm2dt(&tm);
}
int32_t date_of(int32_t y, int32_t m, int32_t d) {
    tagDateTime tm{y, m, d, 0, 0, 0};
    return static_cast<int32_t>(tm2date(&tm));
}

std::string show_dt(int64_t v, TimeFormat f) {
    char b[DT_TEXT_SIZE];
    int n = dt2s(v, b, f);
    // The returned count must leave out the closing zero byte, which has to be there for strlen to
    // agree.
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(b));
    return std::string(b, n);
}
std::string show_date(int32_t v, TimeFormat f) {
    char b[DT_TEXT_SIZE];
    // The buffer is filled while the constructor's arguments are evaluated, so the string copies
    // the finished text. A count of 0 gives an empty string.
    return std::string(b, date2s(v, b, f));
}
std::string show_time(int32_t v) {
    char b[DT_TEXT_SIZE];
    return std::string(b, time2s(v, b));
}

TEST(DtText, PrintedLayouts) {
    // One microsecond before the epoch must borrow from the day before: day -1 plus 86399999999
    // microseconds. Division toward zero would land on day 0.
    EXPECT_EQ(show_dt(-1, TF_YYYY_MM_DD_TIME), "1969-12-31 23:59:59.999999");
    EXPECT_EQ(show_dt(0, TF_YYYY_MM_DD_TIME), "1970-01-01 00:00:00");
    EXPECT_EQ(show_dt(dt_at(0, 1, 1, 43200), TF_YYYY_MM_DD_TIME), "0001-01-01 12:00:00 BC");
    int32_t d = date_of(2023, 1, 31);
    EXPECT_EQ(show_date(d, TF_MM_DD_YY), "01/31/23");
    EXPECT_EQ(show_date(d, TF_MM_DD_YYYY), "01/31/2023");
    EXPECT_EQ(show_date(d, TF_YY_MM_DD), "23-01-31");
    // A DATE has no time to print, so a layout with a time gives an empty text of length 0 and
    // raises nothing.
    EXPECT_EQ(show_date(d, TF_YYYY_MM_DD_TIME), "");
    // 3723 seconds are 1 h 2 min 3 s. The 120000 microseconds print as .12 because trailing zeros
    // of the fraction are dropped.
    int64_t v = dt_at(2023, 1, 31, 3723, 120000);
    EXPECT_EQ(show_dt(v, TF_YY_MM_DD_TIME), "23-01-31 01:02:03.12");
    EXPECT_EQ(show_dt(v, TF_MM_DD_YY_TIME), "01/31/23 01:02:03.12");
    EXPECT_EQ(show_dt(v, TF_MM_DD_YYYY_TIME), "01/31/2023 01:02:03.12");
    EXPECT_EQ(show_dt(v, TF_TIME), "01:02:03.12");
    // A layout without a time cuts the time off a DATETIME, the reverse of the DATE case above.
    EXPECT_EQ(show_dt(v, TF_YYYY_MM_DD), "2023-01-31");
    EXPECT_EQ(show_dt(dt_at(2023, 1, 1, 0, 1), TF_YYYY_MM_DD_TIME), "2023-01-01 00:00:00.000001");
    EXPECT_EQ(show_dt(DT_MAX, TF_YYYY_MM_DD_TIME), "99999-12-31 23:59:59.999999");
    // The range starts on the first day of 99999 BC, which is year -99998 as a field, not on its
    // last day.
    EXPECT_EQ(show_dt(DT_MIN, TF_YYYY_MM_DD_TIME), "99999-01-01 00:00:00 BC");
    // Time fields are two digits wide.
    EXPECT_EQ(show_time(12 * 3600000 + 30 * 60000 + 5500), "12:30:05.5");
    EXPECT_EQ(show_time(0), "00:00:00");
    // A full day prints as 24:00:00 instead of wrapping. Rounding a TIME can produce this value,
    // although str2time refuses the text.
    EXPECT_EQ(show_time(MS_PER_DAY), "24:00:00");
    EXPECT_EQ(show_time(86399999), "23:59:59.999");
}

struct ParseRow {
    const char* text;
    TimeFormat f;
    int row;        // expected error row, -1 for none
    int64_t value;  // the day number or DATETIME when accepted
};

TEST(DtText, DateParser) {
    TestThd t;
    // TF_ANY takes the year first with dashes and last with slashes, so 2023/01/05 fails. A time
    // after a DATE is checked, then dropped: 24:00 and a lone hour pass, 25:00 does not. Year 0000
    // is refused because the text for year 0 is 0001 BC.
    const ParseRow rows[] = {
        {"2023-1-5", TF_ANY, -1, date_of(2023, 1, 5)},
        {"1/5/2023", TF_ANY, -1, date_of(2023, 1, 5)},
        {"2023/01/05", TF_ANY, ERR_TIME_CONST, 0},
        {"2023-02-28 25:00", TF_YYYY_MM_DD, ERR_TIME_CONST, 0},
        {"2023-02-28 24:00", TF_YYYY_MM_DD, -1, date_of(2023, 2, 28)},
        {"2023-02-28 9", TF_YYYY_MM_DD, -1, date_of(2023, 2, 28)},
        {"2023-02-29", TF_YYYY_MM_DD, ERR_TIME_CONST, 0},
        {"2024-02-29", TF_YYYY_MM_DD, -1, date_of(2024, 2, 29)},
        {"2024-02-29 10:00:00.99999999999999999999", TF_YYYY_MM_DD, -1, date_of(2024, 2, 29)},
        {"0000-01-01", TF_YYYY_MM_DD, ERR_TIME_CONST, 0},
        {"0001-01-01 BC", TF_YYYY_MM_DD, -1, date_of(0, 1, 1)},
        {"99999-12-31", TF_ANY, -1, DATE_MAX},
        {"12/31/99999", TF_ANY, -1, DATE_MAX},
        {"99999-01-01 bc", TF_ANY, -1, DATE_MIN},
        {"100000-01-01", TF_ANY, ERR_TIME_CONST, 0},
        {"  2023-12-31  AD  ", TF_YYYY_MM_DD, -1, date_of(2023, 12, 31)},
        {"2023-12-31 x", TF_YYYY_MM_DD, ERR_TIME_CONST, 0},
        {"2023-13-01", TF_YYYY_MM_DD, ERR_TIME_CONST, 0},
        {"2023-04-31", TF_YYYY_MM_DD, ERR_TIME_CONST, 0},
        {"2023-01-01", TF_YYYY_MM_DD_TIME, ERR_TIME_CONST, 0},
        {"", TF_ANY, ERR_TIME_CONST, 0},
    };
    for (const ParseRow& r : rows) {
        int32_t v = 0;
        int row = raised_row([&] { v = str2date(r.text, std::strlen(r.text), r.f); });
        EXPECT_EQ(row, r.row) << r.text;
        // A refused text leaves no result to compare, so the value counts only in rows that expect
        // no error.
        if (r.row < 0) { EXPECT_EQ(v, r.value) << r.text; }
    }
    // The text after an embedded zero byte is not read.
    std::string z("2023-01-01\0junk", 15);
    // The length passed is 15: ten characters of date, the zero byte and four more. Reading on to
    // the full length would meet the junk and fail.
    EXPECT_EQ(str2date(z.data(), z.size(), TF_YYYY_MM_DD), date_of(2023, 1, 1));
    // Two-digit years take the current century.
    int32_t century = current_year() / 100 * 100;
    EXPECT_EQ(str2date("23-01-05", 8, TF_YY_MM_DD), date_of(century + 23, 1, 5));
    // The short year is an offset into the century and may be as large as 100, which lands on the
    // first year of the next one. In the 2000s, 100 gives 2100 and 101 is refused.
    EXPECT_EQ(str2date("01/05/100", 9, TF_MM_DD_YY), date_of(century + 100, 1, 5));
    EXPECT_EQ(raised_row([] { str2date("01/05/101", 9, TF_MM_DD_YY); }), ERR_TIME_CONST);
}

TEST(DtText, DatetimeAndTimeParsers) {
    TestThd t;
    // Unlike DATE, a DATETIME refuses hour 24. Missing parts take their lowest value: 2023-07
    // means the first of July and a lone 10 means 10:00:00. BC may follow the time or touch the
    // date. Fraction digits past the sixth are cut, however many there are.
    const ParseRow rows[] = {
        {"2023-01-01 24:00:00", TF_YYYY_MM_DD_TIME, ERR_TIME_CONST, 0},
        {"2023-01-01T10:00:00", TF_YYYY_MM_DD_TIME, ERR_TIME_CONST, 0},
        {"2023-01-01 10:00:00 BC", TF_YYYY_MM_DD_TIME, -1, dt_at(-2022, 1, 1, 36000)},
        {"2023-01-01BC", TF_YYYY_MM_DD_TIME, -1, dt_at(-2022, 1, 1)},
        {"2023-01-01 10", TF_YYYY_MM_DD_TIME, -1, dt_at(2023, 1, 1, 36000)},
        {"2023-01-01 10:60", TF_YYYY_MM_DD_TIME, ERR_TIME_CONST, 0},
        {"31/12/2023 23:59:59.5", TF_DD_MM_YYYY, -1, dt_at(2023, 12, 31, 86399, 500000)},
        {"31-12/2023", TF_DD_MM_YYYY, -1, dt_at(2023, 12, 31)},
        {"2023-07", TF_YYYY_MM, -1, dt_at(2023, 7, 1)},
        {"12:00:00", TF_TIME, ERR_TIME_CONST, 0},
        {"2023-01-01 12:00:00.1234567", TF_YYYY_MM_DD_TIME, -1, dt_at(2023, 1, 1, 43200, 123456)},
        {"2023-01-01 12:00:00.", TF_YYYY_MM_DD_TIME, -1, dt_at(2023, 1, 1, 43200)},
        {"2023-01-01 12:00:00.12345678901234567890123", TF_YYYY_MM_DD_TIME, -1, dt_at(2023, 1, 1, 43200, 123456)},
    };
    for (const ParseRow& r : rows) {
        int64_t v = 0;
        // The last argument is the number of fraction digits to keep; 6 keeps whole microseconds.
        int row = raised_row([&] { v = str2dt(r.text, std::strlen(r.text), r.f, 6); });
        EXPECT_EQ(row, r.row) << r.text;
        if (r.row < 0) { EXPECT_EQ(v, r.value) << r.text; }
    }
    const char* f = "2023-01-01 12:00:00.123456";
    // Digits past the scale are cut and become zeros: .123456 at scale 3 is 123000 microseconds.
    // Scale -1 sets no limit and keeps all six.
    EXPECT_EQ(str2dt(f, std::strlen(f), TF_YYYY_MM_DD_TIME, 3), dt_at(2023, 1, 1, 43200, 123000));
    EXPECT_EQ(str2dt(f, std::strlen(f), TF_YYYY_MM_DD_TIME, 0), dt_at(2023, 1, 1, 43200));
    EXPECT_EQ(str2dt(f, std::strlen(f), TF_YYYY_MM_DD_TIME, -1), dt_at(2023, 1, 1, 43200, 123456));

    // A time needs at least hour and minute, each of which may be a single digit. An hour alone is
    // refused here, though it passes after a date.
    EXPECT_EQ(str2time("7:5", 3, 6), 7 * 3600000 + 5 * 60000);
    EXPECT_EQ(raised_row([] { str2time("7", 1, 6); }), ERR_TIME_CONST);
    EXPECT_EQ(raised_row([] { str2time("24:00", 5, 6); }), ERR_TIME_CONST);
    EXPECT_EQ(raised_row([] { str2time("12:00:00 x", 10, 6); }), ERR_TIME_CONST);
    // The fourth fraction digit is cut, not rounded. Rounding would give 86400000, which is
    // 24:00:00 and outside what the parser accepts.
    EXPECT_EQ(str2time("23:59:59.9999", 13, 6), 86399999);
    EXPECT_EQ(str2time(" 12:30:05.5 ", 12, 6), 45005500);

    // Starting at -1 shows that the parser writes the value in each case, even the 0 that goes
    // with TF_NONE.
    int64_t v = -1;
    EXPECT_EQ(parse_time_str("12:30", 5, &v), TF_TIME);
    // The time comes back in microseconds, 45000 s * 1000000, whereas str2time gives milliseconds.
    EXPECT_EQ(v, 45000000000LL);
    // A date without a time is still reported as the layout with one, and its value is midnight of
    // that day.
    EXPECT_EQ(parse_time_str("2023-01-01", 10, &v), TF_YYYY_MM_DD_TIME);
    EXPECT_EQ(v, dt_at(2023, 1, 1));
    EXPECT_EQ(parse_time_str("01/02/2023", 10, &v), TF_MM_DD_YYYY_TIME);
    EXPECT_EQ(v, dt_at(2023, 1, 2));
    EXPECT_EQ(parse_time_str("20230101", 8, &v), TF_NONE);
    EXPECT_EQ(v, 0);
}

TEST(DtText, TypedLiteralForm) {
    const char* const dt_words[] = {"DATETIME", "TIMESTAMP"};
    const char* const date_word[] = {"DATE"};
    // The word is matched in either letter case and blanks around the literal are skipped. Text
    // without the word passes through whole. Once the word is there, both quotes are required and
    // only blanks may follow.
    struct Row {
        const char* text;
        const char* const* words;
        int nkw;
        DtStatus st;
        const char* body;
    } rows[] = {
        {"timestamp '2023-01-01 10:00:00'", dt_words, 2, DT_OK, "2023-01-01 10:00:00"},
        {"  DateTime'2023-01-01'  ", dt_words, 2, DT_OK, "2023-01-01"},
        {"2023-01-01", dt_words, 2, DT_OK, "2023-01-01"},
        {"DATE '2023-01-01' more", date_word, 1, DT_BAD, nullptr},
        {"DATE '2023-01-01", date_word, 1, DT_BAD, nullptr},
        {"DATE 2023-01-01", date_word, 1, DT_BAD, nullptr},
        {"DATE", date_word, 1, DT_BAD, nullptr},
    };
    for (const Row& r : rows) {
        const char* body = nullptr;
        size_t n = 0;
        EXPECT_EQ(literal_text(r.text, std::strlen(r.text), r.words, r.nkw, &body, &n), r.st) << r.text;
        // The body is a pointer and a length, so the string is built from both. The two are looked
        // at only after DT_OK.
        if (r.st == DT_OK) { EXPECT_EQ(std::string(body, n), r.body); }
    }
    // An overlong quoted text is refused and never read past its length.
    std::string longer = "DATE '" + std::string(DT_LITERAL_MAX + 1, '1') + "'";
    const char* body;
    size_t n;
    EXPECT_EQ(literal_text(longer.data(), longer.size(), date_word, 1, &body, &n), DT_BAD);
    std::string exact = "DATE '" + std::string(DT_LITERAL_MAX, '1') + "'";
    // The limit is inclusive and counts just the characters between the quotes. A row of ones is
    // accepted because this step does not check that the body is a date.
    EXPECT_EQ(literal_text(exact.data(), exact.size(), date_word, 1, &body, &n), DT_OK);
    EXPECT_EQ(n, DT_LITERAL_MAX);
}

TEST(DtText, TimeZoneTexts) {
    // The colon is required but the digits on either side of it may be missing, so GMT-: passes
    // and GMT+08 does not.
    for (const char* ok : {"GMT+08:00", "gmt-5:30", "GMT+8:", "GMT-:"}) EXPECT_EQ(check_timez(ok), 1) << ok;
    for (const char* bad : {"UTC+08:00", "GMT+08", "GMT+0a:00", "GMT+08:0x", ""}) EXPECT_EQ(check_timez(bad), 0) << bad;
}

// Every printed text reads back as the value it came from: random values
// over the whole range in the four-digit-year layouts, values of this
// century in the two-digit ones.
TEST(DtText, RandomRoundTripsInEveryLayout) {
    TestThd t;
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937_64 rng(2901);
    const int32_t century = current_year() / 100 * 100;
    const int64_t century_lo = dt_at(century, 1, 1), century_hi = dt_at(century + 99, 12, 31, 86399, 999999);
    for (int i = 0; i < 100000; ++i) {
        const bool wide = i % 2 == 0;
        // The span of nearly 200000 years in microseconds is about 6.3e18, which still fits
        // int64_t. The remainder is taken unsigned and then shifted up from the lower bound.
        int64_t v = wide ? DT_MIN + static_cast<int64_t>(rng() % static_cast<uint64_t>(DT_MAX - DT_MIN + 1))
                         : century_lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(century_hi - century_lo + 1));
        // floor_mod is not negative even for times before 1970, so this steps down to a whole
        // second: -1 becomes -1000000. As 2 and 3 share no factor, both wide and narrow values
        // lose their fraction.
        if (i % 3 == 0) v -= floor_mod(v, USEC_PER_SEC);  // no fraction at all
        const TimeFormat dts[] = {TF_YYYY_MM_DD_TIME, TF_MM_DD_YYYY_TIME, TF_YY_MM_DD_TIME, TF_MM_DD_YY_TIME};
        for (TimeFormat f : dts) {
            // Two digits cannot tell centuries apart, so values from the whole range would not
            // read back in these layouts.
            if (wide && (f == TF_YY_MM_DD_TIME || f == TF_MM_DD_YY_TIME)) continue;
            std::string s = show_dt(v, f);
            int64_t back = 0;
            ASSERT_EQ(dt_parse_dt(s.data(), s.size(), f, 6, &back), DT_OK) << s;
            ASSERT_EQ(back, v) << s;
            // The four-digit-year texts must also be recognised without naming the layout. The
            // short ones are read with their own layout again.
            ASSERT_EQ(dt_parse_dt(s.data(), s.size(), f == TF_YYYY_MM_DD_TIME || f == TF_MM_DD_YYYY_TIME ? TF_ANY : f, 6, &back), DT_OK) << s;
            ASSERT_EQ(back, v) << s;
        }
        // Flooring puts a time before 1970 on the day that contains it: -1 belongs to day -1, not
        // day 0.
        const int32_t day = static_cast<int32_t>(floor_div(v, USEC_PER_DAY));
        const TimeFormat ds[] = {TF_YYYY_MM_DD, TF_MM_DD_YYYY, TF_YY_MM_DD, TF_MM_DD_YY};
        for (TimeFormat f : ds) {
            if (wide && (f == TF_YY_MM_DD || f == TF_MM_DD_YY)) continue;
            std::string s = show_date(day, f);
            int32_t back = 0;
            ASSERT_EQ(dt_parse_date(s.data(), s.size(), f, &back), DT_OK) << s;
            ASSERT_EQ(back, day) << s;
        }
        // The remainder stops at 86399999, since 24:00:00 prints but does not parse.
        const int32_t ms = static_cast<int32_t>(rng() % MS_PER_DAY);
        std::string s = show_time(ms);
        int32_t back = -1;
        ASSERT_EQ(dt_parse_time(s.data(), s.size(), 6, &back), DT_OK) << s;
        ASSERT_EQ(back, ms) << s;
        s = show_dt(v, TF_TIME);
        ASSERT_EQ(dt_parse_time(s.data(), s.size(), 6, &back), DT_OK) << s;
        // The DATETIME prints up to six fraction digits and TIME keeps three, so the expected
        // value is the microseconds of the day divided by 1000 and cut.
        ASSERT_EQ(back, static_cast<int32_t>(floor_mod(v, USEC_PER_DAY) / 1000)) << s;
    }
}

}  // namespace
