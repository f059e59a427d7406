// TIME WITH TIME ZONE: the stored UTC time and zone, texts, wire forms,
// arithmetic, the field functions of the local reading, TRUNC and ROUND,
// MIN and MAX.
#include <random>

#include "dt_util.h"
#include "runtime/setup.h"
#include "types/datetime/dt_tztext.h"
#include "types/datetime/type_timez.h"

using namespace zv::types;

namespace {

// Text without a zone takes the server's, so the tests fix it at +08:00. The old value is saved
// when the fixture is constructed, before SetUp changes it, and put back afterwards for tests that
// run later.
struct TimezTest : DtTest {
    int32_t saved_zone = g_sys_timez;
    void SetUp() override {
        DtTest::SetUp();
        // This setting is in seconds, while the zone stored in a value is in minutes: 28800 here,
        // 480 there.
        g_sys_timez = 8 * 3600;
    }
    void TearDown() override { g_sys_timez = saved_zone; }
};

ZVVar tz(const std::string& text) {
    ZVVar src = text_cell(text), r{};
    str_to_timez(&src, 3, &r);
    return r;
}
std::string tz_text(const ZVVar& c) {
    if (var_is_null(&c)) return "<NULL>";
    TimezValue t = timez_of(&c);
    char b[DT_TEXT_SIZE];
    return std::string(b, timez2s(t.ms, t.zone, b));
}

TEST_F(TimezTest, StoredFormAndTexts) {
    ZVVar noon = tz("12:00:00+08:00");
    // The stored time is UTC: 12:00 at +08:00 is 04:00, and the zone is kept beside it for
    // printing.
    EXPECT_EQ(timez_of(&noon).ms, 4 * 3600000);
    EXPECT_EQ(timez_of(&noon).zone, 480);
    // Four bytes of milliseconds and two of zone make up the value.
    EXPECT_EQ(var_len(&noon), 6u);
    EXPECT_FALSE(noon.len & VAR_PTR);
    EXPECT_EQ(tz_text(noon), "12:00:00+08:00");
    // One o'clock minus eight hours is -7 h, which wraps to 17:00. The cast to a const reference
    // allows the address of the temporary to be taken, and it lives until the statement ends.
    EXPECT_EQ(timez_of(&(const ZVVar&)tz("01:00:00+08:00")).ms, 17 * 3600000);
    EXPECT_EQ(timez_of(&(const ZVVar&)tz("12:00:00")).ms, 4 * 3600000);  // the server's zone
    EXPECT_EQ(tz_text(tz("04:00:00-00:00")), "04:00:00-00:00");
    // Equality looks at the UTC time alone, so two values with different zones can be equal.
    EXPECT_EQ(truth_of(call(timez_e_cmp, {noon, tz("04:00:00-00:00")})), "T");
    EXPECT_EQ(tz_text(tz("12:00")), "12:00:00+08:00");
    EXPECT_EQ(tz_text(tz(" TIME '12:30:05.5 -02:30' ")), "12:30:05.5-02:30");
    for (const char* bad : {"12", "24:00:00", "12:00:00 +25:00", "12:00:00 x", "TIME '12:00", "12:60"}) {
        ZVVar src = text_cell(bad), r{};
        EXPECT_EQ(raised_row([&] { str_to_timez(&src, 3, &r); }), ERR_TIME_CONST) << bad;
    }
    // The packed result holds the local time in the low 32 bits, the zone in minutes in the next
    // 16 and a bit 48 that says a zone was given. -01:30 is -90, or 0xFFA6.
    EXPECT_EQ(str2timez("12:00:00.5-01:30", 16, 3), 43200500u | uint64_t{0xFFA6} << 32 | uint64_t{1} << 48);
    // Without a zone only the milliseconds are set, and the caller can see from the clear bit that
    // the server's zone applies.
    EXPECT_EQ(str2timez("12:00", 5, 3), 43200000u);
    EXPECT_EQ(raised_row([] { str2timez("12", 2, 3); }), ERR_TIME_CONST);
    // fault: time fields two digits wide, lengths without the zero
    ZVVar half = tz("12:00:00.5+08:00");
    ZVVar one = call(timez2char1, {half});
    EXPECT_EQ(shown(one), "12:00:00.5+08:00");
    EXPECT_EQ(var_len(&one), 16u);
    CaptureDbc s;
    s.text_results = true;
    timez_output(&half, &s);
    EXPECT_EQ(s.out, len_word(21) + "12:00:00.500000+08:00");
    CaptureDbc b;
    ZVVar v = tz("00:00:01-01:00");
    timez_output(&v, &b);
    // The six bytes are the UTC time and the zone, high byte first: 01:00:01 UTC is 3601000 ms,
    // 0x0036F268, and -60 is 0xFFC4.
    EXPECT_EQ(hex_of(b.out), "00 00 00 06 00 36 F2 68 FF C4");
    EXPECT_EQ(shown(call(timez2char, {tz("13:05:09.5+08:00"), text_cell("HH:MI:SSS AM")})),
              "01:05:09.5 \xE4\xB8\x8B\xE5\x8D\x88+08:00");
    // There is no date to print, so YYYY stays in the output as plain letters. The zone is
    // appended although the format does not ask for it.
    EXPECT_EQ(shown(call(timez2char, {tz("12:00:00+08:00"), text_cell("hh24 pm YYYY")})), "12 p.m. YYYY+08:00");
}

TEST_F(TimezTest, ArithmeticAndFields) {
    const int64_t hour = 3600 * USEC_PER_SEC;
    // The difference is taken between the UTC times with its sign and is not wrapped, so it lies
    // within one day either way.
    EXPECT_EQ(i64_of(call(timez_sub_timez, {tz("23:00:00-00:00"), tz("01:00:00-00:00")})), 22 * hour);
    EXPECT_EQ(i64_of(call(timez_sub_timez, {tz("01:00:00-00:00"), tz("23:00:00-00:00")})), -22 * hour);
    EXPECT_EQ(tz_text(call(timez_add_tl, {tz("23:30:00-00:00"), cell_of<int64_t>(hour)})), "00:30:00-00:00");
    EXPECT_EQ(tz_text(call(timez_add_tl, {tz("23:30:00-00:00"), cell_of<int64_t>(24 * hour)})), "23:30:00-00:00");
    // The value is 23:30 UTC; an hour less is 22:30 UTC, which reads 23:30 in the unchanged zone.
    EXPECT_EQ(tz_text(call(timez_sub_tl, {tz("00:30:00+01:00"), cell_of<int64_t>(hour)})), "23:30:00+01:00");
    EXPECT_EQ(i32_of(call(timez_get_hour, {tz("23:30:00+08:00")})), 23);
    EXPECT_EQ(f64_of(call(timez_get_second, {tz("10:00:05.25+00:00")})), 5.25);
    // The fields come from the local reading: in UTC this is 05:29:05, whose minute would be 29.
    EXPECT_EQ(i32_of(call(timez_get_minute, {tz("10:59:05+05:30")})), 59);
    // Units are cut and rounded in local time and the zone is kept. A zero offset given as +00:00
    // prints as -00:00.
    struct Row {
        OpFn fn;
        const char* value;
        const char* unit;
        const char* want;
    } rows[] = {
        {timez_trunc_t, "10:47:31+08:00", "MI", "10:47:00+08:00"}, {timez_trunc_t, "10:47:31+08:00", "mi", "10:47:00+08:00"},
        {timez_trunc_t, "10:47:31+08:00", "X", "10:47:31+08:00"},  {timez_round_t, "10:00:30+08:00", "MI", "10:01:00+08:00"},
        {timez_trunc_t, "00:30:00-01:00", "HH", "00:00:00-01:00"}, {timez_round_t, "10:00:00.5+00:00", "s", "10:00:01-00:00"},
        {timez_round_t, "10:00:00+08:00", "X", "!387"},
    };
    for (const Row& r : rows) {
        ZVVar res{};
        std::vector<ZVVar> args = {tz(r.value), text_cell(r.unit)};
        int row = raised_row([&] { r.fn(args.data(), &res); });
        EXPECT_EQ(row >= 0 ? row_mark("!", row) : tz_text(res), r.want) << r.value << " " << r.unit;
    }
    ZVVar t = call(timez_trunc_t, {tz("00:30:00-01:00"), text_cell("HH")});
    // The local 00:30 is cut to 00:00, and with the zone at -01:00 that is stored as 01:00 UTC.
    EXPECT_EQ(timez_of(&t).ms, 3600000);  // 01:00 UTC
    ZVVar late = tz("23:59:59.5-00:00");
    // Rounding up at the end of the day stores the full 86400000, yet the text reads 00:00:00,
    // unlike TIME, which prints 24:00:00.
    EXPECT_EQ(timez_of(&(const ZVVar&)call(timez_round_t1, {late})).ms, MS_PER_DAY);
    EXPECT_EQ(tz_text(call(timez_round_t1, {late})), "00:00:00-00:00");
    EXPECT_EQ(tz_text(call(timez_trunc_t1, {late})), "23:59:59-00:00");
}

TEST_F(TimezTest, AggregatesAndRoundTrips) {
    TypeRows rows = get_timez_rows();
    const Aggre& mx = rows.aggrs[0];
    char st[8] = {};
    ZVVar out{};
    ZVVar a = tz("10:00+00:00"), b = tz("09:00-02:00"), n = null_cell();
    // The values compare by UTC: 09:00-02:00 is 11:00 and beats 10:00, although its local reading
    // is earlier. The NULL between them is skipped.
    for (ZVVar* v : {&a, &n, &b}) mx.step(st, v);
    mx.result_fn(st, &out);
    EXPECT_EQ(tz_text(out), "09:00:00-02:00");
    EXPECT_EQ(mx.state_size, 7);
    std::mt19937 rng(109);
    for (int i = 0; i < 20000; ++i) {
        // The cast to int comes before the subtraction because the generator's result is unsigned
        // and would wrap. The zones run from -1440 to 1440 minutes, a full day each way.
        int16_t zone = static_cast<int16_t>(static_cast<int>(rng() % 2881) - 1440);
        ZVVar v{};
        set_timez(&v, static_cast<int32_t>(rng() % MS_PER_DAY), zone);
        ZVVar text = call(timez2char1, {v}), back{};
        str_to_timez(&text, 3, &back);
        ASSERT_EQ(timez_of(&back).ms, timez_of(&v).ms) << shown(text);
        // The zone needs its own check, since equal UTC times do not prove that it survived.
        ASSERT_EQ(timez_of(&back).zone, zone) << shown(text);
    }
}

}  // namespace
