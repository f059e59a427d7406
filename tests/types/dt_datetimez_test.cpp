// DATETIME WITH TIME ZONE values and texts: the stored instant and zone,
// printing of the local reading, parsing with and without a zone, the
// typed-literal form, TO_CHAR, TO_TIMESTAMPZ and the conversions.
#include <cmath>
#include <random>

#include "dt_util.h"
#include "runtime/setup.h"
#include "types/datetime/dt_tztext.h"
#include "types/datetime/type_datetimez.h"

using namespace zv::types;

namespace {

// Tests values that pair a UTC instant in microseconds with a zone in minutes: comparison and
// subtraction use the instant alone, while printing, fields, rounding and month or weekday steps
// work on the local reading, instant plus zone. The fixture fixes the server zone at GMT+08:00,
// since text without a zone takes it, and puts the old one back after each test. The helpers build
// a cell, print it and parse text, so many cases go from text to text. Random pairs then print and
// parse back.
struct DtzTest : DtTest {
    // Read while the fixture is constructed, so it holds the zone from before SetUp changes it.
    int32_t saved_zone = g_sys_timez;
    void SetUp() override {
        DtTest::SetUp();
        // This global counts seconds; a cell's zone counts minutes, so 28800 here appears as 480
        // there.
        g_sys_timez = 8 * 3600;
    }
    void TearDown() override { g_sys_timez = saved_zone; }
};

ZVVar dtz_cell(int64_t instant, int16_t zone) {
    ZVVar c{};
    set_dtz(&c, instant, zone);
    return c;
}

// A null is answered before its bytes are read. dtz2s fills the buffer and returns the length, and
// the string copies just that many characters.
std::string dtz_text(const ZVVar& c) {
    if (var_is_null(&c)) return "<NULL>";
    DtzValue d = dtz_of(&c);
    char b[DT_TEXT_SIZE];
    return std::string(b, dtz2s(d.instant, d.zone, b, TF_YYYY_MM_DD_TIME));
}

ZVVar to_tsz(const std::string& text) { return call(str2dtz_p1, {text_cell(text)}); }

TEST_F(DtzTest, ParseAttachAndPrint) {
    ZVVar v = to_tsz("2020-01-31 20:00:00+08:00");
    EXPECT_EQ(dtz_of(&v).instant, dt_of(2020, 1, 31, 12));
    EXPECT_EQ(dtz_of(&v).zone, 480);
    EXPECT_EQ(shown(call(dtz2char1, {v})), "2020-01-31 20:00:00+08:00");
    ZVVar local = to_tsz("2020-01-31 20:00:00");  // the server's zone, GMT+08:00
    EXPECT_EQ(dtz_of(&local).instant, dt_of(2020, 1, 31, 12));
    EXPECT_EQ(dtz_of(&local).zone, 480);
    // A zero offset prints as -00:00, also when the text had +00:00.
    ZVVar zero = to_tsz("2020-01-01 00:00:00-00:00");
    EXPECT_EQ(dtz_of(&zero).zone, 0);
    EXPECT_EQ(dtz_text(zero), "2020-01-01 00:00:00-00:00");
    // 24:00 is the largest offset accepted; one minute more is refused below.
    EXPECT_EQ(dtz_text(to_tsz("2020-01-01 +24:00")), "2020-01-01 00:00:00+24:00");
    EXPECT_EQ(dtz_text(to_tsz("2020-1-5")), "2020-01-05 00:00:00+08:00");
    EXPECT_EQ(dtz_text(to_tsz("0001-01-01 00:00:00-00:00 BC")), "0001-01-01 00:00:00-00:00 BC");
    EXPECT_EQ(dtz_text(to_tsz("0044-03-15 10:00:00-00:00 bc")), "0044-03-15 10:00:00-00:00 BC");
    // The seventh fraction digit is cut, not rounded, or the text would end in .123457.
    EXPECT_EQ(dtz_text(to_tsz("2020-02-29 00:00:00.1234567+05:30")), "2020-02-29 00:00:00.123456+05:30");
    EXPECT_EQ(dtz_text(to_tsz("TIMESTAMP '2020-01-01 00:00:00'")), "2020-01-01 00:00:00+08:00");
    EXPECT_EQ(dtz_text(to_tsz("datetime'2020-01-01 00:00:00'")), "2020-01-01 00:00:00+08:00");
    ZVVar three = text_cell("2020-01-01 00:00:00.123456"), r{};
    str_to_dtz(&three, 3, &r);
    EXPECT_EQ(dtz_text(r), "2020-01-01 00:00:00.123+08:00");
    // Unlike the DATE and DATETIME parsers, this one refuses a month-first date with slashes when
    // no model is given. Year 0000 is refused too, since 0001 BC is the year before 0001.
    for (const char* bad : {"2020-01-01 +24:01", "2019-02-29 00:00:00", "2020-04-31 00:00:00", "2020-01-01 BC ",
                            "DATE '2020-01-01", "12/31/2020", "2020-01-01 00:00:00 x", "0000-01-01"}) {
        EXPECT_EQ(call_row(str2dtz_p1, {text_cell(bad)}), ERR_TIME_CONST) << bad;
    }
    DtzParsed p = str2dtz("2020-01-31 20:00:00+08:00", 25, TF_YYYY_MM_DD_TIME, 6);
    // str2dtz returns the reading as written, 20:00; turning it into an instant is a separate
    // step.
    EXPECT_EQ(p.local, dt_of(2020, 1, 31, 20));
    EXPECT_EQ(p.zone, 480);
    EXPECT_TRUE(p.has_zone);
    EXPECT_EQ(raised_row([] { str2dtz("2020-01-31", 10, TF_YYYY_MM_DD, 6); }), ERR_TIME_CONST);
    // fault: a local reading whose instant leaves the range is refused
    EXPECT_EQ(call_row(str2dtz_p1, {text_cell("99999-12-31 23:00:00-05:00")}), ERR_DATA_LEN);
    // 99999 BC is astronomical year -99998, the first of the range, and 14 hours ahead of UTC puts
    // the instant before its start.
    EXPECT_EQ(call_row(str2dtz_p1, {text_cell("99999-01-01 00:00:00+14:00 BC")}), ERR_DATA_LEN);
    // fault: an overlong typed literal is refused, not copied
    EXPECT_EQ(call_row(str2dtz_p1, {text_cell("TIMESTAMP '" + std::string(80, '1') + "'")}), ERR_TIME_CONST);
}

TEST_F(DtzTest, WireAndCompare) {
    ZVVar v = dtz_cell(1, -60);
    CaptureDbc b;
    datetimez_output(&v, &b);
    // Ten bytes follow the length: the instant in full microseconds, unlike the DATETIME wire
    // form, then the zone -60 as FF C4.
    EXPECT_EQ(hex_of(b.out), "00 00 00 0A 00 00 00 00 00 00 00 01 FF C4");
    CaptureDbc t;
    t.text_results = true;
    datetimez_output(&v, &t);
    EXPECT_EQ(t.out, len_word(32) + "1969-12-31 23:00:00.000001-01:00");
    int64_t a[2] = {5, 0}, c[2] = {6, 0};
    EXPECT_EQ(datetimez_cmp(a, 10, c, 10), -1);
    // A null ranks before a value here, the opposite of date_cmp.
    EXPECT_EQ(datetimez_cmp(nullptr, 10, c, 10), -1);
    EXPECT_EQ(datetimez_cmp(a, 10, nullptr, 10), 1);
}

TEST_F(DtzTest, ToCharWithModelAndToTimestampz) {
    ZVVar v = to_tsz("2023-07-04 13:05:09.25+05:30");
    EXPECT_EQ(shown(call(dtz2char, {v, text_cell("YYYY-MM-DD HH24:MI:SSSS")})), "2023-07-04 13:05:09.25+05:30");
    // Zone and BC are appended after the model's own text, so YYYY alone still yields both, and a
    // null model yields the zone.
    EXPECT_EQ(shown(call(dtz2char, {to_tsz("0044-03-15 10:00:00-00:00 BC"), text_cell("YYYY")})), "0044-00:00 BC");
    EXPECT_EQ(shown(call(dtz2char, {v, null_cell()})), "+05:30");
    // fault: the length counts no terminating zero
    ZVVar one = call(dtz2char1, {v});
    EXPECT_EQ(var_len(&one), std::string("2023-07-04 13:05:09.25+05:30").size());
    // fault: TO_TIMESTAMPZ reads the text by its model
    ZVVar r = call(str2dtz_p2, {text_cell("12/31/2020 10:00 PM -02:00"), text_cell("MM/DD/YYYY HH:MI AM")});
    EXPECT_EQ(dtz_text(r), "2020-12-31 22:00:00-02:00");
    EXPECT_EQ(dtz_text(call(str2dtz_p2, {text_cell("31.12.2020"), text_cell("DD.MM.YYYY")})), "2020-12-31 00:00:00+08:00");
    EXPECT_EQ(call_row(str2dtz_p2, {text_cell("2020-12-31"), text_cell("DD-MM-YYYY")}), ERR_TIME_CONST);
    EXPECT_EQ(call_row(str2dtz_p2, {text_cell("2020-12-31 +25:00"), text_cell("YYYY-MM-DD")}), ERR_TIME_CONST);
    EXPECT_EQ(call_row(str2dtz_p2, {text_cell("2020-12-31"), text_cell("")}), ERR_TIME_CONST);
    EXPECT_EQ(dtz_text(call(str2dtz_p2, {null_cell(), text_cell("YYYY")})), "<NULL>");
}

TEST_F(DtzTest, BinaryConversionOwnsACopy) {
    int64_t instant = dt_of(2020, 1, 1);
    int16_t zone = 480;
    std::string bytes(10, '\0');
    std::memcpy(bytes.data(), &instant, 8);
    std::memcpy(bytes.data() + 8, &zone, 2);
    ZVVar src = text_cell(bytes), dst{};
    bin_to_dtz(&src, -1, &dst);
    // fault: the result shared the source's bytes
    EXPECT_NE(var_data(&dst), var_data(&src));
    // Clearing the source shows whether the result has bytes of its own: a shared buffer would now
    // print 1970.
    std::memset(src.buf, 0, 10);
    EXPECT_EQ(dtz_text(dst), "2020-01-01 08:00:00+08:00");
    ZVVar nine = text_cell(std::string(9, '\0'));
    EXPECT_EQ(raised_row([&] { bin_to_dtz(&nine, -1, &dst); }), ERR_DATA_FORMAT);
    ZVVar c = text_cell("2020-01-01 00:00:00+01:00");
    ASSERT_EQ(convert_data(&c, TypeID::Char, &dst, TypeID::DateTimeTz, -1), 1);
    EXPECT_EQ(dtz_text(dst), "2020-01-01 00:00:00+01:00");
}

// Random instants and zones print and parse back to the same instant and zone.
TEST_F(DtzTest, RandomRoundTrips) {
    std::mt19937_64 rng(107);
    for (int i = 0; i < 20000; ++i) {
        // The remainder 0 to 2880 less 1440 covers every offset from -24:00 to +24:00.
        int16_t zone = static_cast<int16_t>(static_cast<int>(rng() % 2881) - 1440);
        // Staying a day inside both ends keeps the local reading in range whatever the zone.
        int64_t lo = DT_MIN + 1440 * 60 * USEC_PER_SEC, hi = DT_MAX - 1440 * 60 * USEC_PER_SEC;
        int64_t instant = lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo));
        ZVVar v = dtz_cell(instant, zone), text = call(dtz2char1, {v});
        ZVVar back{};
        str_to_dtz(&text, 6, &back);
        ASSERT_EQ(dtz_of(&back).instant, instant) << shown(text);
        ASSERT_EQ(dtz_of(&back).zone, zone) << shown(text);
    }
}

}  // namespace

namespace {

using DtzOpsTest = DtzTest;

// Gives one string for either outcome, the printed result or ! with the error row, so a case is
// one comparison.
std::string dtz_unit(OpFn fn, const char* value, const char* unit) {
    ZVVar r{};
    std::vector<ZVVar> args = {to_tsz(value), text_cell(unit)};
    int row = raised_row([&] { fn(args.data(), &r); });
    return row >= 0 ? row_mark("!", row) : dtz_text(r);
}

TEST_F(DtzOpsTest, InstantsCompareAndSubtract) {
    ZVVar a = to_tsz("2020-01-01 08:00:00+08:00"), b = to_tsz("2020-01-01 00:00:00-00:00");
    // 08:00+08:00 and 00:00-00:00 are one instant: equal, zero apart, yet printed differently.
    EXPECT_EQ(truth_of(call(datetimez_e_cmp, {a, b})), "T");
    EXPECT_EQ(truth_of(call(datetimez_l_cmp, {a, null_cell()})), "U");
    EXPECT_EQ(i64_of(call(datetimez_sub_t, {a, b})), 0);
    EXPECT_NE(dtz_text(a), dtz_text(b));
    EXPECT_EQ(dtz_text(call(datetimez_add_day, {a, cell_of(1.5)})), "2020-01-02 20:00:00+08:00");
    EXPECT_EQ(dtz_text(call(datetimez_sub_tl, {a, cell_of<int64_t>(USEC_PER_DAY)})), "2019-12-31 08:00:00+08:00");
    EXPECT_EQ(call_row(datetimez_add_day, {a, cell_of(std::nan(""))}), ERR_DATA_LEN);
    EXPECT_EQ(call_row(datetimez_add_day, {to_tsz("99999-12-31 12:00:00-00:00"), cell_of(1.0)}), ERR_DATA_LEN);
    EXPECT_EQ(call_row(datetimez_add_tl, {a, cell_of<int64_t>(36500001 * USEC_PER_DAY)}), ERR_DATA_LEN);
}

TEST_F(DtzOpsTest, FieldsOfTheLocalReading) {
    // In UTC this is 16:30 on 31 December, so an hour of 0 and a day of 1 prove that the zone was
    // added.
    ZVVar v = to_tsz("2020-01-01 00:30:00+08:00");
    EXPECT_EQ(i32_of(call(dtz_get_hour, {v})), 0);
    EXPECT_EQ(i32_of(call(dtz_get_day, {v})), 1);
    EXPECT_EQ(i32_of(call(dtz_get_minute, {v})), 30);
    ZVVar eve = to_tsz("1969-12-31 23:30:00-00:00");
    EXPECT_EQ(date_text(call(dtz_get_date, {eve})), "1969-12-31");
    EXPECT_EQ(i32_of(call(dtz_get_hour, {eve})), 23);
    EXPECT_EQ(time_text(call(dtz_get_time, {eve})), "23:30:00");
    EXPECT_EQ(dtz_text(call(dtz_trunc_t1, {eve})), "1969-12-31 00:00:00-00:00");
    EXPECT_EQ(f64_of(call(dtz_get_second, {to_tsz("2020-01-01 10:00:05.25+01:00")})), 5.25);
    // Noon is judged on the local clock; in UTC it is 09:00. Exactly half rounds down.
    EXPECT_EQ(dtz_text(call(dtz_round_t1, {to_tsz("2020-01-01 12:00:00+03:00")})), "2020-01-01 00:00:00+03:00");
    EXPECT_EQ(dtz_text(call(dtz_round_t1, {to_tsz("2020-01-01 12:00:00.000001+03:00")})), "2020-01-02 00:00:00+03:00");
    EXPECT_EQ(dtz_unit(dtz_trunc_t, "2020-05-20 10:47:31+08:00", "MINUTE"), "2020-05-20 10:47:00+08:00");
    // fault: MI is the minute, not the month
    EXPECT_EQ(dtz_unit(dtz_trunc_t, "2020-05-20 10:47:31+08:00", "mi"), "2020-05-20 10:47:00+08:00");
    EXPECT_EQ(dtz_unit(dtz_trunc_t, "2020-05-20 10:47:31+08:00", "MON"), "2020-05-01 00:00:00+08:00");
    EXPECT_EQ(dtz_unit(dtz_trunc_t, "2020-05-20 10:47:31+08:00", "mm"), "2020-05-01 00:00:00+08:00");
    EXPECT_EQ(dtz_unit(dtz_round_t, "2020-05-20 10:47:31+08:00", "y"), "2020-01-01 00:00:00+08:00");
    EXPECT_EQ(dtz_unit(dtz_round_t, "2020-05-20 10:30:00+08:00", "H"), "2020-05-20 10:00:00+08:00");
    EXPECT_EQ(dtz_unit(dtz_trunc_t, "2020-05-20 10:47:31+08:00", "Q"), "!387");
}

TEST_F(DtzOpsTest, MonthsAndWeekdaysOnTheLocalReading) {
    // fault: interval months, NEXT_DAY and month differences read the UTC
    // date; they work on the local reading, as ADD_MONTHS does
    ZVVar v = to_tsz("2020-03-01 02:00:00+08:00");
    // In UTC the start is 29 February 18:00; a month added there would give 30 March 02:00 local
    // instead of 1 April.
    EXPECT_EQ(dtz_text(call(datetimez_add_tl2, {v, cell_of<int32_t>(1)})), "2020-04-01 02:00:00+08:00");
    EXPECT_EQ(dtz_text(call(dtz_add_months, {v, cell_of<int32_t>(1)})), "2020-04-01 02:00:00+08:00");
    ZVVar w = to_tsz("2020-01-01 00:30:00+08:00");  // a Wednesday locally, Tuesday in UTC
    EXPECT_EQ(dtz_text(call(dtz_next_day1, {w, cell_of<int32_t>(1)})), "2020-01-05 00:30:00+08:00");
    // Number 4 is Wednesday. As the local day already is one, the answer is a week later; from the
    // UTC Tuesday it would be 1 January.
    EXPECT_EQ(dtz_text(call(dtz_next_day1, {w, cell_of<int32_t>(4)})), "2020-01-08 00:30:00+08:00");
    EXPECT_EQ(dtz_text(call(dtz_next_day, {w, text_cell("sun.")})), "2020-01-05 00:30:00+08:00");
    EXPECT_EQ(dtz_text(call(dtz_next_day, {w, text_cell("SUNDAY")})), "2020-01-05 00:30:00+08:00");
    EXPECT_EQ(dtz_text(call(dtz_next_day, {w, text_cell("Sun")})), "<NULL>");
    EXPECT_EQ(dtz_text(call(dtz_next_day, {w, text_cell(std::string(31, 'S'))})), "<NULL>");
    ZVVar feb = to_tsz("2020-02-01 00:30:00+08:00"), jan = to_tsz("2020-01-31 23:30:00+08:00");
    // One hour apart, yet in different local months, so the count is 1; in UTC both fall on 31
    // January.
    EXPECT_EQ(i32_of(call(dtz_sub_t_ym, {feb, jan})), 1);
    EXPECT_EQ(i32_of(call(dtz_sub_t_y, {to_tsz("2020-12-31 00:30:00+08:00"), jan})), 0);
    // The local year is already 2021, while UTC still reads 31 December 2020.
    EXPECT_EQ(i32_of(call(dtz_sub_t_y, {to_tsz("2021-01-01 00:30:00+08:00"), jan})), 1);
    // The second argument minus the first, the reverse of dtz_sub_t_ym.
    EXPECT_EQ(i32_of(call(dtz_months_between, {to_tsz("2020-01-31 00:00:00+00:00"), to_tsz("2020-03-01 00:00:00+00:00")})), 2);
    EXPECT_EQ(i32_of(call(dtz_months_between, {to_tsz("2020-03-01 00:00:00+00:00"), to_tsz("2020-01-31 00:00:00+00:00")})), -2);
    EXPECT_EQ(dtz_text(call(datetimez_add_tl2, {to_tsz("2020-01-31 00:00:00+00:00"), cell_of<int32_t>(1)})), "2020-02-29 00:00:00-00:00");
    EXPECT_EQ(dtz_text(call(datetimez_add_tl2, {to_tsz("2019-01-31 00:00:00+00:00"), cell_of<int32_t>(13)})), "2020-02-29 00:00:00-00:00");
    EXPECT_EQ(dtz_text(call(datetimez_sub_tl2, {to_tsz("2000-03-31 00:00:00+00:00"), cell_of<int32_t>(12)})), "1999-03-31 00:00:00-00:00");
    // Month arithmetic that would leave the range raises.
    EXPECT_EQ(call_row(dtz_add_months, {to_tsz("99999-12-01 00:00:00+00:00"), cell_of<int32_t>(1)}), ERR_DATA_LEN);
    // Interval months and dtz_add_months raise different errors for the same step.
    EXPECT_EQ(call_row(datetimez_add_tl2, {to_tsz("99999-12-01 00:00:00+00:00"), cell_of<int32_t>(1)}), ERR_VALUE_RANGE);
    EXPECT_EQ(call_row(datetimez_add_tl2, {v, cell_of<int32_t>(1200001)}), ERR_DATA_LEN);
}

TEST_F(DtzOpsTest, OverlapsAndAggregates) {
    ZVVar a = to_tsz("2023-01-01 00:00:00+00:00"), b = to_tsz("2023-01-10 00:00:00+00:00");
    ZVVar c = to_tsz("2023-01-10 08:00:00+08:00"), d = to_tsz("2023-01-20 00:00:00+00:00");
    // c is 00:00 UTC, the same instant as b, and touching ends count as an overlap.
    EXPECT_EQ(truth_of(call(dtz_overlaps, {a, b, c, d})), "T");
    EXPECT_EQ(truth_of(call(dtz_overlaps, {b, a, c, d})), "F");  // a start after its end is used as given
    EXPECT_EQ(truth_of(call(dtz_overlaps1, {a, cell_of<int64_t>(USEC_PER_DAY), d, cell_of<int64_t>(1)})), "F");
    TypeRows rows = get_datetimez_rows();
    const Aggre& mx = rows.aggrs[0];
    char st[16] = {}, other[16] = {};
    ZVVar out{};
    mx.result_fn(st, &out);
    EXPECT_TRUE(var_is_null(&out));
    // 10:00+00:00 and 12:00+02:00 are equal, so only a strictly later value may replace the held
    // one and its zone.
    ZVVar ten = to_tsz("2020-01-01 10:00:00+00:00"), same = to_tsz("2020-01-01 12:00:00+02:00");
    ZVVar nine = to_tsz("2020-01-01 09:00:00-02:00");
    for (ZVVar* v : {&ten, &same}) mx.step(st, v);
    mx.result_fn(st, &out);
    EXPECT_EQ(dtz_text(out), "2020-01-01 10:00:00-00:00");  // equal instants keep the first
    mx.step(other, &nine);
    // 09:00-02:00 is 11:00 UTC, so it wins the merge although its local clock reads earliest.
    mx.merge(st, other);
    mx.result_fn(st, &out);
    EXPECT_EQ(dtz_text(out), "2020-01-01 09:00:00-02:00");
    // One byte more than the ten of a value; the 16-byte buffers above must not become smaller
    // than this.
    EXPECT_EQ(rows.aggrs[0].state_size, 11);
}

}  // namespace
