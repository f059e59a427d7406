// The DATETIME type: wire forms, arithmetic with its range errors, the
// calendar functions on instants before and after 1970, TO_DATE by model,
// aggregates and conversions.
#include <cmath>
#include <random>

#include "dt_util.h"
#include "types/datetime/type_datetime.h"

using namespace zv::types;

namespace {

using DatetimeTypeTest = DtTest;

// Feeds the DATETIME functions cells holding signed microseconds from 1 January 1970 and compares
// printed text, fields or error rows. Instants before 1970 are negative, so the calendar cases
// check that days, hours and seconds are found by rounding down. Text goes in and out both with a
// model and without one. The closing loop uses both paths in turn on the same value, so a loss in
// printing or parsing shows as a different number.
TEST_F(DatetimeTypeTest, WireForms) {
    CaptureDbc s;
    for (int64_t v : {int64_t{1500}, int64_t{-1500}}) {
        ZVVar c = cell_of<int64_t>(v);
        datetime_output(&c, &s);
    }
    // The wire carries milliseconds and cuts toward zero: 1500 becomes 1 and -1500 becomes -1 (all
    // FF), not -2.
    EXPECT_EQ(hex_of(s.out), "00 00 00 08 00 00 00 00 00 00 00 01 00 00 00 08 FF FF FF FF FF FF FF FF");
    CaptureDbc t;
    t.text_results = true;
    ZVVar c = dt_cell(2023, 7, 4, 13, 5, 9, 250000), n = null_cell();
    datetime_output(&c, &t);
    datetime_output(&n, &t);
    // Trailing zeros of the fraction are dropped, which makes .25 and 22 characters.
    EXPECT_EQ(t.out, len_word(22) + "2023-07-04 13:05:09.25" + len_word(0));
}

TEST_F(DatetimeTypeTest, Arithmetic) {
    EXPECT_EQ(dt_text(call(datetime_add_day, {dt_cell(2023, 3, 15, 10, 30), cell_of(1.25)})), "2023-03-16 16:30:00");
    EXPECT_EQ(dt_text(call(datetime_sub_day, {dt_cell(2024, 1, 1, 6), cell_of(0.5)})), "2023-12-31 18:00:00");
    // Clipping to 29 February changes the day but keeps the time.
    EXPECT_EQ(dt_text(call(datetime_add_tl2, {dt_cell(2024, 1, 31, 8), cell_of<int32_t>(1)})), "2024-02-29 08:00:00");
    EXPECT_EQ(dt_text(call(datetime_add_tl, {dt_cell(2023, 12, 31, 23, 59, 59, 999999), cell_of<int64_t>(1)})),
              "2024-01-01 00:00:00");
    EXPECT_EQ(i64_of(call(datetime_sub_dt, {dt_cell(2023, 1, 1), dt_cell(2022, 12, 31, 12)})), 43200 * USEC_PER_SEC);
    EXPECT_EQ(dt_text(call(date_add_time, {date_cell(2023, 7, 4), cell_of<int32_t>(ms_of(13, 5, 9, 500))})),
              "2023-07-04 13:05:09.5");
    struct Row {
        OpFn fn;
        ZVVar a, b;
    } errors[] = {
        {datetime_add_day, dt_cell(2023, 1, 1), cell_of(36500001.0)},
        {datetime_add_day, dt_cell(2023, 1, 1), cell_of(std::nan(""))},
        // fault: the result of DOUBLE days was not checked against the range
        {datetime_add_day, dt_cell(99999, 12, 31), cell_of(1.0)},
        {datetime_sub_day, dt_cell(-99998, 1, 1), cell_of(1e-6)},
        {datetime_add_tl, cell_of<int64_t>(DT_MAX), cell_of<int64_t>(1)},
        {datetime_sub_tl, cell_of<int64_t>(DT_MIN), cell_of<int64_t>(INT64_MIN)},
        {datetime_add_tl, cell_of<int64_t>(DT_MAX), cell_of<int64_t>(INT64_MAX)},
        {datetime_add_tl2, dt_cell(2023, 1, 1), cell_of<int32_t>(-1200001)},
        {datetime_add_months, dt_cell(2023, 1, 1), cell_of<int32_t>(120001)},
        {datetime_add_months, dt_cell(99999, 12, 1), cell_of<int32_t>(1)},
        {date_add_time, date_cell(99999, 12, 31), cell_of<int32_t>(MS_PER_DAY)},
    };
    // Several operands test the arithmetic itself: -INT64_MIN does not fit 64 bits, DT_MAX +
    // INT64_MAX overflows, and NaN fails every ordered comparison. The limits are tight too: 1e-6
    // days is only 86.4 milliseconds before the first instant.
    for (Row& r : errors) EXPECT_EQ(call_row(r.fn, {r.a, r.b}), ERR_DATA_LEN) << &r - errors;
    // The month step through datetime_add_tl2 has its own error here, unlike datetime_add_months
    // with the same operands.
    EXPECT_EQ(call_row(datetime_add_tl2, {dt_cell(99999, 12, 1), cell_of<int32_t>(1)}), ERR_VALUE_RANGE);
}

TEST_F(DatetimeTypeTest, CalendarFunctions) {
    // Six hours before 1970 lie in day -1; truncation must give that day's midnight, not day 0.
    ZVVar eve = dt_cell(1969, 12, 31, 18);
    EXPECT_EQ(dt_text(call(datetime_trunc_t1, {eve})), "1969-12-31 00:00:00");
    EXPECT_EQ(dt_text(call(datetime_round_t1, {eve})), "1970-01-01 00:00:00");
    EXPECT_EQ(date_text(call(datetime_get_date, {eve})), "1969-12-31");
    EXPECT_EQ(time_text(call(datetime_get_time, {eve})), "18:00:00");
    EXPECT_EQ(i32_of(call(datetime_get_hour, {eve})), 18);
    // -500000 microseconds is half a second before midnight, hence 23:59:59.5 rather than a
    // negative second.
    ZVVar half = cell_of<int64_t>(-500000);
    EXPECT_EQ(f64_of(call(datetime_get_second, {half})), 59.5);
    EXPECT_EQ(i32_of(call(datetime_get_hour, {half})), 23);
    EXPECT_EQ(i32_of(call(datetime_get_minute, {half})), 59);
    EXPECT_EQ(dt_text(call(datetime_round_t1, {dt_cell(2023, 1, 1, 12)})), "2023-01-01 00:00:00");
    // Exactly noon stays on its day; one microsecond more rounds up.
    EXPECT_EQ(dt_text(call(datetime_round_t1, {dt_cell(2023, 1, 1, 12, 0, 0, 1)})), "2023-01-02 00:00:00");

    struct Unit {
        OpFn fn;
        int64_t v;
        const char* unit;
        const char* want;
    } units[] = {
        {datetime_round_t, dt_of(2023, 1, 1, 10, 30), "H", "2023-01-01 10:00:00"},
        {datetime_round_t, dt_of(2023, 1, 1, 10, 30, 0, 1), "hour", "2023-01-01 11:00:00"},
        {datetime_trunc_t, dt_of(2023, 5, 20, 10, 47, 31, 5), "minute", "2023-05-20 10:47:00"},
        // fault: MI is the minute, MM and MON the month, in any case
        {datetime_trunc_t, dt_of(2023, 5, 20, 10, 47, 31, 5), "MI", "2023-05-20 10:47:00"},
        {datetime_trunc_t, dt_of(2023, 5, 20, 10, 47, 31, 5), "mi", "2023-05-20 10:47:00"},
        {datetime_round_t, dt_of(2023, 5, 20, 10, 47, 31), "Mi", "2023-05-20 10:48:00"},
        {datetime_trunc_t, dt_of(2023, 5, 20, 10, 47, 31), "MM", "2023-05-01 00:00:00"},
        {datetime_trunc_t, dt_of(2023, 5, 20, 10, 47, 31), "mon", "2023-05-01 00:00:00"},
        {datetime_round_t, dt_of(2023, 12, 16), "month", "2024-01-01 00:00:00"},
        {datetime_round_t, dt_of(2023, 7, 1), "yyyy", "2024-01-01 00:00:00"},
        {datetime_trunc_t, dt_of(-1, 7, 1, 5), "Y", "0002-01-01 00:00:00 BC"},
        {datetime_round_t, dt_of(2023, 1, 1, 0, 0, 0, 500000), "S", "2023-01-01 00:00:00"},
        {datetime_round_t, dt_of(2023, 1, 1, 0, 0, 0, 500001), "second", "2023-01-01 00:00:01"},
        {datetime_trunc_t, dt_of(1969, 12, 31, 23, 59, 59, 999999), "D", "1969-12-31 00:00:00"},
        {datetime_trunc_t, dt_of(2023, 1, 1), "X", "!387"},
        {datetime_round_t, DT_MAX, "D", "!73"},
    };
    // From the day down to the second, the exact half rounds down and anything beyond it up:
    // 10:30:00 goes to 10:00, 10:30:00.000001 to 11:00. Months and years split by calendar
    // instead, at the 16th and at 1 July. Rounding DT_MAX to the day would reach year 100000 and
    // raises.
    for (const Unit& u : units) {
        ZVVar res{};
        std::vector<ZVVar> args = {cell_of<int64_t>(u.v), text_cell(u.unit)};
        int row = raised_row([&] { u.fn(args.data(), &res); });
        if (u.want[0] == '!') {
            EXPECT_EQ(row_mark("!", row), u.want) << u.unit;
        } else {
            EXPECT_EQ(row, -1) << u.unit;
            EXPECT_EQ(dt_text(res), u.want) << u.unit;
        }
    }
    // The last day comes back at midnight, whereas the weekday and month steps below keep the
    // time.
    EXPECT_EQ(dt_text(call(datetime_last_day, {dt_cell(2023, 2, 10, 15)})), "2023-02-28 00:00:00");
    EXPECT_EQ(dt_text(call(datetime_next_day1, {dt_cell(2023, 7, 3, 15), cell_of<int32_t>(2)})), "2023-07-10 15:00:00");
    EXPECT_EQ(dt_text(call(datetime_next_day, {dt_cell(2023, 7, 3, 15), text_cell("FRI.")})), "2023-07-07 15:00:00");
    // The count is the second argument minus the first, by year and month alone: November less
    // January is -2.
    EXPECT_EQ(i32_of(call(datetime_months_between, {dt_cell(2023, 1, 31, 23), dt_cell(2022, 11, 1)})), -2);
    EXPECT_EQ(dt_text(call(datetime_add_months, {dt_cell(2024, 3, 31, 8), cell_of<int32_t>(-1)})), "2024-02-29 08:00:00");
    // Ranges include their ends: sharing the single instant 10 January counts as an overlap, and
    // ending a day earlier does not.
    EXPECT_EQ(truth_of(call(datetime_overlaps, {dt_cell(2023, 1, 1), dt_cell(2023, 1, 10), dt_cell(2023, 1, 10),
                                                dt_cell(2023, 1, 20)})), "T");
    EXPECT_EQ(truth_of(call(datetime_overlaps, {dt_cell(2023, 1, 1), dt_cell(2023, 1, 9), dt_cell(2023, 1, 10),
                                                dt_cell(2023, 1, 20)})), "F");
    // 1 January plus 9 days ends on 10 January, just where the second range starts.
    EXPECT_EQ(truth_of(call(datetime_overlaps1, {dt_cell(2023, 1, 1), cell_of<int64_t>(9 * USEC_PER_DAY),
                                                 dt_cell(2023, 1, 10), cell_of<int64_t>(USEC_PER_DAY)})), "T");
    // One month from 1 January ends on 1 February, a day short of the second start.
    EXPECT_EQ(truth_of(call(datetime_overlaps2, {dt_cell(2023, 1, 1), cell_of<int32_t>(1), dt_cell(2023, 2, 2),
                                                 cell_of<int32_t>(1)})), "F");
    EXPECT_TRUE(var_is_null(&(const ZVVar&)call(datetime_overlaps, {null_cell(), dt_cell(2023, 1, 1), dt_cell(2023, 1, 1), dt_cell(2023, 1, 1)})));
}

TEST_F(DatetimeTypeTest, ToCharAndToDate) {
    ZVVar v = dt_cell(2023, 7, 4, 13, 5, 9, 250000);
    EXPECT_EQ(shown(call(dt2char1, {v})), "2023-07-04 13:05:09.25");
    // HH is the 12-hour clock, so 13 prints as 01, and pm in the model is a placeholder for the
    // half of the day.
    EXPECT_EQ(shown(call(dt2char, {v, text_cell("HH:MI:SS pm, Day DD Month YYYY")})), "01:05:09 p.m., Tuesday 04 July 2023");
    EXPECT_EQ(dt_text(call(str2dt_p1, {text_cell("2023-7-4 13:05")})), "2023-07-04 13:05:00");
    // AM in the model accepts PM in the text, and 01:05 becomes 13:05.
    EXPECT_EQ(dt_text(call(str2dt_p2, {text_cell("07/04/2023 01:05 PM"), text_cell("MM/DD/YYYY HH:MI AM")})),
              "2023-07-04 13:05:00");
    EXPECT_EQ(dt_text(call(str2dt_p2, {text_cell("04.07.2023"), text_cell("DD.MM.YYYY")})), "2023-07-04 00:00:00");
    // Separators must agree with the model, and a trailing blank in the model needs one in the
    // text.
    EXPECT_EQ(call_row(str2dt_p2, {text_cell("07-04-2023"), text_cell("MM/DD/YYYY")}), ERR_TIME_CONST);
    EXPECT_EQ(call_row(str2dt_p2, {text_cell("2023-07-04"), text_cell("YYYY-MM-DD ")}), ERR_TIME_CONST);
    EXPECT_EQ(dt_text(call(str2dt_p2, {null_cell(), text_cell("YYYY")})), "<NULL>");
}

TEST_F(DatetimeTypeTest, Conversions) {
    ZVVar dst{};
    ZVVar zero = text_cell(std::string(8, '\0'));
    bin_to_dt(&zero, -1, &dst);
    EXPECT_EQ(dt_text(dst), "1970-01-01 00:00:00");
    // Low byte first, these are INT64_MAX: eight bytes are the right length, but the value lies
    // outside the range.
    ZVVar far = text_cell(std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 8));
    EXPECT_EQ(raised_row([&] { bin_to_dt(&far, -1, &dst); }), ERR_DATA_LEN);
    ZVVar seven = text_cell(std::string(7, '\0'));
    EXPECT_EQ(raised_row([&] { bin_to_dt(&seven, -1, &dst); }), ERR_DATA_FORMAT);
    // With three fraction digits kept, .0004 vanishes, so all four texts mean the same second.
    for (const char* text : {"TIMESTAMP '2023-01-01 10:00:00'", "datetime'2023-01-01 10:00:00'", "2023-01-01 10:00:00",
                             "01/01/2023 10:00:00.0004"}) {
        ZVVar src = text_cell(text);
        str_to_dt(&src, 3, &dst);
        EXPECT_EQ(dt_text(dst), "2023-01-01 10:00:00") << text;
    }
    ZVVar src = text_cell("TIMESTAMP '" + std::string(70, '1') + "'");
    EXPECT_EQ(raised_row([&] { str_to_dt(&src, 6, &dst); }), ERR_TIME_CONST);
    ZVVar d = date_cell(2023, 7, 4), c{};
    ASSERT_EQ(convert_data(&d, TypeID::Date, &dst, TypeID::DateTime, -1), 1);
    EXPECT_EQ(dt_text(dst), "2023-07-04 00:00:00");
    ZVVar v = dt_cell(1, 1, 1, 0, 0, 0, 1);
    ASSERT_EQ(convert_data(&v, TypeID::DateTime, &c, TypeID::Char, -1), 1);
    EXPECT_EQ(shown(c), "0001-01-01 00:00:00.000001");
    EXPECT_EQ(get_common_type(TypeID::Date, TypeID::DateTime), TypeID::DateTime);
    EXPECT_EQ(can_convert_alt(TypeID::Date, -1, TypeID::DateTime, -1), 1);
}

// The text of every DATETIME in the range converts back to it, and TO_CHAR
// with a model that names every field reads back through TO_DATE.
TEST_F(DatetimeTypeTest, TextRoundTripsOverTheRange) {
    std::mt19937_64 rng(105);
    // HH needs AM to tell 1 from 13, and a year printed without its sign needs BC; the six S after
    // SS carry the microseconds.
    ZVVar model = text_cell("DD Mon YYYY HH:MI:SSSSSSSS AM BC");
    for (int i = 0; i < 20000; ++i) {
        // The whole span is about 6.3e18 microseconds, so the subtraction still fits a signed
        // 64-bit number.
        int64_t v = DT_MIN + static_cast<int64_t>(rng() % static_cast<uint64_t>(DT_MAX - DT_MIN + 1));
        if (i < 2) v = i ? DT_MAX : DT_MIN;
        ZVVar c = cell_of<int64_t>(v), text{}, back{};
        dt2char1(&c, &text);
        str_to_dt(&text, 6, &back);
        ASSERT_EQ(i64_of(back), v) << shown(text);
        std::vector<ZVVar> args = {c, model};
        dt2char(args.data(), &text);
        args = {text, model};
        str2dt_p2(args.data(), &back);
        ASSERT_EQ(i64_of(back), v) << shown(text);
    }
}

}  // namespace
