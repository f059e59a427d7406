// The TIME type: wire forms, arithmetic wrapping around midnight, getters,
// TRUNC and ROUND, TO_CHAR and the conversions.
#include <cmath>
#include <random>

#include "dt_util.h"
#include "types/datetime/type_time.h"

using namespace zv::types;

namespace {

using TimeTypeTest = DtTest;

// The cell holds milliseconds since midnight as a 32-bit integer.
ZVVar time_cell(int32_t h, int32_t mi, int32_t s = 0, int32_t ms = 0) { return cell_of<int32_t>(ms_of(h, mi, s, ms)); }

TEST_F(TimeTypeTest, WireForms) {
    ZVVar t = time_cell(12, 30, 5, 500), whole = time_cell(7, 0), n = null_cell();
    CaptureDbc b;
    time_output(&t, &b);
    // A four-byte length comes first, then the value with the high byte first: 12:30:05.500 is
    // 45005500 ms, or 0x02AEBABC.
    EXPECT_EQ(hex_of(b.out), "00 00 00 04 02 AE BA BC");
    CaptureDbc s;
    s.text_results = true;
    // The three results gather in one buffer. The text sent to a client pads the fraction to six
    // digits, giving 15 characters. A whole second has no fraction, and NULL is a zero length with
    // nothing after it.
    time_output(&t, &s);
    time_output(&whole, &s);
    time_output(&n, &s);
    // fault: the seconds are two digits wide
    EXPECT_EQ(s.out, len_word(15) + "12:30:05.500000" + len_word(8) + "07:00:00" + len_word(0));
}

TEST_F(TimeTypeTest, ArithmeticWraps) {
    const int64_t hour = 3600 * USEC_PER_SEC;
    // The interval is in microseconds and the TIME in milliseconds. 23:00 plus two hours passes
    // midnight and keeps the remainder, 01:00.
    EXPECT_EQ(time_text(call(time_add_tl, {time_cell(23, 0), cell_of<int64_t>(2 * hour)})), "01:00:00");
    EXPECT_EQ(time_text(call(time_sub_tl, {time_cell(1, 0), cell_of<int64_t>(2 * hour)})), "23:00:00");
    EXPECT_EQ(time_text(call(time_add_tl, {time_cell(1, 0), cell_of<int64_t>(-2 * hour)})), "23:00:00");
    EXPECT_EQ(time_text(call(time_add_tl, {time_cell(1, 0), cell_of<int64_t>(3 * USEC_PER_DAY)})), "01:00:00");
    EXPECT_EQ(time_text(call(time_add_day, {time_cell(6, 0), cell_of(0.25)})), "12:00:00");
    // Day counts are fractions: half a day before 06:00 is -6 h, which wraps to 18:00.
    EXPECT_EQ(time_text(call(time_add_day, {time_cell(6, 0), cell_of(-0.5)})), "18:00:00");
    EXPECT_EQ(i64_of(call(time_sub_time, {time_cell(12, 0), time_cell(11, 0)})), hour);
    // The difference of two times is a signed interval and does not wrap, so 11:00 minus 12:00 is
    // minus one hour, not 23.
    EXPECT_EQ(i64_of(call(time_sub_time, {time_cell(11, 0), time_cell(12, 0)})), -hour);
    // fault: NaN and huge day counts were converted without a check
    EXPECT_EQ(call_row(time_add_day, {time_cell(6, 0), cell_of(std::nan(""))}), ERR_DATA_LEN);
    EXPECT_EQ(call_row(time_sub_day, {time_cell(6, 0), cell_of(1e30)}), ERR_DATA_LEN);
    EXPECT_EQ(truth_of(call(time_g_cmp, {time_cell(6, 0), time_cell(5, 59, 59, 999)})), "T");
}

TEST_F(TimeTypeTest, FunctionsAndUnits) {
    EXPECT_EQ(i32_of(call(time_get_minute, {time_cell(0, 59, 59, 999)})), 59);
    EXPECT_EQ(i32_of(call(time_get_hour, {time_cell(0, 59, 59, 999)})), 0);
    EXPECT_EQ(f64_of(call(time_get_second, {time_cell(12, 30, 5, 250)})), 5.25);
    // Half a second rounds up, and the result stays at 86400000 instead of wrapping to 0, so it
    // prints as 24:00:00.
    EXPECT_EQ(i32_of(call(time_round_t1, {time_cell(23, 59, 59, 500)})), MS_PER_DAY);
    EXPECT_EQ(time_text(call(time_round_t1, {time_cell(23, 59, 59, 500)})), "24:00:00");
    EXPECT_EQ(time_text(call(time_trunc_t1, {time_cell(23, 59, 59, 500)})), "23:59:59");
    // Units have several spellings in either letter case. For an unknown unit TRUNC returns the
    // value unchanged, while ROUND raises an error. Exact halves go up: 10:29:30 becomes 10:30,
    // but 10:29:29.999 falls to 10:29.
    struct Row {
        OpFn fn;
        int32_t ms;
        const char* unit;
        const char* want;
    } rows[] = {
        {time_trunc_t, ms_of(10, 47, 31), "MI", "10:47:00"}, {time_trunc_t, ms_of(10, 47, 31), "mi", "10:47:00"},
        {time_trunc_t, ms_of(10, 47, 31), "H", "10:00:00"},  {time_trunc_t, ms_of(10, 47, 31), "X", "10:47:31"},
        {time_round_t, ms_of(10, 29, 30), "M", "10:30:00"},  {time_round_t, ms_of(10, 29, 29, 999), "minute", "10:29:00"},
        {time_round_t, ms_of(10, 29, 29, 500), "s", "10:29:30"}, {time_round_t, ms_of(10, 30), "hh", "11:00:00"},
        {time_round_t, ms_of(10, 30), "X", "!387"},
    };
    for (const Row& r : rows) {
        ZVVar res{};
        std::vector<ZVVar> args = {cell_of<int32_t>(r.ms), text_cell(r.unit)};
        int row = raised_row([&] { r.fn(args.data(), &res); });
        // A leading exclamation mark in the expected text stands for an error row instead of a
        // time.
        if (r.want[0] == '!') {
            EXPECT_EQ(row_mark("!", row), r.want) << r.unit;
        } else {
            EXPECT_EQ(time_text(res), r.want) << r.unit;
        }
    }
    EXPECT_EQ(shown(call(time2char1, {time_cell(12, 30, 5, 500)})), "12:30:05.5");
    // The first two s letters print the seconds and the other two print fraction digits, so 9.5 s
    // becomes 09.50.
    EXPECT_EQ(shown(call(time2char, {time_cell(13, 5, 9, 500), text_cell("HH24:MI:ssss")})), "13:05:09.50");
    EXPECT_EQ(shown(call(time2char, {time_cell(13, 5, 9, 500), text_cell("HH:MI pm")})), "01:05 p.m.");
}

TEST_F(TimeTypeTest, Conversions) {
    ZVVar dst{};
    ZVVar dt = cell_of<int64_t>(-500);  // 1969-12-31 23:59:59.9995
    // The time of day is floored from the negative value and then cut to milliseconds: 86399999500
    // microseconds give 86399999 ms. Rounding would reach midnight.
    dt_to_time(&dt, -1, &dst);
    EXPECT_EQ(time_text(dst), "23:59:59.999");
    // With three fraction digits kept, .500999 is cut to .500, so all three spellings give the
    // same value.
    for (const char* text : {"12:30:05.5", " time '12:30:05.5' ", "TIME'12:30:05.500999'"}) {
        ZVVar src = text_cell(text);
        str_to_time(&src, 3, &dst);
        EXPECT_EQ(time_text(dst), "12:30:05.5") << text;
    }
    ZVVar bad = text_cell("TIME '12:30' x");
    EXPECT_EQ(raised_row([&] { str_to_time(&bad, 3, &dst); }), ERR_TIME_CONST);
    // The microseconds are cut on the way to TIME, 250999 to 250 ms, and the text then drops the
    // trailing zero.
    ZVVar v = dt_cell(2023, 7, 4, 13, 5, 9, 250999), t{}, c{};
    ASSERT_EQ(convert_data(&v, TypeID::DateTime, &t, TypeID::Time, -1), 1);
    ASSERT_EQ(convert_data(&t, TypeID::Time, &c, TypeID::Char, -1), 1);
    EXPECT_EQ(shown(c), "13:05:09.25");
    std::mt19937 rng(106);
    for (int i = 0; i < 20000; ++i) {
        // The remainder leaves out 86400000, as its text would not be accepted back.
        ZVVar x = cell_of<int32_t>(static_cast<int32_t>(rng() % MS_PER_DAY)), text{}, back{};
        time2char1(&x, &text);
        str_to_time(&text, 3, &back);
        ASSERT_EQ(i32_of(back), i32_of(x)) << shown(text);
    }
}

}  // namespace
