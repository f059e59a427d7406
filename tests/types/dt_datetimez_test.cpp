// DATETIME WITH TIME ZONE values and texts: the stored instant and zone,
// printing of the local reading, parsing with and without a zone, the
// typed-literal form, TO_CHAR, TO_TIMESTAMPZ and the conversions.
#include <random>

#include "dt_util.h"
#include "runtime/setup.h"
#include "types/datetime/dt_tztext.h"
#include "types/datetime/type_datetimez.h"

namespace {

struct DtzTest : DtTest {
    int32_t saved_zone = g_sys_timez;
    void SetUp() override {
        DtTest::SetUp();
        g_sys_timez = 8 * 3600;
    }
    void TearDown() override { g_sys_timez = saved_zone; }
};

ZVVar dtz_cell(int64_t instant, int16_t zone) {
    ZVVar c{};
    set_dtz(&c, instant, zone);
    return c;
}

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
    ZVVar zero = to_tsz("2020-01-01 00:00:00-00:00");
    EXPECT_EQ(dtz_of(&zero).zone, 0);
    EXPECT_EQ(dtz_text(zero), "2020-01-01 00:00:00-00:00");
    EXPECT_EQ(dtz_text(to_tsz("2020-01-01 +24:00")), "2020-01-01 00:00:00+24:00");
    EXPECT_EQ(dtz_text(to_tsz("2020-1-5")), "2020-01-05 00:00:00+08:00");
    EXPECT_EQ(dtz_text(to_tsz("0001-01-01 00:00:00-00:00 BC")), "0001-01-01 00:00:00-00:00 BC");
    EXPECT_EQ(dtz_text(to_tsz("0044-03-15 10:00:00-00:00 bc")), "0044-03-15 10:00:00-00:00 BC");
    EXPECT_EQ(dtz_text(to_tsz("2020-02-29 00:00:00.1234567+05:30")), "2020-02-29 00:00:00.123456+05:30");
    EXPECT_EQ(dtz_text(to_tsz("TIMESTAMP '2020-01-01 00:00:00'")), "2020-01-01 00:00:00+08:00");
    EXPECT_EQ(dtz_text(to_tsz("datetime'2020-01-01 00:00:00'")), "2020-01-01 00:00:00+08:00");
    ZVVar three = text_cell("2020-01-01 00:00:00.123456"), r{};
    str_to_dtz(&three, 3, &r);
    EXPECT_EQ(dtz_text(r), "2020-01-01 00:00:00.123+08:00");
    for (const char* bad : {"2020-01-01 +24:01", "2019-02-29 00:00:00", "2020-04-31 00:00:00", "2020-01-01 BC ",
                            "DATE '2020-01-01", "12/31/2020", "2020-01-01 00:00:00 x", "0000-01-01"}) {
        EXPECT_EQ(call_row(str2dtz_p1, {text_cell(bad)}), ERR_TIME_CONST) << bad;
    }
    // fault: a local reading whose instant leaves the range is refused
    EXPECT_EQ(call_row(str2dtz_p1, {text_cell("99999-12-31 23:00:00-05:00")}), ERR_DATA_LEN);
    EXPECT_EQ(call_row(str2dtz_p1, {text_cell("99999-01-01 00:00:00+14:00 BC")}), ERR_DATA_LEN);
    // fault: an overlong typed literal is refused, not copied
    EXPECT_EQ(call_row(str2dtz_p1, {text_cell("TIMESTAMP '" + std::string(80, '1') + "'")}), ERR_TIME_CONST);
}

TEST_F(DtzTest, WireAndCompare) {
    ZVVar v = dtz_cell(1, -60);
    CaptureDbc b;
    datetimez_output(&v, &b);
    EXPECT_EQ(hex_of(b.out), "00 00 00 0A 00 00 00 00 00 00 00 01 FF C4");
    CaptureDbc t;
    t.text_results = true;
    datetimez_output(&v, &t);
    EXPECT_EQ(t.out, len_word(32) + "1969-12-31 23:00:00.000001-01:00");
    int64_t a[2] = {5, 0}, c[2] = {6, 0};
    EXPECT_EQ(datetimez_cmp(a, 10, c, 10), -1);
    EXPECT_EQ(datetimez_cmp(nullptr, 10, c, 10), -1);
    EXPECT_EQ(datetimez_cmp(a, 10, nullptr, 10), 1);
}

TEST_F(DtzTest, ToCharWithModelAndToTimestampz) {
    ZVVar v = to_tsz("2023-07-04 13:05:09.25+05:30");
    EXPECT_EQ(shown(call(dtz2char, {v, text_cell("YYYY-MM-DD HH24:MI:SSSS")})), "2023-07-04 13:05:09.25+05:30");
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
        int16_t zone = static_cast<int16_t>(static_cast<int>(rng() % 2881) - 1440);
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
