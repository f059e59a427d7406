// The decimal kit's conversions: text in and out, integers, floating point.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "dec_util.h"
#include "types/numeric.h"
#include "types/type_var.h"

using namespace zv::types;

namespace {

TEST(DecimalText, Output) {
    // The magnitude is 1 itself; the row that uses it at scale 38 stands for 10^-38.
    u128 one_e38 = 1;
    struct Case { u128 m; int scale; bool neg; const char* text; } cs[] = {
        {5, 2, false, "0.05"}, {150, 2, false, "1.5"}, {5, 1, true, "-0.5"}, {100, 0, false, "100"},
        {100, 1, false, "10"}, {0, 3, false, "0"}, {123456789, 4, false, "12345.6789"},
        {one_e38, 38, false, "0.00000000000000000000000000000000000001"},
        {~static_cast<u128>(0), 0, true, "-340282366920938463463374607431768211455"},
        {~static_cast<u128>(0), 63, false, "0.000000000000000000000000340282366920938463463374607431768211455"},
        {static_cast<u128>(10000000000000000000ull) * 10, 20, false, "1"},
    };
    for (const Case& c : cs) {
        Decimal d = make_dec(c.m, c.scale, c.neg);
        char buf[NUMERIC_STR_SIZE];
        int n = numeric2str(&d, DEC_SIZE, buf);
        EXPECT_STREQ(buf, c.text);
        // The returned length leaves out the terminating NUL.
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
    }
    // Short stored forms read the same.
    Decimal d = make_dec(300, 1, false);
    char buf[NUMERIC_STR_SIZE];
    numeric2str(&d, numeric_len(&d), buf);
    EXPECT_STREQ(buf, "30");
    // 300 is 0x12C, so it needs two magnitude bytes, and the head byte with sign and scale makes
    // three.
    EXPECT_EQ(numeric_len(&d), 3);
}

// A mod of -1 imposes no precision or scale; otherwise it comes from make_num_mod(precision,
// scale). The scale has its own column because the text hides it: 12.50 is stored at scale 2 but
// prints as 12.5.
struct InCase {
    const char* text;
    int32_t mod;
    int status;
    const char* out;  // decimal text of the result
    int scale;        // -1 not checked
};

// The limit without a modifier is 38 digits, not 128 bits: 1e38 would fit the magnitude but is
// refused. Digits past the 38th place are cut, so 1.5e-38 becomes 1e-38, yet 1e-39 is an overflow
// rather than zero. With a modifier the scale is cut first and the integer digits are tested
// after: 999.999 under (5, 2) passes as 999.99.
TEST(DecimalText, Input) {
    const InCase cs[] = {
        {"12.50", -1, DEC_OK, "12.5", 2},
        {" +-007.5 ", -1, DEC_OK, "-7.5", 1},
        {"1.5e3", -1, DEC_OK, "1500", 0},
        {"15e-1", -1, DEC_OK, "1.5", 1},
        {"1.5E+3", -1, DEC_OK, "1500", 0},
        {"\t 12.50 \t", -1, DEC_OK, "12.5", 2},
        {"-0", -1, DEC_OK, "0", 0},
        {"1e", -1, DEC_OK, "1", 0},
        {"1e37", -1, DEC_OK, "10000000000000000000000000000000000000", 0},
        {"1e38", -1, DEC_OVERFLOW, "", -1},
        {"1e-39", -1, DEC_OVERFLOW, "", -1},
        {"1.2.3", -1, DEC_BAD_TEXT, "", -1},
        {"1,5", -1, DEC_BAD_TEXT, "", -1},
        {"abc", -1, DEC_BAD_TEXT, "", -1},
        {"-+5", -1, DEC_BAD_TEXT, "", -1},
        {"1e5x", -1, DEC_BAD_TEXT, "", -1},
        // At least one digit.
        {"-", -1, DEC_BAD_TEXT, "", -1},
        {".", -1, DEC_BAD_TEXT, "", -1},
        {"e", -1, DEC_BAD_TEXT, "", -1},
        {"   ", -1, DEC_BAD_TEXT, "", -1},
        {"", -1, DEC_BAD_TEXT, "", -1},
        {"0.", -1, DEC_OK, "0", 0},
        // 38 integer digits and a fraction digit.
        {"12345678901234567890123456789012345678.5", -1, DEC_OVERFLOW, "", -1},
        {"123456789012345678901234567890123456789", -1, DEC_OVERFLOW, "", -1},
        // 30 integer digits and 10 fraction digits keep 8 of them.
        {"123456789012345678901234567890.1234567899", -1, DEC_OK, "123456789012345678901234567890.12345678", 8},
        {"0.00000000000000000000000000000000000001", -1, DEC_OK, "0.00000000000000000000000000000000000001", 38},
        {"1.5e-38", -1, DEC_OK, "0.00000000000000000000000000000000000001", 38},
        // Modifiers: scale adjusted by truncation, precision tested.
        {"12.345", make_num_mod(5, 2), DEC_OK, "12.34", 2},
        {"999.999", make_num_mod(5, 2), DEC_OK, "999.99", 2},
        {"1234.5", make_num_mod(5, 2), DEC_OVERFLOW, "", -1},
        {"12345e-2", make_num_mod(2, 0), DEC_OVERFLOW, "", -1},
        {"12e5", make_num_mod(6, 0), DEC_OVERFLOW, "", -1},
        {"123456", make_num_mod(3, 0), DEC_OVERFLOW, "", -1},
        {"0.5", make_num_mod(2, 2), DEC_OK, "0.5", 2},
        {"1.5", make_num_mod(2, 2), DEC_OVERFLOW, "", -1},
        {"7", make_num_mod(10, 3), DEC_OK, "7", 3},
    };
    for (const InCase& c : cs) {
        Decimal r;
        int st = str2numeric(c.text, static_cast<int32_t>(std::strlen(c.text)), &r, c.mod);
        // A wrong status ends the test here, because the checks below read r as a finished result.
        ASSERT_EQ(st, c.status) << "'" << c.text << "'";
        if (st != DEC_OK) continue;
        EXPECT_EQ(str_of(r), c.out) << "'" << c.text << "'";
        if (c.scale >= 0) {
            EXPECT_EQ(dec_scale(&r), c.scale) << "'" << c.text << "'";
        }
    }
    // Only len bytes are read.
    Decimal r;
    // A reader that ran on to the NUL would return 12345.
    ASSERT_EQ(str2numeric("12345", 3, &r, -1), DEC_OK);
    EXPECT_EQ(str_of(r), "123");
}

// These readers differ from str2numeric at the edges: empty text is 0, while a trailing blank or
// an exponent without digits is an error. The exponent is applied before the fraction is cut
// toward zero, so 1.5e1 gives 15 and 125e-2 gives 1.
TEST(IntegerText, Readers) {
    // The width is the size of the target integer in bytes. The value column counts only in rows
    // whose status is DEC_OK.
    struct Case { const char* text; int width; int status; int64_t value; } cs[] = {
        {" +42", 4, DEC_OK, 42},
        {"+ + 7", 4, DEC_OK, 7},
        {"1e3", 4, DEC_OK, 1000},
        {"1.9", 4, DEC_OK, 1},
        {"-1.9", 4, DEC_OK, -1},
        {"12.9", 8, DEC_OK, 12},
        {"1.5e1", 8, DEC_OK, 15},
        {"125e-2", 8, DEC_OK, 1},
        {"1.2.3", 8, DEC_BAD_TEXT, 0},
        {"1e3x", 4, DEC_BAD_TEXT, 0},
        {"1e", 4, DEC_BAD_TEXT, 0},
        {"1e -2", 8, DEC_OK, 0},
        {"", 4, DEC_OK, 0},
        {"000", 4, DEC_OK, 0},
        {"abc", 4, DEC_BAD_TEXT, 0},
        {"0x10", 4, DEC_BAD_TEXT, 0},
        {"5 ", 4, DEC_BAD_TEXT, 0},
        {"e5", 4, DEC_BAD_TEXT, 0},
        {"2147483647", 4, DEC_OK, 2147483647},
        {"2147483648", 4, DEC_OVERFLOW, 0},
        {"-2147483648", 4, DEC_OK, INT32_MIN},
        {"-2147483649", 4, DEC_OVERFLOW, 0},
        {"99999999999", 4, DEC_OVERFLOW, 0},
        {"127", 1, DEC_OK, 127},
        {"128", 1, DEC_OVERFLOW, 0},
        {"-128", 1, DEC_OK, -128},
        {"-129", 1, DEC_OVERFLOW, 0},
        {"32767", 2, DEC_OK, 32767},
        {"-32768", 2, DEC_OK, -32768},
        {"-32769", 2, DEC_OVERFLOW, 0},
        {"9223372036854775807", 8, DEC_OK, INT64_MAX},
        {"-9223372036854775808", 8, DEC_OK, INT64_MIN},
        {"9223372036854775808", 8, DEC_OVERFLOW, 0},
        {"-00000000000000000000000000000000000000000000009", 8, DEC_OK, -9},
        {"1234567890123456789012345678901234567890", 8, DEC_OVERFLOW, 0},
        {"1e40", 8, DEC_OVERFLOW, 0},
        {"1e-40", 8, DEC_OK, 0},
        {"1e999999999999", 8, DEC_OVERFLOW, 0},
    };
    for (const Case& c : cs) {
        // Setting st afresh for each row keeps the status of the previous row from passing as this
        // one's.
        int32_t st = 99;
        int32_t len = static_cast<int32_t>(std::strlen(c.text));
        // Results of all four widths widen to int64_t, so one column of expected values serves
        // them all.
        int64_t v = c.width == 8 ? str2i8(c.text, len, &st)
                  : c.width == 4 ? str2i4(c.text, len, &st)
                  : c.width == 2 ? str2i2(c.text, len, &st) : str2i1(c.text, len, &st);
        ASSERT_EQ(st, c.status) << "'" << c.text << "' width " << c.width;
        if (st == DEC_OK) {
            EXPECT_EQ(v, c.value) << "'" << c.text << "'";
        }
    }
}

// The reference is std::to_string: each value is printed, read back and must come out unchanged.
TEST(IntegerText, AgreesWithFromChars) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; ++i) {
        // The random shift spreads the values over all bit lengths; without it nearly all would
        // have 18 or 19 digits.
        int64_t v = static_cast<int64_t>(rng() >> (rng() % 64));
        if (i & 1) v = -v;
        std::string t = std::to_string(v);
        int32_t st = 99;
        EXPECT_EQ(str2i8(t.data(), static_cast<int32_t>(t.size()), &st), v) << t;
        EXPECT_EQ(st, DEC_OK);
        // Keeping only the low 32 bits puts every value in range for str2i4, so no overflow is
        // expected here.
        int32_t w = static_cast<int32_t>(v);
        std::string t4 = std::to_string(w);
        EXPECT_EQ(str2i4(t4.data(), static_cast<int32_t>(t4.size()), &st), w) << t4;
    }
}

// The fraction is cut toward zero before the range test. That is why -2147483648.9 still converts
// to INT32_MIN although it lies below it.
TEST(DecimalNumbers, ToIntegers) {
    int32_t st = 99;
    Decimal d = make_dec(21474836489ull, 1, true);  // -2147483648.9
    EXPECT_EQ(numeric2i4(&d, DEC_SIZE, &st), INT32_MIN);
    EXPECT_EQ(st, DEC_OK);
    d = make_dec(2147483648ull, 0, false);
    numeric2i4(&d, DEC_SIZE, &st);
    EXPECT_EQ(st, DEC_OVERFLOW);
    // Cutting leaves 128, one more than an int8_t holds.
    d = make_dec(12899, 2, false);
    numeric2i1(&d, DEC_SIZE, &st);  // 128.99
    EXPECT_EQ(st, DEC_OVERFLOW);
    d = make_dec(12799, 2, true);
    EXPECT_EQ(numeric2i1(&d, DEC_SIZE, &st), -127);
    EXPECT_EQ(st, DEC_OK);
    // The magnitude 2^63 fits int64_t only with a minus sign, so the same digits pass here and
    // overflow below.
    d = make_dec(static_cast<u128>(1) << 63, 0, true);
    EXPECT_EQ(numeric2i8(&d, DEC_SIZE, &st), INT64_MIN);
    EXPECT_EQ(st, DEC_OK);
    d = make_dec(static_cast<u128>(1) << 63, 0, false);
    numeric2i8(&d, DEC_SIZE, &st);
    EXPECT_EQ(st, DEC_OVERFLOW);
    d = make_dec(32768, 0, true);
    EXPECT_EQ(numeric2i2(&d, DEC_SIZE, &st), -32768);
    EXPECT_EQ(st, DEC_OK);
}

TEST(DecimalNumbers, FromIntegers) {
    Decimal r;
    // The magnitude 2^63 has no positive int64_t counterpart, so this row catches a negation done
    // in the signed type.
    ASSERT_EQ(i82numeric(INT64_MIN, &r, -1), DEC_OK);
    EXPECT_EQ(str_of(r), "-9223372036854775808");
    EXPECT_EQ(dec_scale(&r), 0);
    // Scale 20 would need about 9.2 * 10^38, above the 2^128 limit of about 3.4 * 10^38.
    EXPECT_EQ(i82numeric(INT64_MIN, &r, make_num_mod(38, 20)), DEC_OVERFLOW);
    // The modifier's precision is not enforced on this path: six digits pass under precision 3.
    // Only its scale takes effect.
    ASSERT_EQ(i82numeric(123456, &r, make_num_mod(3, 0)), DEC_OK);
    EXPECT_EQ(str_of(r), "123456");
    ASSERT_EQ(i42numeric(-7, &r, make_num_mod(10, 2)), DEC_OK);
    // The stored magnitude is 700 at scale 2, which the text form shows as -7.
    EXPECT_EQ(dec_scale(&r), 2);
    EXPECT_EQ(str_of(r), "-7");
    ASSERT_EQ(i12numeric(0, &r, make_num_mod(10, 2)), DEC_OK);
    EXPECT_FALSE(dec_negative(&r));
    // Zero takes any scale up to 63, beyond the table of powers of ten;
    // other values stop where the table does.
    for (int scale : {38, 39, 50, 63}) {
        ASSERT_EQ(i82numeric(0, &r, make_num_mod(38, scale)), DEC_OK) << scale;
        EXPECT_EQ(dec_scale(&r), scale);
        EXPECT_EQ(str_of(r), "0");
    }
    EXPECT_EQ(i82numeric(0, &r, make_num_mod(38, 64)), DEC_OVERFLOW);
    EXPECT_EQ(i82numeric(-1, &r, make_num_mod(38, 39)), DEC_OVERFLOW);
}

// Values too large, infinities and NaN all report DEC_OVERFLOW, while values too small become
// zero. With mod -1 the scale depends on the source type: 9 for the double 0.1 and 6 for the
// float.
TEST(DecimalNumbers, FromFloatingPoint) {
    Decimal r;
    EXPECT_EQ(r82numeric(1e39, &r, -1), DEC_OVERFLOW);
    EXPECT_EQ(r82numeric(1e39, &r, 0), DEC_OVERFLOW);
    EXPECT_EQ(r82numeric(std::numeric_limits<double>::infinity(), &r, -1), DEC_OVERFLOW);
    EXPECT_EQ(r82numeric(std::nan(""), &r, -1), DEC_OVERFLOW);
    // This value has 39 digits but stays below 2^128, so it is accepted; the limit here is the
    // width of the magnitude, not 38 digits.
    ASSERT_EQ(r82numeric(3e38, &r, 0), DEC_OK);
    EXPECT_EQ(str_of(r), "300000000000000012135895401846682943488");
    // At a scale that does not fit, fraction digits are given up.
    ASSERT_EQ(r82numeric(3e38, &r, make_num_mod(38, 5)), DEC_OK);
    // Five places would need 3 * 10^43, far beyond 128 bits, so the result falls back to whole
    // numbers instead of failing.
    EXPECT_EQ(dec_scale(&r), 0);
    ASSERT_EQ(r82numeric(1e-300, &r, -1), DEC_OK);
    EXPECT_EQ(str_of(r), "0");
    ASSERT_EQ(r82numeric(-1e-20, &r, -1), DEC_OK);
    EXPECT_EQ(str_of(r), "0");
    // A negative value cut to nothing must lose its sign, or zero would have two stored forms.
    EXPECT_FALSE(dec_negative(&r));
    ASSERT_EQ(r82numeric(0.1, &r, -1), DEC_OK);
    EXPECT_EQ(dec_scale(&r), 9);
    EXPECT_EQ(str_of(r), "0.1");
    ASSERT_EQ(r82numeric(-2.75, &r, make_num_mod(10, 1)), DEC_OK);
    // The extra digit is cut, not rounded: rounding -2.75 to one place would give -2.8.
    EXPECT_EQ(str_of(r), "-2.7");
    ASSERT_EQ(r82numeric(123.0, &r, 0), DEC_OK);
    EXPECT_EQ(str_of(r), "123");
    EXPECT_EQ(r42numeric(std::numeric_limits<float>::infinity(), &r, -1), DEC_OVERFLOW);
    ASSERT_EQ(r42numeric(1e-20f, &r, -1), DEC_OK);
    EXPECT_EQ(str_of(r), "0");
    ASSERT_EQ(r42numeric(0.1f, &r, -1), DEC_OK);
    EXPECT_EQ(dec_scale(&r), 6);
    EXPECT_EQ(str_of(r), "0.1");
    ASSERT_EQ(r42numeric(3.4e38f, &r, -1), DEC_OK);
    // The value is just under 2^128, so there is no room for even one fraction digit.
    EXPECT_EQ(dec_scale(&r), 0);
    ASSERT_EQ(r42numeric(-2.5f, &r, -1), DEC_OK);
    EXPECT_EQ(str_of(r), "-2.5");
    EXPECT_EQ(r42numeric(std::numeric_limits<float>::quiet_NaN(), &r, -1), DEC_OVERFLOW);
}

TEST(DecimalNumbers, ToFloatingPoint) {
    struct Case { u128 m; int scale; bool neg; double want; } cs[] = {
        {1, 1, false, 0.1}, {5, 3, false, 0.005}, {123456789, 4, false, 12345.6789},
        {15, 1, true, -1.5}, {0, 5, false, 0.0},
        {static_cast<u128>(9999999999999999999ull) * 10000000000000000000ull + 9999999999999999999ull, 0, false,
         99999999999999999999999999999999999999.0},
        {static_cast<u128>(1) << 100, 30, false, 1.2676506002282294},
        {1, 38, true, -1e-38},
        {123456789012345678ull, 20, false, 0.00123456789012345678},
    };
    for (const Case& c : cs) {
        Decimal d = make_dec(c.m, c.scale, c.neg);
        // The comparison is exact; an error in the last bit fails the row.
        EXPECT_EQ(numeric2r8(&d, DEC_SIZE), c.want) << str_of(d);
        // The expected float is itself rounded twice, from text to double to float, so rows here
        // must stay clear of float midpoints. Those are tested below against an exact reference.
        EXPECT_EQ(numeric2r4(&d, DEC_SIZE), static_cast<float>(c.want)) << str_of(d);
    }
    Decimal z = make_dec(0, 2, false);
    // The table cannot see the sign of zero, because -0.0 compares equal to 0.0.
    EXPECT_FALSE(std::signbit(numeric2r8(&z, DEC_SIZE)));
}

// Exact rounding of m / 10^s to a binary floating-point type, worked out
// with rationals: the nearest of the neighbours of a first estimate, ties
// to the even significand.
template <class F>
F nearest_of(const mpq_t q) {
    // mpq_get_d truncates toward zero and the cast to float may round again, so this is only a
    // starting point near the answer.
    F c = static_cast<F>(mpq_get_d(q));
    // Starting two steps lower makes the five candidates below reach from two under the estimate
    // to two over it.
    for (int i = 0; i < 2; ++i) c = std::nextafter(c, F{0});
    F best = c;
    mpq_t diff, dbest, cq;
    mpq_inits(diff, dbest, cq, nullptr);
    for (int i = 0; i < 5; ++i, c = std::nextafter(c, std::numeric_limits<F>::infinity())) {
        // Every float or double converts to a rational without error, so the distances compared
        // here are exact.
        mpq_set_d(cq, static_cast<double>(c));
        mpq_sub(diff, q, cq);
        mpq_abs(diff, diff);
        // The first candidate must win unconditionally: dbest is still 0, and no distance could be
        // smaller.
        int cmp = i ? mpq_cmp(diff, dbest) : -1;
        int exp;
        // frexp yields a fraction in [0.5, 1); scaled by 2^digits it is the whole significand,
        // whose lowest bit decides ties.
        bool even = static_cast<int64_t>(std::ldexp(std::frexp(c, &exp), std::numeric_limits<F>::digits)) % 2 == 0;
        // On a tie the even neighbour wins whichever comes first. For float, 16777217 lies midway
        // between 16777216 (significand 8388608) and 16777218 (8388609), and 16777216 is chosen.
        if (cmp < 0 || (cmp == 0 && even)) {
            best = c;
            mpq_set(dbest, diff);
        }
    }
    mpq_clears(diff, dbest, cq, nullptr);
    return best;
}

// The words go in least significant first, which matches the memory layout of u128 on
// little-endian machines.
void mpz_from_u128(mpz_t z, u128 m) { mpz_import(z, 2, -1, 8, 0, 0, reinterpret_cast<const uint64_t*>(&m)); }

// The value must be non-negative and below 2^128, since mpz_export writes as many words as it
// needs. It writes nothing for zero and leaves unused high words alone, so m has to start at 0.
u128 u128_from_mpz(const mpz_t z) {
    u128 m = 0;
    mpz_export(&m, nullptr, -1, 8, 0, 0, z);
    return m;
}

// Decimals just below, at and just above the midpoints between neighbouring
// values of F, at every scale, are converted as exact rounding says: the
// conversion rounds once, never through a wider type first.
template <class F, F (*Conv)(const Decimal*, int32_t)>
void check_rounding_near_midpoints() {
    constexpr int DIGITS = std::numeric_limits<F>::digits;
    std::mt19937_64 rng(DIGITS);
    mpq_t mid, q;
    mpz_t n, pow, m;
    mpq_inits(mid, q, nullptr);
    mpz_inits(n, pow, m, nullptr);
    int checked = 0;
    // Runs one magnitude through Conv with both signs. The lambda must return void for ASSERT_EQ
    // to compile, and a failed assertion leaves only the lambda: the loops go on, but the value is
    // not counted.
    auto check = [&](u128 mm, int s) {
        if (!mm) return;
        mpz_from_u128(m, mm);
        mpz_ui_pow_ui(pow, 10, static_cast<unsigned long>(s));
        mpq_set_num(q, m);
        mpq_set_den(q, pow);
        // GMP arithmetic needs fractions in lowest terms, and m may share factors 2 and 5 with the
        // power of ten.
        mpq_canonicalize(q);
        Decimal d = make_dec(mm, s, false);
        ASSERT_EQ(Conv(&d, DEC_SIZE), nearest_of<F>(q)) << str_of(d);
        d = make_dec(mm, s, true);
        ASSERT_EQ(Conv(&d, DEC_SIZE), -nearest_of<F>(q)) << str_of(d);
        ++checked;
    };
    for (int i = 0; i < 3000; ++i) {
        int s = static_cast<int>(rng() % 39);
        // The midpoint times 10^s must have room for a few more digits than
        // the significand and still fit 128 bits.
        double lo = std::max(DIGITS + 4 - 3.33 * s, -120.0), hi = std::min(126 - 3.33 * s, 126.0);
        if (lo >= hi) continue;
        // A factor of ten is about 3.33 bits. For float at s = 10 the exponent runs from about -5
        // to 92, so the midpoint times 10^10 has roughly 28 to 126 bits.
        int e = static_cast<int>(lo + (hi - lo) * static_cast<double>(rng() % 10000) / 10000);
        // One plus a random fraction of DIGITS - 1 bits, times 2^e, is exactly representable in F.
        F f = std::ldexp(static_cast<F>(1) + static_cast<F>(rng() % (uint64_t{1} << (DIGITS - 1))) /
                                                 static_cast<F>(uint64_t{1} << (DIGITS - 1)),
                         e);
        F next = std::nextafter(f, std::numeric_limits<F>::infinity());
        mpq_set_d(mid, static_cast<double>(f));
        mpq_set_d(q, static_cast<double>(next));
        mpq_add(mid, mid, q);
        // Halving the sum of two neighbours as a rational gives the exact midpoint, which F itself
        // cannot hold.
        mpq_div_2exp(mid, mid, 1);
        mpz_ui_pow_ui(pow, 10, static_cast<unsigned long>(s));
        // Multiplying before dividing keeps the fraction digits that the floor would otherwise
        // lose.
        mpz_mul(n, mpq_numref(mid), pow);
        mpz_fdiv_q(n, n, mpq_denref(mid));  // floor(mid * 10^s)
        // At most 127 bits leaves room for base + 2 in a u128.
        if (mpz_sizeinbase(n, 2) > 127) continue;
        u128 base = u128_from_mpz(n);
        // The scaled midpoint lies in [base, base + 1), so these values fall on both sides of it,
        // and base hits it when the division was exact.
        for (u128 mm : {base - 1, base, base + 1, base + 2}) check(mm, s);
    }
    // Integers of every size near the midpoints (scale 0), and the value of
    // 2^60 + 2^36 + 1, which a float reached through a double misses.
    for (int e = DIGITS; e < 128; ++e)
        for (int k = 0; k < 20; ++k) {
            // The forced top bit gives the significand exactly DIGITS bits, so the spacing of
            // neighbours is known.
            u128 sig = (static_cast<u128>(1) << (DIGITS - 1)) | (rng() & ((uint64_t{1} << (DIGITS - 1)) - 1));
            // 2 * sig + 1 is the midpoint in half units. The left shift yields e + 1 bits, which
            // is why e stops at 127. For float, sig = 2^23 and e = 25 give 16777217.
            u128 midpoint = ((2 * sig + 1) << (e - DIGITS)) >> 1;
            for (u128 mm : {midpoint - 1, midpoint, midpoint + 1}) check(mm, 0);
        }
    check((static_cast<u128>(1) << 60) + (static_cast<u128>(1) << 36) + 1, 0);
    // Small magnitudes at small scales.
    for (int i = 0; i < 2000; ++i) check(rng() % (1u << 24), static_cast<int>(rng() % 12));
    // Guards against a run that passes only because the filters above skipped most values.
    EXPECT_GT(checked, 10000);
    mpq_clears(mid, q, nullptr);
    mpz_clears(n, pow, m, nullptr);
}

TEST(DecimalNumbers, ToFloatingPointRoundsOnce) {
    Decimal d = make_dec((static_cast<u128>(1) << 60) + (static_cast<u128>(1) << 36) + 1, 0, false);
    // Floats near 2^60 are 2^37 apart, so 2^36 is a tie and the final 1 decides upward. A double
    // there has steps of 256 and drops that 1, after which the tie would go to the even 2^60.
    EXPECT_EQ(numeric2r4(&d, DEC_SIZE), std::ldexp(1.0f, 60) + std::ldexp(1.0f, 37));
    check_rounding_near_midpoints<float, numeric2r4>();
    check_rounding_near_midpoints<double, numeric2r8>();
}

}  // namespace
