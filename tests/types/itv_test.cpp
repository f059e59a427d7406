// The interval kinds: the reader and layouts (random round trips over every
// kind), wire forms, arithmetic across kinds, overflow at each bound,
// extraction, aggregates and the conversions into the kinds.
#include <limits>
#include <random>

#include "dt_util.h"
#include "types/interval/itv_conv.h"
#include "types/interval/itv_ops.h"
#include "types/interval/itv_type.h"

using namespace zv::types;

namespace {

using ItvTest = DtTest;

// The kinds with a seconds field count in microseconds, so these are the units the expected values
// are built from. They are 64-bit because a day is 86400000000 of them, far past 32 bits.
constexpr int64_t US = 1000000, MIN_US = 60 * US, HOUR_US = 60 * MIN_US, DAY_US = 24 * HOUR_US;
// What raised_row gives when nothing was raised. The rows expected here (5, 73, 380, 609) are
// positive, so they can't be mixed up with it.
constexpr int NO_ERROR = -1;

bool is_null(const ZVVar& c) { return var_is_null(&c); }

// The length tl2str returns bounds the string, so the helper doesn't depend on a terminator in the
// buffer.
std::string layout(int id, int64_t count) {
    char b[ITV_TEXT_SIZE];
    return std::string(b, tl2str(itv_kind(id), count, b));
}

// The count read, or the row raised as a negative number.
int64_t read_or_row(int id, const char* text, int32_t mod = -1) {
    // Folding both outcomes into one number keeps the case tables short, but a count of -380 looks
    // the same as error row 380. Avoid expected counts that equal a negated row.
    int64_t v = 0;
    const int row = raised_row([&] { v = str2tl(itv_kind(id), text, mod); });
    return row == NO_ERROR ? v : -row;
}

// Two rows separate the failures. Row 609 answers text that breaks the grammar or a later field
// beyond its range, such as month 12 in "1-12" or hour 24 in "2 24". Row 380 answers a leading
// field with too many digits or a count that doesn't fit. A bare sign or blank text reads as zero,
// and a missing trailing field counts as zero, so "1-" is 12 months. A good text folds into one
// count: "2 05" is 2 * 24 + 5 = 53 hours.
TEST_F(ItvTest, ReaderTakesEachKindsGrammar) {
    const struct {
        int id;
        const char* text;
        // Built by itv_mod from the leading digits allowed and the fraction digits kept; -1 passes
        // no modifier. Three leading digits refuse "1234", and two fraction digits cut .129 to
        // 120000 microseconds. Extra fraction digits are dropped, not rounded: .999 with none kept
        // reads as 0.
        int32_t mod;
        int64_t want;  // a count, or minus the error row
    } cases[] = {
        {18, "", -1, 0}, {18, "   ", -1, 0}, {18, "-", -1, 0}, {24, "+", -1, 0}, {16, "", -1, 0},
        {18, "  - 5  ", -1, -5},
        {18, "1234", itv_mod(3, 0), -380}, {18, "12 34", -1, -380}, {18, "12x", -1, -609},
        {16, "1-11", -1, 23}, {16, "1-12", -1, -609}, {16, "-1-6", -1, -18}, {16, "5", -1, 60}, {16, "1-", -1, 12},
        {19, "2 05", -1, 53}, {19, "2:05", -1, 53}, {19, "2  05", -1, -609}, {19, "2 24", -1, -609},
        {19, "12345678", -1, -380}, {19, "1 100", -1, -609},
        {21, "1    10:30", -1, 2070}, {21, "1 10:60", -1, -609},
        {24, "1 02:03:04.5", -1, DAY_US + 2 * HOUR_US + 3 * MIN_US + 4 * US + 500000},
        {24, "0 00:00:00.129", itv_mod(0, 2), 120000}, {24, "0 00:00:00.999", itv_mod(0, 0), 0},
        {24, "0 00:00.5", -1, -609},
        {22, "5 30", -1, -380}, {22, "5:30", -1, 330}, {22, "5:300", -1, -380},
        {25, "1:02:03.25", -1, HOUR_US + 2 * MIN_US + 3 * US + 250000},
        {27, "12.5", -1, 12 * US + 500000}, {26, "12.5", -1, -609}, {26, "2:05.25", -1, 2 * MIN_US + 5 * US + 250000},
        {27, "1.05", -1, US + 50000}, {27, "\t1", -1, -609},
        // A count past the kind's width is out of range, never wrapped.
        {16, "999999999-11", itv_mod(9, 0), -380}, {19, "999999999 23", itv_mod(9, 0), -380},
        {15, "999999999", -1, 999999999}, {24, "999999999 00:00:00", itv_mod(9, 6), -380},
    };
    for (const auto& c : cases) EXPECT_EQ(read_or_row(c.id, c.text, c.mod), c.want) << c.id << " '" << c.text << "'";
}

// The leading field is written without padding and the later ones with two digits, so 27 hours is
// "1 03". Trailing zeros of a fraction go, and its point goes with them when nothing is left: 10
// seconds is "10", not "10.000000". The sign is written once at the front and must survive a zero
// leading field, as in "-0-01" for minus one month. The smallest 64-bit count is included because
// its magnitude has no positive int64_t, so plain negation can't produce its digits.
TEST_F(ItvTest, LayoutsArePaddedTrimmedAndUnquoted) {
    const struct {
        int id;
        int64_t count;
        const char* text;
    } cases[] = {
        {15, -5, "-5"}, {16, 18, "1-06"}, {16, -18, "-1-06"}, {16, 0, "0-00"}, {16, -1, "-0-01"},
        {19, 27, "1 03"}, {19, -27, "-1 03"}, {21, 1505, "1 01:05"}, {22, 125, "2:05"},
        {24, DAY_US + 2 * HOUR_US + 3 * MIN_US + 4500000, "1 02:03:04.5"}, {24, DAY_US + 10 * US, "1 00:00:10"},
        {24, DAY_US, "1 00:00:00"}, {25, HOUR_US + 2 * MIN_US + 3500000, "1:02:03.5"}, {25, 5, "0:00:00.000005"},
        {26, 2 * MIN_US + 5250000, "2:05.25"}, {27, 4500000, "4.5"}, {27, 10 * US, "10"}, {27, -1, "-0.000001"},
        {27, std::numeric_limits<int64_t>::min(), "-9223372036854.775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(layout(c.id, c.count), c.text) << c.id << " " << c.count;
}

// Every layout reads back as the same count, over random counts of every
// kind whose leading field has at most nine digits.
TEST_F(ItvTest, RandomLayoutsReadBack) {
    // The fixed seed gives the same counts on each run, so a failure can be repeated.
    std::mt19937_64 rng(41);
    for (int id = 15; id <= 27; ++id) {
        const ItvKind& k = itv_kind(id);
        // Wide kinds hold a 64-bit count and the others a 32-bit one, and the largest count tried
        // must fit that width.
        const int64_t width_max = itv_wide(k) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int32_t>::max();
        const int64_t lead_size = itv_field_size(k, k.first);
        const int64_t lead_max = 999999999;
        // Dividing the width first avoids overflowing the product. For kind 24 a day is
        // 86400000000 units, so only 106751991 days fit and the width is the limit. For kind 27
        // nine digits of seconds fit, and the limit becomes 999999999 * 1000000 + 999999, which is
        // the last microsecond before a tenth digit.
        const int64_t max = lead_max > width_max / lead_size ? width_max : lead_max * lead_size + (lead_size - 1);
        for (int i = 0; i < 3000; ++i) {
            // Small, medium and extreme magnitudes alike.
            const int64_t bound = i % 3 == 0 ? 100 : i % 3 == 1 ? std::min<int64_t>(max, 100000000) : max;
            // The addition is unsigned because bound can be the largest int64_t, where a signed
            // plus one would overflow. The result lies between 0 and bound, so negating it below
            // can't overflow either.
            int64_t v = static_cast<int64_t>(rng() % (static_cast<uint64_t>(bound) + 1));
            if (rng() & 1) v = -v;
            const std::string text = layout(id, v);
            // Nine leading and six fraction digits let the whole layout through. With fewer, the
            // reader would refuse long leading fields or cut microseconds, and the counts would
            // differ for reasons unrelated to the layout.
            EXPECT_EQ(read_or_row(id, text.c_str(), itv_mod(9, 6)), v) << k.name << " '" << text << "'";
        }
    }
}

// Both forms put a four-byte length before the value. The binary form sends the count itself with
// its high byte first: 8 bytes for kind 24, 4 for kind 16, where -18 is FF FF FF EE. NULL is a
// zero length with no bytes after it in either form.
TEST_F(ItvTest, WireForms) {
    ZVVar ds = cell_of<int64_t>(DAY_US + 2 * HOUR_US + 3 * MIN_US + 4500000), y2m = cell_of<int32_t>(-18),
          n = null_cell();
    CaptureDbc b;
    // The three calls append to one buffer, so the expected bytes depend on their order.
    tl_output<24>(&ds, &b);
    tl_output<16>(&y2m, &b);
    tl_output<24>(&n, &b);
    EXPECT_EQ(hex_of(b.out), "00 00 00 08 00 00 00 15 D5 FD E7 20 00 00 00 04 FF FF FF EE 00 00 00 00");
    CaptureDbc s;
    // This flag on the connection switches the same output routines from the count to its layout
    // text.
    s.text_results = true;
    tl_output<24>(&ds, &s);
    tl_output<16>(&y2m, &s);
    tl_output<16>(&n, &s);
    EXPECT_EQ(s.out, len_word(12) + "1 02:03:04.5" + len_word(5) + "-1-06" + len_word(0));
}

// The value of a call as a count, minus the row raised, or "NULL".
template <class T>
std::string outcome(OpFn fn, std::vector<ZVVar> args) {
    ZVVar r{};
    const int row = raised_row([&] { fn(args.data(), &r); });
    // The mark keeps a raised row apart from a count, so "!5" is division by zero while "5" would
    // be a result. It is tested before the cell is looked at, since a call that raised leaves no
    // result to read.
    if (row != NO_ERROR) return "!" + std::to_string(row);
    if (var_is_null(&r)) return "NULL";
    // T must match the width of the result, not of the operands: dividing two 64-bit intervals
    // gives a 32-bit number.
    return std::to_string(var_get<T>(&r));
}

// Fractions are cut toward zero in multiplication as well as division: 7 * 0.5 is 3.5 and gives 3,
// -7 / 2 gives -3, and 18 months * 0.1 is 1.8 and gives 1.
TEST_F(ItvTest, ArithmeticAcrossKinds) {
    // These sit exactly at the edge. I32MAX plus 0 passes and plus 1 raises, and I32MAX / 2 + 1
    // doubled is 2147483648, one too many. The smallest value divided by -1 has no positive
    // counterpart in its width, so it must raise before the machine division, which is undefined
    // for that pair.
    const int32_t I32MIN = std::numeric_limits<int32_t>::min(), I32MAX = std::numeric_limits<int32_t>::max();
    const int64_t I64MIN = std::numeric_limits<int64_t>::min(), I64MAX = std::numeric_limits<int64_t>::max();
    using V = std::vector<ZVVar>;
    // The calls run while the table is being built. Because outcome turns a raise into text, one
    // failing call doesn't stop the rest, and the loop below only compares strings.
    const struct {
        std::string got, want;
    } cases[] = {
        {outcome<int32_t>(tl_div_int<18>, V{cell_of<int32_t>(7), cell_of<int32_t>(2)}), "3"},
        {outcome<int32_t>(tl_div_int<18>, V{cell_of<int32_t>(-7), cell_of<int32_t>(2)}), "-3"},
        {outcome<int32_t>(tl_mul_double<18>, V{cell_of<int32_t>(7), cell_of(0.5)}), "3"},
        {outcome<int32_t>(tl_mul_double<16>, V{cell_of<int32_t>(18), cell_of(1.5)}), "27"},
        {outcome<int32_t>(tl_mul_double<16>, V{cell_of<int32_t>(18), cell_of(0.1)}), "1"},
        {outcome<int32_t>(tl_div_tl<23>, V{cell_of<int32_t>(10), cell_of<int32_t>(3)}), "3"},
        {outcome<int32_t>(tl_div_tl<27>, V{cell_of<int64_t>(1500000), cell_of<int64_t>(500000)}), "3"},
        {outcome<int64_t>(tl_add<24>, V{cell_of<int64_t>(DAY_US), cell_of<int64_t>(-HOUR_US)}), std::to_string(23 * HOUR_US)},
        {outcome<int32_t>(tl_sub<21>, V{cell_of<int32_t>(5), cell_of<int32_t>(7)}), "-2"},
        {outcome<int64_t>(tl_mul_int<25>, V{cell_of<int64_t>(-HOUR_US), cell_of<int32_t>(3)}), std::to_string(-3 * HOUR_US)},
        {outcome<int64_t>(tl_div_double<26>, V{cell_of<int64_t>(MIN_US), cell_of(4.0)}), std::to_string(15 * US)},
        {outcome<int32_t>(tl_add<15>, V{null_cell(), cell_of<int32_t>(1)}), "NULL"},
        {outcome<int32_t>(tl_div_int<18>, V{cell_of<int32_t>(1), null_cell()}), "NULL"},
        // Division by zero of every kind of divisor raises, never NULL.
        {outcome<int32_t>(tl_div_int<18>, V{cell_of<int32_t>(1), cell_of<int32_t>(0)}), "!5"},
        {outcome<int32_t>(tl_div_double<18>, V{cell_of<int32_t>(1), cell_of(0.0)}), "!5"},
        {outcome<int32_t>(tl_div_double<18>, V{cell_of<int32_t>(1), cell_of(-0.0)}), "!5"},
        {outcome<int32_t>(tl_div_tl<18>, V{cell_of<int32_t>(1), cell_of<int32_t>(0)}), "!5"},
        {outcome<int64_t>(tl_div_tl<24>, V{cell_of<int64_t>(1), cell_of<int64_t>(0)}), "!5"},
        // Overflow at each bound raises.
        {outcome<int32_t>(tl_add<15>, V{cell_of<int32_t>(I32MAX), cell_of<int32_t>(1)}), "!380"},
        {outcome<int32_t>(tl_sub<15>, V{cell_of<int32_t>(I32MIN), cell_of<int32_t>(1)}), "!380"},
        {outcome<int32_t>(tl_add<15>, V{cell_of<int32_t>(I32MAX), cell_of<int32_t>(0)}), std::to_string(I32MAX)},
        {outcome<int64_t>(tl_add<24>, V{cell_of<int64_t>(I64MAX), cell_of<int64_t>(1)}), "!380"},
        {outcome<int64_t>(tl_sub<27>, V{cell_of<int64_t>(I64MIN), cell_of<int64_t>(1)}), "!380"},
        {outcome<int32_t>(tl_mul_int<20>, V{cell_of<int32_t>(I32MAX / 2 + 1), cell_of<int32_t>(2)}), "!380"},
        {outcome<int64_t>(tl_mul_int<24>, V{cell_of<int64_t>(I64MAX / 3 + 1), cell_of<int32_t>(3)}), "!380"},
        {outcome<int32_t>(tl_mul_double<18>, V{cell_of<int32_t>(I32MAX), cell_of(1.0000001)}), "!380"},
        {outcome<int32_t>(tl_mul_double<18>, V{cell_of<int32_t>(1), cell_of(std::nan(""))}), "!380"},
        {outcome<int64_t>(tl_div_double<24>, V{cell_of<int64_t>(I64MAX), cell_of(0.5)}), "!380"},
        {outcome<int32_t>(tl_div_int<18>, V{cell_of<int32_t>(I32MIN), cell_of<int32_t>(-1)}), "!380"},
        {outcome<int64_t>(tl_div_int<24>, V{cell_of<int64_t>(I64MIN), cell_of<int32_t>(-1)}), "!380"},
        {outcome<int32_t>(tl_div_tl<18>, V{cell_of<int32_t>(I32MIN), cell_of<int32_t>(-1)}), "!380"},
        {outcome<int32_t>(tl_div_tl<27>, V{cell_of<int64_t>(I64MAX), cell_of<int64_t>(1)}), "!380"},
    };
    // The printed index is the position in the table, which is what identifies a failed case.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

// A NULL operand gives the third truth value instead of false, even for equality. The pairs with
// -1 and 0 check that counts are compared as signed numbers; taken as unsigned, -1 would be the
// largest value.
TEST_F(ItvTest, ComparisonsGiveUnknownForNull) {
    using V = std::vector<ZVVar>;
    EXPECT_EQ(truth_of(call(tl_cmp<18, numops::CMP_EQ>, V{null_cell(), cell_of<int32_t>(1)})), "U");
    EXPECT_EQ(truth_of(call(tl_cmp<24, numops::CMP_LT>, V{cell_of<int64_t>(-1), cell_of<int64_t>(0)})), "T");
    EXPECT_EQ(truth_of(call(tl_cmp<24, numops::CMP_GE>, V{cell_of<int64_t>(-1), cell_of<int64_t>(0)})), "F");
}

// Each field keeps the sign of the interval, so the parts add up to the count again. Only the
// leading field is unbounded; later ones are remainders. An hour taken from the largest 64-bit
// count would be 2562047788, above the 32-bit limit of 2147483647, hence the raise in the last
// check.
TEST_F(ItvTest, ExtractionTruncatesTowardZero) {
    using V = std::vector<ZVVar>;
    const ZVVar d2m = cell_of<int32_t>(-(25 * 60 + 5));  // '-1 01:05'
    // -1505 minutes / 1440 is -1 with -65 left, and -65 / 60 is -1 with -5 left. Rounding down
    // instead would give -2 days and a positive hour and minute.
    EXPECT_EQ(i32_of(call(tl_extract<21, F_DAY>, V{d2m})), -1);
    EXPECT_EQ(i32_of(call(tl_extract<21, F_HOUR>, V{d2m})), -1);
    EXPECT_EQ(i32_of(call(tl_extract<21, F_MINUTE>, V{d2m})), -5);
    // Seconds come back as a double because they carry the fraction; the other fields are 32-bit
    // integers.
    EXPECT_EQ(f64_of(call(tl_extract<24, F_SECOND>, V{cell_of<int64_t>(DAY_US + 2 * HOUR_US + 3 * MIN_US + 4500000)})), 4.5);
    // In this kind seconds lead, so 75.25 isn't reduced to a minute and a remainder.
    EXPECT_EQ(f64_of(call(tl_extract<27, F_SECOND>, V{cell_of<int64_t>(75250000)})), 75.25);
    // -18 months is -1 year and -6 months, so the month also carries the sign.
    EXPECT_EQ(i32_of(call(tl_extract<16, F_MONTH>, V{cell_of<int32_t>(-18)})), -6);
    EXPECT_TRUE(is_null(call(tl_extract<16, F_YEAR>, V{null_cell()})));
    // An hour count past 32 bits is out of range, not cut.
    EXPECT_EQ(call_row(tl_extract<25, F_HOUR>, V{cell_of<int64_t>(std::numeric_limits<int64_t>::max())}), 380);
}

// Runs an aggregate row of a kind over the cells, as two partial states
// merged: the result cell.
ZVVar aggregate(int id, const char* name, std::vector<ZVVar> in) {
    const TypeRows rows = get_interval_rows();
    // The same aggregate name is registered once per kind, so a row is found by name and argument
    // type together.
    const Aggre* a = nullptr;
    for (int i = 0; i < rows.aggr_count; ++i)
        if (!std::strcmp(rows.aggrs[i].name, name) && !std::strcmp(rows.aggrs[i].arg, itv_kind(id).name)) a = &rows.aggrs[i];
    EXPECT_NE(a, nullptr);
    // The states are raw bytes that each aggregate lays out itself, so the buffers are aligned for
    // 64-bit members and have the common maximum size.
    alignas(8) char s1[AGG_STATE_SIZE] = {}, s2[AGG_STATE_SIZE] = {};
    a->init(s1);
    a->init(s2);
    // Cells at even positions go to the first state and those at odd positions to the second. A
    // test can therefore choose, by the order of its input, whether two values meet in a step or
    // only in the merge.
    for (size_t i = 0; i < in.size(); ++i) a->step(i % 2 ? s2 : s1, &in[i]);
    // The second state is folded into the first, which alone is finished and read afterwards. The
    // merge must precede final, or the odd cells would be missing from the result.
    a->merge(s1, s2);
    a->final(s1);
    ZVVar r{};
    a->result_fn(s1, &r);
    return r;
}

// Averages are cut toward zero, so 1 and 2 give 1, and -1 and -2 give -1. With no value that isn't
// NULL, the result is NULL and not zero.
TEST_F(ItvTest, Aggregates) {
    EXPECT_EQ(i32_of(aggregate(18, "AVG", {cell_of<int32_t>(1), cell_of<int32_t>(2)})), 1);
    EXPECT_EQ(i32_of(aggregate(18, "AVG", {cell_of<int32_t>(-1), null_cell(), cell_of<int32_t>(-2)})), -1);
    EXPECT_TRUE(is_null(aggregate(18, "AVG", {null_cell(), null_cell()})));
    EXPECT_TRUE(is_null(aggregate(24, "SUM", {})));
    EXPECT_TRUE(is_null(aggregate(24, "MIN", {})));
    EXPECT_EQ(i64_of(aggregate(24, "SUM", {cell_of<int64_t>(DAY_US), null_cell(), cell_of<int64_t>(-HOUR_US)})), 23 * HOUR_US);
    EXPECT_EQ(i64_of(aggregate(26, "MAX", {cell_of<int64_t>(-5), cell_of<int64_t>(7), cell_of<int64_t>(3)})), 7);
    EXPECT_EQ(i32_of(aggregate(15, "MIN", {cell_of<int32_t>(-5), cell_of<int32_t>(7), cell_of<int32_t>(-9)})), -9);
    EXPECT_EQ(i64_of(aggregate(26, "AVG", {cell_of<int64_t>(3), cell_of<int64_t>(4)})), 3);
    // Sums overflow at either bound of the width, in a step or a merge.
    EXPECT_EQ(raised_row([] { aggregate(15, "SUM", {cell_of<int32_t>(std::numeric_limits<int32_t>::max()), cell_of<int32_t>(1)}); }), 380);
    // The smallest value and the second -1 are at positions 0 and 2, so they share a state and
    // overflow in a step. The checks around this one give two cells, which meet only in the merge.
    EXPECT_EQ(raised_row([] { aggregate(15, "SUM", {cell_of<int32_t>(std::numeric_limits<int32_t>::min()), cell_of<int32_t>(-1), cell_of<int32_t>(-1)}); }), 380);
    // The average itself would fit; it is the running sum that overflows.
    EXPECT_EQ(raised_row([] { aggregate(24, "AVG", {cell_of<int64_t>(std::numeric_limits<int64_t>::max()), cell_of<int64_t>(1)}); }), 380);
    // State sizes as registered.
    const TypeRows rows = get_interval_rows();
    // Four aggregates for each of 13 kinds. This is an ASSERT because the lines below index into
    // the table, and the rows of a kind lie together: kind 24 is the tenth, so its group begins at
    // 9 * 4.
    ASSERT_EQ(rows.aggr_count, 52);
    EXPECT_EQ(rows.aggrs[0].state_size, 5);   // MAX of YEAR
    EXPECT_EQ(rows.aggrs[2].state_size, 5);   // SUM of YEAR
    EXPECT_EQ(rows.aggrs[9 * 4 + 2].state_size, 16);  // SUM of DAY TO SECOND
    EXPECT_EQ(rows.op_count, 169);
}

// Converts through the matrix: the result count, or "!row", or "NULL".
std::string converted(ZVVar src, TypeID from, int to, int32_t mod) {
    ZVVar dst{};
    int done = 0;
    const int row = raised_row([&] { done = convert_data(&src, from, &dst, TypeID(to), mod); });
    if (row != NO_ERROR) return "!" + std::to_string(row);
    // A zero return means the matrix has no such conversion, which isn't an error raised. It must
    // be told apart before dst is read, since nothing was converted into it.
    if (!done) return "none";
    if (var_is_null(&dst)) return "NULL";
    // The count is read at the width of the target kind, so one helper serves both 32-bit and
    // 64-bit targets.
    return std::to_string(tl_count(itv_kind(to), &dst));
}

// The -1 leaves the number without a precision or scale limit, so "2.0000005" keeps its seventh
// digit for the rounding cases.
ZVVar numeric_cell(const char* text) {
    Decimal d;
    EXPECT_EQ(str2numeric(text, static_cast<int32_t>(std::strlen(text)), &d, -1), DEC_OK);
    ZVVar c{};
    // The cell's length covers only the bytes the number uses, not the whole Decimal.
    SetStrVar(&c, &d, static_cast<uint32_t>(numeric_len(&d)));
    return c;
}

// Precision is checked against the target's leading field after scaling: 5 days are 120 hours, too
// long for two digits, yet as days and hours the leading field is still 5 and one digit is enough.
// Going to a coarser unit cuts toward zero, so -18 months are -1 year.
TEST_F(ItvTest, Conversions) {
    // Cutting the fraction of a day-time value to three digits drops an exact half: 4123500
    // becomes 4123000, while 4123501 becomes 4124000. A decimal number of seconds sends its half
    // upward instead: 2.0000005 gives 2000001 and -2.0000005 gives -2000000.
    const TypeID Y2M = TypeID(16), Y = TypeID(15), D = TypeID(18), D2S = TypeID(24), S = TypeID(27);
    // The BigInt 4294967297 is 2 to the 32nd plus 1. Narrowed before the check it would pass as 1
    // day, so the raise shows that the range is tested at full width. Likewise 200000000 years are
    // 2400000000 months, beyond 32 bits.
    const struct {
        std::string got, want;
    } cases[] = {
        {converted(cell_of<int32_t>(18), Y2M, 15, -1), "1"},
        {converted(cell_of<int32_t>(-18), Y2M, 15, -1), "-1"},
        {converted(cell_of<int32_t>(2), Y, 16, -1), "24"},
        {converted(cell_of<int32_t>(2), Y, 17, -1), "24"},
        {converted(cell_of<int32_t>(5), D, 20, itv_mod(2, 0)), "!380"},
        {converted(cell_of<int32_t>(5), D, 19, itv_mod(1, 0)), "120"},
        {converted(cell_of<int32_t>(1000000), D, 21, itv_mod(0, 0)), "!380"},
        {converted(cell_of<int32_t>(1000000), D, 21, -1), std::to_string(1000000 * 1440)},
        {converted(cell_of<int64_t>(DAY_US + 2 * HOUR_US + 3 * MIN_US + 4123456), D2S, 24, itv_mod(0, 2)),
         std::to_string(DAY_US + 2 * HOUR_US + 3 * MIN_US + 4120000)},
        {converted(cell_of<int64_t>(4123456), D2S, 27, itv_mod(0, 3)), "4123000"},
        {converted(cell_of<int64_t>(4123500), D2S, 27, itv_mod(0, 3)), "4123000"},
        {converted(cell_of<int64_t>(4123501), D2S, 27, itv_mod(0, 3)), "4124000"},
        {converted(cell_of<int64_t>(-123999), S, 27, itv_mod(0, 2)), "-120000"},
        // The whole seconds of a SECOND target against its leading precision.
        {converted(cell_of<int64_t>(999 * US + 1), S, 27, itv_mod(3, 6)), std::to_string(999 * US + 1)},
        {converted(cell_of<int64_t>(1000 * US), D2S, 27, itv_mod(3, 6)), "!380"},
        {converted(cell_of<int32_t>(1000), TypeID::Integer, 27, itv_mod(3, 0)), "!380"},
        {converted(cell_of<int32_t>(3), TypeID::Integer, 24, -1), std::to_string(3 * DAY_US)},
        {converted(cell_of<int32_t>(3), TypeID::Integer, 27, -1), std::to_string(3 * US)},
        {converted(numeric_cell("1.5"), TypeID::Numeric, 24, -1), std::to_string(DAY_US + 12 * HOUR_US)},
        {converted(cell_of(0.5), TypeID::Double, 24, -1), std::to_string(12 * HOUR_US)},
        {converted(numeric_cell("2.0000005"), TypeID::Numeric, 27, -1), "2000001"},
        {converted(numeric_cell("-2.0000005"), TypeID::Numeric, 27, -1), "-2000000"},
        {converted(numeric_cell("3000000000"), TypeID::Numeric, 18, -1), "!73"},
        {converted(cell_of<int64_t>(4294967297), TypeID::BigInt, 18, itv_mod(0, 0)), "!380"},
        {converted(cell_of<int64_t>(4294967297), TypeID::BigInt, 18, -1), "!380"},
        {converted(text_cell("-0 01"), TypeID::Char, 19, -1), "-1"},
        {converted(text_cell("-0-1"), TypeID::Char, 16, -1), "-1"},
        {converted(cell_of<int32_t>(2), TypeID(22), 26, -1), std::to_string(2 * MIN_US)},
        {converted(null_cell(), TypeID(22), 26, -1), "NULL"},
        // Scaling past the width raises instead of wrapping.
        {converted(cell_of<int32_t>(std::numeric_limits<int32_t>::max()), D, 23, -1), "!380"},
        {converted(cell_of<int32_t>(200000000), Y, 16, -1), "!380"},
        {converted(cell_of(1e300), TypeID::Double, 27, -1), "!380"},
        {converted(cell_of(std::nan("")), TypeID::Double, 24, -1), "!380"},
        // The families never meet, and nothing converts to a coarser day-time unit.
        {converted(cell_of<int32_t>(1), Y, 18, -1), "none"},
        {converted(cell_of<int32_t>(1), TypeID(19), 18, -1), "none"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

// Hours and minutes of zero are still written between the day and the seconds, and NULL stays NULL
// instead of becoming empty text.
TEST_F(ItvTest, ToCharGivesTheLayout) {
    using V = std::vector<ZVVar>;
    EXPECT_EQ(shown(call(tl_to_char<24>, V{cell_of<int64_t>(DAY_US + 4500000)})), "1 00:00:04.5");
    EXPECT_EQ(shown(call(tl_to_char<16>, V{null_cell()})), "<NULL>");
}

}  // namespace

namespace {

TEST_F(ItvTest, DescriptorsOrderCountsAndSendTheirKind) {
    for (int id = 15; id <= 27; ++id) {
        const TType* t = make_type_tl(id);
        EXPECT_STREQ(t->name, itv_kind(id).name);
        EXPECT_EQ(type_num(t->type_id), id);
        // Kinds from 24 on count microseconds in 8 bytes; the ones below use 4. The pointers and
        // cells below must follow the same split, or cmp and out would read the wrong number of
        // bytes.
        EXPECT_EQ(t->fix_len, id >= 24 ? 8 : 4);
        const int64_t a = -3, b = 2;
        const int32_t a4 = -3, b4 = 2;
        // The cast gives both branches a common type, as pointers to int64_t and int32_t have
        // none.
        const void* x = id >= 24 ? static_cast<const void*>(&a) : &a4;
        const void* y = id >= 24 ? static_cast<const void*>(&b) : &b4;
        // A negative and a positive count are used because comparing raw bytes or unsigned values
        // would put -3 above 2.
        EXPECT_LT(t->cmp(x, t->fix_len, y, t->fix_len), 0) << id;
        EXPECT_GT(t->cmp(y, t->fix_len, x, t->fix_len), 0) << id;
        ZVVar v = id >= 24 ? cell_of<int64_t>(b) : cell_of<int32_t>(b4);
        CaptureDbc s;
        s.text_results = true;
        t->out(&v, &s);
        // The first four bytes are the length word, so the layout begins after them.
        EXPECT_EQ(s.out.substr(4), layout(id, 2)) << id;
    }
}

}  // namespace
