// The DATE type: wire forms, arithmetic, functions, aggregates and
// conversions, with the range errors where a result would leave the type.
#include <cmath>
#include <random>

#include "dt_util.h"
#include "types/datetime/type_date.h"

using namespace zv::types;

namespace {

using DateTypeTest = DtTest;

// Drives the DATE functions directly with hand-built cells and compares the printed result, the
// integer or the raised error row. A cell holds a signed 32-bit day count from 1 January 1970, and
// years are astronomical. Results that carry a time are read as DATETIME cells, and month steps
// clip the day to the target month's length. The last test sends day numbers through text and
// back, including both ends of the range.
TEST_F(DateTypeTest, WireFormsAndRawCompare) {
    ZVVar d = date_cell(2023, 7, 4);
    CaptureDbc s;
    date_output(&d, &s);
    // Four bytes of length come first, then the day number 19542 (4C56 in hex), high byte first.
    EXPECT_EQ(hex_of(s.out), "00 00 00 04 00 00 4C 56");
    CaptureDbc t;
    t.text_results = true;
    date_output(&d, &t);
    EXPECT_EQ(t.out, len_word(10) + "2023-07-04");
    ZVVar bc = date_cell(-9, 1, 1), n = null_cell();
    t.out.clear();
    date_output(&bc, &t);
    date_output(&n, &t);
    // Year -9 prints as 1 - (-9) = 10 BC, which makes 13 characters; a null is a zero length with
    // no body.
    EXPECT_EQ(t.out, len_word(13) + "0010-01-01 BC" + len_word(0));
    int32_t a = 1, b = 2;
    EXPECT_EQ(date_cmp(&a, 4, &b, 4), -1);
    // A null pointer ranks after a value here, and two nulls are equal.
    EXPECT_EQ(date_cmp(nullptr, 4, &b, 4), 1);
    EXPECT_EQ(date_cmp(&a, 4, nullptr, 4), -1);
    EXPECT_EQ(date_cmp(nullptr, 4, nullptr, 4), 0);
    EXPECT_EQ(truth_of(call(date_l_cmp, {date_cell(2023, 1, 1), null_cell()})), "U");
    EXPECT_EQ(truth_of(call(date_ge_cmp, {date_cell(2023, 1, 1), date_cell(2023, 1, 1)})), "T");
}

TEST_F(DateTypeTest, Arithmetic) {
    // Fractional days need a time, so the result is a DATETIME cell: 1.5 days reach noon of the
    // next day.
    EXPECT_EQ(dt_text(call(date_add_day, {date_cell(2023, 1, 1), cell_of(1.5)})), "2023-01-02 12:00:00");
    // February 2025 has no 29th, so the day is clipped to 28.
    EXPECT_EQ(date_text(call(date_add_tl2, {date_cell(2024, 2, 29), cell_of<int32_t>(12)})), "2025-02-28");
    EXPECT_EQ(date_text(call(date_add_tl2, {date_cell(2000, 1, 31), cell_of<int32_t>(1)})), "2000-02-29");
    EXPECT_EQ(date_text(call(date_add_tl2, {date_cell(1999, 12, 31), cell_of<int32_t>(1)})), "2000-01-31");
    EXPECT_EQ(date_text(call(date_sub_tl2, {date_cell(2000, 1, 31), cell_of<int32_t>(13)})), "1998-12-31");
    const int64_t h36 = 36 * 3600 * USEC_PER_SEC;
    // 36 hours count as one whole day in both directions: 10 January goes to 9 January, where
    // rounding down the negative interval would give 8 January.
    EXPECT_EQ(date_text(call(date_sub_tl, {date_cell(2023, 1, 10), cell_of<int64_t>(h36)})), "2023-01-09");
    EXPECT_EQ(date_text(call(date_add_tl, {date_cell(2023, 1, 10), cell_of<int64_t>(-h36)})), "2023-01-09");
    EXPECT_EQ(i64_of(call(date_sub_date, {date_cell(1970, 1, 1), date_cell(1969, 12, 31)})),
              USEC_PER_DAY);
    EXPECT_EQ(i64_of(call(date_sub_dt, {date_cell(2023, 1, 1), dt_cell(2023, 1, 1, 6)})),
              -21600000000LL);
    // Across the year's end and to the last representable days.
    EXPECT_EQ(date_text(call(date_add_tl, {date_cell(2023, 12, 31), cell_of<int64_t>(USEC_PER_DAY)})), "2024-01-01");
    EXPECT_EQ(date_text(call(date_add_tl, {date_cell(99999, 12, 30), cell_of<int64_t>(USEC_PER_DAY)})), "99999-12-31");
    EXPECT_TRUE(var_is_null(&(const ZVVar&)call(date_add_day, {null_cell(), cell_of(1.0)})));
}

TEST_F(DateTypeTest, LeavingTheRangeRaises) {
    struct Row {
        OpFn fn;
        ZVVar a, b;
        int row;
    } rows[] = {
        {date_add_tl, date_cell(99999, 12, 31), cell_of<int64_t>(USEC_PER_DAY), ERR_DATA_LEN},
        {date_sub_tl, date_cell(-99998, 1, 1), cell_of<int64_t>(USEC_PER_DAY), ERR_DATA_LEN},
        {date_add_tl, date_cell(2000, 1, 1), cell_of<int64_t>(36500001 * USEC_PER_DAY), ERR_DATA_LEN},
        {date_add_tl2, date_cell(2000, 1, 1), cell_of<int32_t>(1200001), ERR_DATA_LEN},
        {date_add_tl2, date_cell(99999, 12, 1), cell_of<int32_t>(1), ERR_VALUE_RANGE},
        // fault: ADD_MONTHS and DOUBLE days wrapped or went past the range
        {date_sub_tl2, date_cell(-99998, 1, 1), cell_of<int32_t>(1), ERR_DATA_LEN},
        {date_add_months, date_cell(99999, 12, 1), cell_of<int32_t>(1), ERR_DATA_LEN},
        {date_add_months, date_cell(2000, 1, 1), cell_of<int32_t>(INT32_MIN), ERR_DATA_LEN},
        {date_add_day, date_cell(2000, 1, 1), cell_of(std::nan("")), ERR_DATA_LEN},
        {date_add_day, date_cell(2000, 1, 1), cell_of(1e300), ERR_DATA_LEN},
        {date_sub_day, date_cell(-99998, 1, 1), cell_of(0.5), ERR_DATA_LEN},
    };
    // The same step from December 99999 raises ERR_VALUE_RANGE in date_add_tl2 but ERR_DATA_LEN in
    // date_add_months, so a caller cannot expect one error for both. The index in the message
    // names the failing row.
    for (Row& r : rows) EXPECT_EQ(call_row(r.fn, {r.a, r.b}), r.row) << &r - rows;
}

TEST_F(DateTypeTest, Functions) {
    EXPECT_EQ(shown(call(date2char1, {date_cell(2023, 7, 4)})), "2023-07-04");
    EXPECT_EQ(shown(call(date2char, {date_cell(2023, 7, 4), text_cell("Day DD Mon YYYY")})), "Tuesday 04 Jul 2023");
    EXPECT_EQ(shown(call(date2char, {date_cell(2023, 7, 4), null_cell()})), "");
    ZVVar r = call(date2char1, {date_cell(2023, 7, 4)});
    EXPECT_EQ(var_len(&r), 10u);  // the terminating zero is not counted
    EXPECT_EQ(var_data(&r)[10], '\0');
    EXPECT_EQ(i32_of(call(date_get_year, {date_cell(-9, 5, 6)})), -9);
    EXPECT_EQ(i32_of(call(date_get_month, {date_cell(-9, 5, 6)})), 5);
    EXPECT_EQ(i32_of(call(date_get_day, {date_cell(-9, 5, 6)})), 6);

    struct Unit {
        OpFn fn;
        int32_t y, m, d;
        const char* unit;
        const char* want;  // or "!row"
    } units[] = {
        {date_trunc_t, 2023, 8, 20, "Y", "2023-01-01"},   {date_trunc_t, 2023, 8, 20, "M", "2023-08-01"},
        // fault: unit words are case-insensitive, MI is the minute
        {date_trunc_t, 2023, 8, 20, "m", "2023-08-01"},   {date_trunc_t, 2023, 8, 20, "month", "2023-08-01"},
        {date_trunc_t, 2023, 8, 20, "MI", "2023-08-20"},  {date_trunc_t, 2023, 8, 20, "minute", "2023-08-20"},
        {date_trunc_t, 2023, 8, 20, "Q", "!387"},         {date_round_t, 2023, 7, 1, "YEAR", "2024-01-01"},
        {date_round_t, 2023, 6, 30, "year", "2023-01-01"}, {date_round_t, 2023, 12, 16, "month", "2024-01-01"},
        {date_round_t, 2023, 12, 15, "MM", "2023-12-01"}, {date_round_t, 2023, 12, 15, "H", "!387"},
        {date_round_t, 2023, 12, 15, "dd", "2023-12-15"}, {date_round_t, 99999, 7, 1, "Y", "!73"},
    };
    // Months round up from the 16th and years from 1 July, so 1 July 99999 would become year
    // 100000 and raises. A want beginning with ! is an expected error row, and raised_row gives -1
    // when nothing was raised.
    for (const Unit& u : units) {
        ZVVar res{};
        std::vector<ZVVar> args = {date_cell(u.y, u.m, u.d), text_cell(u.unit)};
        int row = raised_row([&] { u.fn(args.data(), &res); });
        if (u.want[0] == '!') {
            EXPECT_EQ(row_mark("!", row), u.want) << u.unit;
        } else {
            EXPECT_EQ(row, -1) << u.unit;
            EXPECT_EQ(date_text(res), u.want) << u.unit;
        }
    }

    ZVVar mon = date_cell(2023, 7, 3);
    // Weekday 1 is Sunday and the result is strictly later than the start: Monday asked for on a
    // Monday gives the one a week on. The number 8 gives null, not an error.
    EXPECT_EQ(date_text(call(date_next_day1, {mon, cell_of<int32_t>(2)})), "2023-07-10");
    EXPECT_EQ(date_text(call(date_next_day1, {mon, cell_of<int32_t>(1)})), "2023-07-09");
    EXPECT_EQ(date_text(call(date_next_day1, {mon, cell_of<int32_t>(8)})), "<NULL>");
    // Names match in any case, either in full or as an abbreviation with its period.
    for (const char* name : {"monday", "MON.", "Monday"})
        EXPECT_EQ(date_text(call(date_next_day, {mon, text_cell(name)})), "2023-07-10") << name;
    // Mon without its period is not a name, and neither an unknown nor an overlong word raises.
    for (const char* name : {"Mo", "Mon", "xyz", "Monday-and-then-some-more-letters"})
        EXPECT_EQ(date_text(call(date_next_day, {mon, text_cell(name)})), "<NULL>") << name;
    EXPECT_EQ(date_text(call(date_next_day, {mon, text_cell("\xE6\x98\x9F\xE6\x9C\x9F\xE4\xB8\x80")})), "2023-07-10");
    EXPECT_EQ(date_text(call(date_next_day, {mon, text_cell("st.")})), "2023-07-08");
    EXPECT_EQ(call_row(date_next_day1, {date_cell(99999, 12, 31), cell_of<int32_t>(1)}), ERR_DATA_LEN);

    EXPECT_EQ(date_text(call(date_last_day, {date_cell(2100, 2, 10)})), "2100-02-28");
    EXPECT_EQ(date_text(call(date_last_day, {date_cell(2000, 2, 10)})), "2000-02-29");
    // Only year and month count: January to March is 2 although fewer than 30 days lie between.
    EXPECT_EQ(i32_of(call(date_months_between, {date_cell(2023, 1, 31), date_cell(2023, 3, 1)})), 2);
    EXPECT_EQ(date_text(call(date_add_months, {date_cell(2023, 1, 31), cell_of<int32_t>(1)})), "2023-02-28");
    // The last day of February is not carried to the last of March; the day number 28 stays.
    EXPECT_EQ(date_text(call(date_add_months, {date_cell(2023, 2, 28), cell_of<int32_t>(1)})), "2023-03-28");
    EXPECT_EQ(date_text(call(date_add_months, {date_cell(2023, 1, 15), cell_of<int32_t>(-13)})), "2021-12-15");
}

TEST_F(DateTypeTest, AggregatesAndConversions) {
    TypeRows rows = get_date_rows();
    const Aggre& mn = rows.aggrs[0];
    // A zeroed state means no value seen yet, so its result is null.
    char st[16] = {};
    ZVVar out{};
    mn.result_fn(st, &out);
    EXPECT_TRUE(var_is_null(&out));
    // The nulls at both ends must leave the minimum untouched.
    for (ZVVar v : {null_cell(), date_cell(2023, 5, 1), date_cell(2022, 5, 1), null_cell()}) mn.step(st, &v);
    mn.result_fn(st, &out);
    EXPECT_EQ(date_text(out), "2022-05-01");

    ZVVar dst{};
    // Binary input is the raw 32-bit number, low byte first, unlike the wire form; the explicit
    // length keeps its zeros.
    ZVVar bin = text_cell(std::string("\x01\x00\x00\x00", 4));
    bin_to_date(&bin, -1, &dst);
    EXPECT_EQ(date_text(dst), "1970-01-02");
    ZVVar bin3 = text_cell(std::string("\x01\x00\x00", 3));
    EXPECT_EQ(raised_row([&] { bin_to_date(&bin3, -1, &dst); }), ERR_DATA_FORMAT);
    // These bytes are 2147483647 days: the length is right, but the value lies outside the range.
    ZVVar far = text_cell(std::string("\xFF\xFF\xFF\x7F", 4));
    EXPECT_EQ(raised_row([&] { bin_to_date(&far, -1, &dst); }), ERR_DATA_LEN);
    // Noon on this day is -43200 seconds, so the day must be found by rounding down to -1; cutting
    // toward zero would give 1970-01-01.
    ZVVar dt = dt_cell(1969, 12, 31, 12);
    dt_to_date(&dt, -1, &dst);
    EXPECT_EQ(date_text(dst), "1969-12-31");
    // Slashes mean month first, so 1/5/2023 is 5 January.
    for (const char* text : {"2023-1-5", "1/5/2023", " date '2023-01-05' ", "Date'01/05/2023'"}) {
        ZVVar src = text_cell(text);
        str_to_date(&src, -1, &dst);
        EXPECT_EQ(date_text(dst), "2023-01-05") << text;
    }
    for (const char* text : {"DATE '2023-01-05' x", "2023/01/05", "DATE '2023-01-05"}) {
        ZVVar src = text_cell(text);
        EXPECT_EQ(raised_row([&] { str_to_date(&src, -1, &dst); }), ERR_TIME_CONST) << text;
    }
    ZVVar d = date_cell(2023, 7, 4), s{};
    ASSERT_EQ(convert_data(&d, TypeID::Date, &s, TypeID::Char, -1), 1);
    EXPECT_EQ(shown(s), "2023-07-04");
    ZVVar c = text_cell("2023-07-04");
    ASSERT_EQ(convert_data(&c, TypeID::Char, &dst, TypeID::Date, -1), 1);
    EXPECT_EQ(date_text(dst), "2023-07-04");
    EXPECT_EQ(type_by_id(TypeID::Date)->fix_len, 4);
    EXPECT_GT(get_conver_core(type_by_id(TypeID::Char), type_by_id(TypeID::Date)), 0);
}

// Every DATE in the range prints as text that converts back to it.
TEST_F(DateTypeTest, TextRoundTripOverTheRange) {
    std::mt19937 rng(104);
    for (int i = 0; i < 20000; ++i) {
        int32_t day = DATE_MIN + static_cast<int32_t>(rng() % static_cast<uint32_t>(DATE_MAX - DATE_MIN + 1));
        // The first two passes pin the ends, which random days would hardly hit.
        if (i < 2) day = i ? DATE_MAX : DATE_MIN;
        ZVVar d = cell_of<int32_t>(day), text{}, back{};
        date2char1(&d, &text);
        str_to_date(&text, -1, &back);
        ASSERT_EQ(var_get<int32_t>(&back), day) << shown(text);
    }
}

}  // namespace
