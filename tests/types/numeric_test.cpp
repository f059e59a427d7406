// The decimal kit: arithmetic, rounding, scale changes and comparisons,
// tables of cases plus randomised checks against GMP.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "dec_util.h"
#include "types/numeric.h"
#include "types/type_var.h"

using namespace zv::types;

namespace {

// The text fixes the scale as well as the value: 1.50 is stored as 150 at scale 2. The check is
// EXPECT because gtest's fatal assertions cannot be used in a function that returns a value.
Decimal dec_of(const char* s) {
    Decimal d;
    int st = str2numeric(s, static_cast<int32_t>(std::strlen(s)), &d, -1);
    EXPECT_EQ(st, DEC_OK) << s;
    return d;
}

// Returns the bare magnitude; sign and scale live in the head byte and must be handled by the
// caller.
u128 mag_of(const Decimal& d) {
    u128 m;
    std::memcpy(&m, d.mag, 16);
    return m;
}

using BinFn = int (*)(const Decimal*, int32_t, const Decimal*, int32_t, Decimal*);

// Text and scale are separate because trailing zeros do not show in the text. Both are ignored
// when the expected status is an error.
struct BinCase {
    const char* a;
    const char* b;
    int status;
    const char* text;  // expected decimal text
    int scale;         // expected result scale, -1 not checked
};

// Runs a table through one operation with operands in their short stored form. A wrong status
// leaves this function and skips the remaining rows, but the calling test carries on with its next
// table.
void run_cases(BinFn fn, const char* name, const BinCase* cs, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const BinCase& c = cs[i];
        Decimal a = dec_of(c.a), b = dec_of(c.b), r;
        int st = fn(&a, numeric_len(&a), &b, numeric_len(&b), &r);
        ASSERT_EQ(st, c.status) << name << " " << c.a << " " << c.b;
        if (st != DEC_OK) continue;
        EXPECT_EQ(str_of(r), c.text) << name << " " << c.a << " " << c.b;
        if (c.scale >= 0) {
            EXPECT_EQ(dec_scale(&r), c.scale) << name << " " << c.a << " " << c.b;
        }
        // Zero has to come out unsigned whatever the operands, as in -5 * 0 or 0 / -5.
        if (mag_of(r) == 0) {
            EXPECT_FALSE(dec_negative(&r)) << name << " zero carries a sign";
        }
    }
}

// The result takes the larger of the two scales: 1.5 + 2.25 is 150 + 225 = 375 at scale 2. When an
// operand cannot be scaled that far, fraction digits of the other are cut instead.
TEST(DecimalArith, AddAndSub) {
    // In the last row 10^37 can take one more digit, giving 10^38, but a second would pass 2^128.
    // The sum therefore has scale 1, where 0.00001 is cut to nothing.
    const BinCase add[] = {
        {"5", "-5", DEC_OK, "0", 0},
        {"1.5", "2.25", DEC_OK, "3.75", 2},
        {"-1.5", "0.25", DEC_OK, "-1.25", 2},
        {"0.001", "-1", DEC_OK, "-0.999", 3},
        {"99999999999999999999999999999999999999", "1", DEC_OK, "100000000000000000000000000000000000000", 0},
        // 10^37 + 0.00001: the first operand cannot take five more digits.
        {"10000000000000000000000000000000000000", "0.00001", DEC_OK, "10000000000000000000000000000000000000", 1},
    };
    run_cases(numeric_add, "add", add, std::size(add));
    const BinCase sub[] = {
        {"5", "5", DEC_OK, "0", 0},
        {"1", "1.001", DEC_OK, "-0.001", 3},
        {"-2.5", "-2.5", DEC_OK, "0", 1},
        {"12345678901234567890.12", "0.02", DEC_OK, "12345678901234567890.1", 2},
    };
    run_cases(numeric_sub, "sub", sub, std::size(sub));
    // 2^128 - 1 plus 1 does not fit.
    Decimal top = make_dec(~static_cast<u128>(0), 0, false), one = dec_of("1"), r;
    // The length 2 covers the head byte and the single magnitude byte of 1.
    EXPECT_EQ(numeric_add(&top, DEC_SIZE, &one, 2, &r), DEC_OVERFLOW);
    EXPECT_EQ(numeric_sub(&top, DEC_SIZE, &one, 2, &r), DEC_OK);
    Decimal neg_top = make_dec(~static_cast<u128>(0), 0, true);
    // Subtracting a positive from a negative value adds the magnitudes, so this overflows just as
    // the addition above does.
    EXPECT_EQ(numeric_sub(&neg_top, DEC_SIZE, &one, 2, &r), DEC_OVERFLOW);
}

// Products add the scales and cut digits that do not fit, quotients gain places and round half
// away from zero, and remainders keep the larger scale and the dividend's sign.
TEST(DecimalArith, MulDivMod) {
    // In the last row the exact product is 10^38 - 2 + 10^-38 at scale 38. One fraction digit
    // would already need about 10^39, so everything after the point is cut.
    const BinCase mul[] = {
        {"-5", "0", DEC_OK, "0", 0},
        {"1.5", "-1.5", DEC_OK, "-2.25", 2},
        {"0.1", "0.1", DEC_OK, "0.01", 2},
        // 39 digits at scale 0 cannot lose fraction digits.
        {"99999999999999999999999999999999999999", "100", DEC_OVERFLOW, "", -1},
        // A product beyond 128 bits gives up fraction digits.
        {"9999999999999999999.9999999999999999999", "9999999999999999999.9999999999999999999", DEC_OK,
         "99999999999999999999999999999999999998", 0},
    };
    run_cases(numeric_mul, "mul", mul, std::size(mul));
    // For 0.01 / 3 the magnitude 1 is multiplied by 10^5 and divided by 3, giving 33333 at scale 2
    // + 5 = 7. For 100 / 0.5 it is 100 * 10^6 / 5 = 20000000 at scale 0 - 1 + 6 = 5, which is 200.
    const BinCase div[] = {
        {"1", "3", DEC_OK, "0.333333", 6},
        {"2", "3", DEC_OK, "0.666667", 6},
        {"10", "4", DEC_OK, "2.5", 6},
        {"0.01", "3", DEC_OK, "0.0033333", 7},
        {"123.45", "1000", DEC_OK, "0.12345", 9},
        {"100", "0.5", DEC_OK, "200", 5},
        {"1", "7", DEC_OK, "0.142857", 6},
        {"1", "1024", DEC_OK, "0.0009766", 7},
        {"-1", "3", DEC_OK, "-0.333333", 6},
        {"-2", "-3", DEC_OK, "0.666667", 6},
        {"0", "-5", DEC_OK, "0", -1},
        {"1", "0", DEC_DIV_ZERO, "", -1},
        {"1", "0.000", DEC_DIV_ZERO, "", -1},
    };
    run_cases(numeric_div, "div", div, std::size(div));
    // For 10 mod 0.3 both sides go to scale 1, and 100 mod 3 leaves 1, which is 0.1.
    const BinCase mod[] = {
        {"7", "2", DEC_OK, "1", 0},
        {"-7", "2", DEC_OK, "-1", 0},
        {"7", "-2", DEC_OK, "1", 0},
        {"-7", "-2", DEC_OK, "-1", 0},
        {"7.5", "2", DEC_OK, "1.5", 1},
        {"4", "-2", DEC_OK, "0", 0},
        {"10", "0.3", DEC_OK, "0.1", 1},
        {"1", "0", DEC_DIV_ZERO, "", -1},
    };
    run_cases(numeric_mod, "mod", mod, std::size(mod));
}

TEST(DecimalArith, DivideByLargeDivisorIsExact) {
    // Four-limb divisor with a dividend scaled past 128 bits: compare with
    // long division done by GMP.
    Decimal a = dec_of("98765432109876543210987654321098765432");
    // The top bit is set, so the divisor fills all four 32-bit limbs.
    Decimal b = make_dec((static_cast<u128>(0x8000000000000001ull) << 64) | 12345u, 0, false);
    Decimal r;
    ASSERT_EQ(numeric_div(&a, DEC_SIZE, &b, DEC_SIZE, &r), DEC_OK);
    mpz_t n, d, q, rem;
    mpz_inits(n, d, q, rem, nullptr);
    mpz_set_str(n, "98765432109876543210987654321098765432", 10);
    u128 dm = (static_cast<u128>(0x8000000000000001ull) << 64) | 12345u;
    mpz_import(d, 1, -1, 16, 0, 0, &dm);
    // Both operands have scale 0, so the scale of the result is exactly the power of ten the
    // dividend was multiplied by.
    int e = dec_scale(&r);
    // q holds the power of ten only until the division below overwrites it with the quotient.
    mpz_ui_pow_ui(q, 10, e);
    mpz_mul(n, n, q);
    mpz_tdiv_qr(q, rem, n, d);
    mpz_mul_2exp(rem, rem, 1);
    // Twice the remainder reaching the divisor means a fraction of at least one half. Adding one
    // is enough here because both operands are positive.
    if (mpz_cmp(rem, d) >= 0) mpz_add_ui(q, q, 1);
    char* want = mpz_get_str(nullptr, 10, q);
    char buf[NUMERIC_STR_SIZE];
    Decimal scaled0 = r;
    // A zero head means scale 0 and no sign, so the text is the bare magnitude and can be compared
    // with GMP's integer digits.
    scaled0.head = 0;
    numeric2str(&scaled0, DEC_SIZE, buf);
    EXPECT_STREQ(buf, want);
    // With a null buffer mpz_get_str allocates through GMP's allocator, by default malloc, so the
    // string is ours to free.
    free(want);
    mpz_clears(n, d, q, rem, nullptr);
}

TEST(DecimalArith, MultiplyByIntegers) {
    Decimal a = dec_of("1.25"), r;
    // The product 125 * 2^63 needs more than 64 bits, and INT64_MIN cannot be negated in its own
    // type.
    ASSERT_EQ(numeric_mul_int64(&a, numeric_len(&a), INT64_MIN, &r), DEC_OK);
    EXPECT_EQ(str_of(r), "-11529215046068469760");
    ASSERT_EQ(numeric_mul_int32(&a, numeric_len(&a), -4, &r), DEC_OK);
    EXPECT_EQ(str_of(r), "-5");
    // The decimal's scale is kept: the result is stored as -500 at scale 2.
    EXPECT_EQ(dec_scale(&r), 2);
    Decimal big = dec_of("99999999999999999999999999999999999999");
    EXPECT_EQ(numeric_mul_int64(&big, DEC_SIZE, 1000, &r), DEC_OVERFLOW);
}

// The comparison goes by value, not by stored form, and returns exactly -1, 0 or 1. Bringing 10^37
// and 10^-38 to one scale would need 10^75, so that pair must be ordered without fitting a common
// scale into 128 bits.
TEST(DecimalCmp, OrdersValues) {
    struct Case { const char* a; const char* b; int want; } cs[] = {
        {"1.5", "1.50", 0}, {"-2", "-3", 1}, {"-0.5", "0", -1}, {"0", "0.000", 0},
        {"10000000000000000000000000000000000000", "0.00000000000000000000000000000000000001", 1},
        {"-10000000000000000000000000000000000000", "-0.1", -1},
        {"123.456", "123.4561", -1},
    };
    for (const Case& c : cs) {
        Decimal a = dec_of(c.a), b = dec_of(c.b);
        EXPECT_EQ(numeric_cmp(&a, numeric_len(&a), &b, numeric_len(&b)), c.want) << c.a << " " << c.b;
        // Swapping the operands must flip the sign, which also covers the case where the second
        // one has the smaller scale.
        EXPECT_EQ(numeric_cmp(&b, numeric_len(&b), &a, numeric_len(&a)), -c.want) << c.b << " " << c.a;
    }
    Decimal one = dec_of("1");
    // A null pointer with length 0 sorts above every value tried here, and two nulls are equal.
    EXPECT_EQ(numeric_cmp(nullptr, 0, &one, 2), 1);
    EXPECT_EQ(numeric_cmp(&one, 2, nullptr, 0), -1);
    EXPECT_EQ(numeric_cmp(nullptr, 0, nullptr, 0), 0);
}

TEST(DecimalScale, AdjustAndCheck) {
    Decimal r;
    Decimal a = dec_of("1.999");
    // Digits are cut, not rounded; rounding 1.999 to two places would give 2.
    ASSERT_EQ(numeric_adj_scale(&a, numeric_len(&a), make_num_mod(5, 2), &r), DEC_OK);
    EXPECT_EQ(str_of(r), "1.99");
    EXPECT_EQ(dec_scale(&r), 2);
    Decimal n = dec_of("-12.345");
    ASSERT_EQ(numeric_adj_scale(&n, numeric_len(&n), make_num_mod(10, 2), &r), DEC_OK);
    EXPECT_EQ(str_of(r), "-12.34");
    Decimal one = dec_of("1");
    // 1 at scale 38 is 10^38, which has 39 digits but fits 128 bits. The function tests only the
    // width of the magnitude, not the modifier's precision; check_numeric below does that.
    EXPECT_EQ(numeric_adj_scale(&one, 2, make_num_mod(38, 38), &r), DEC_OK);
    Decimal e5 = dec_of("100000");
    EXPECT_EQ(numeric_adj_scale(&e5, numeric_len(&e5), make_num_mod(38, 38), &r), DEC_OVERFLOW);
    // The modifier -1 leaves the scale as it was.
    ASSERT_EQ(numeric_adj_scale(&a, numeric_len(&a), -1, &r), DEC_OK);
    EXPECT_EQ(dec_scale(&r), 3);

    Decimal ok = dec_of("999.99"), bad = dec_of("1000.00");
    // Precision 5 with scale 2 leaves three integer digits: 999.99 is 99999, while 1000.00 is
    // 100000 and has one digit too many.
    EXPECT_EQ(check_numeric(&ok, numeric_len(&ok), make_num_mod(5, 2)), DEC_OK);
    EXPECT_EQ(check_numeric(&bad, numeric_len(&bad), make_num_mod(5, 2)), DEC_OVERFLOW);
}

TEST(DecimalScale, RoundTruncCeilFloor) {
    using CutFn = int (*)(const Decimal*, int32_t, int32_t, Decimal*);
    struct Case { CutFn fn; const char* a; int n; const char* text; int scale; } cs[] = {
        {numeric_round, "1.2345", 2, "1.23", 4},   {numeric_round, "2.5", 0, "3", 1},
        {numeric_round, "-2.5", 0, "-3", 1},       {numeric_trunc, "-1.5", 0, "-1", 1},
        {numeric_ceil, "-1.5", 0, "-1", 1},        {numeric_floor, "-1.5", 0, "-2", 1},
        {numeric_round, "5", -1, "10", 0},         {numeric_trunc, "5", -1, "0", 0},
        {numeric_ceil, "1.2345", -1, "10", 4},     {numeric_round, "0.5", 0, "1", 1},
        {numeric_round, "0.49", 0, "0", 2},        {numeric_round, "1.2345", 10, "1.2345", 4},
        {numeric_trunc, "-0.5", 0, "0", 1},        {numeric_round, "1234.5", -2, "1200", 1},
        {numeric_round, "-0.0001", 2, "0", 4},     {numeric_floor, "-0.0001", 2, "-0.01", 4},
        // Far below the value's digits: everything goes.
        {numeric_round, "123.45", -60, "0", 2},    {numeric_trunc, "-123.45", -2147483647, "0", 2},
    };
    for (const Case& c : cs) {
        Decimal a = dec_of(c.a), r;
        ASSERT_EQ(c.fn(&a, numeric_len(&a), c.n, &r), DEC_OK) << c.a << " " << c.n;
        EXPECT_EQ(str_of(r), c.text) << c.a << " " << c.n;
        EXPECT_EQ(dec_scale(&r), c.scale) << c.a << " " << c.n;
    }
    // Ceiling to a power of ten beyond 128 bits, and a carry out of 128 bits.
    Decimal a = dec_of("1.5"), r;
    EXPECT_EQ(numeric_ceil(&a, numeric_len(&a), -45, &r), DEC_OVERFLOW);
    Decimal top = make_dec(~static_cast<u128>(0), 0, false);
    // The magnitude ends in 455, so rounding to tens has to go up to 460, which is past 2^128 - 1.
    EXPECT_EQ(numeric_round(&top, DEC_SIZE, -1, &r), DEC_OVERFLOW);
}

// Hash values worked out by hand from the definition: the magnitude at
// nine decimal places, as 32-bit limbs up to the highest non-zero one,
// each step h = h * 37 XOR limb, then the truncating remainder by 1048583.
TEST(DecimalHash, ValuesByHand) {
    const u128 max128 = ~static_cast<u128>(0);
    // There are no 128-bit literals, so the 38 nines are put together from two halves of 19.
    const u128 max38 = static_cast<u128>(9999999999999999999ull) * 10000000000000000000ull + 9999999999999999999ull;
    // For 7 the limbs of 7000000000 are 2705032704 and 1, lowest first. h starts as 2705032704;
    // times 37 it wraps in 32 bits to 1301962240, XOR 1 gives 1301962241, and the remainder is
    // 670738. The remainder is signed, hence the negative value in one row.
    struct Case { int32_t seed; u128 m; int scale; bool neg; int32_t want; } cs[] = {
        {0, 15, 1, false, 526310},    // 1.5: 1500000000, one limb
        {0, 150, 2, false, 526310},   // 1.50
        {0, 15, 1, true, 526310},     // -1.5
        {0, 7, 0, false, 670738},     // 7000000000: two limbs
        {0, 7, 0, true, 670738},
        {12345, 7, 0, false, 203966},
        {0, 1000000000, 0, false, 302132},
        {0, 0, 0, false, 0},          // zero: one zero limb
        {0, 0, 5, false, 0},
        {0, 1, 63, false, 0},         // below the ninth place
        {0, 12345678901, 10, false, 385699},  // 1.2345678901 as 1.234567890
        {0, 12345678909, 10, false, 385699},
        {0, 1234567891, 10, false, 772578},
        {0, max38, 0, false, -134880},  // five limbs, negative remainder
        {0, max128, 0, false, 888707},
        {-5, max128, 38, true, 848244},
    };
    for (const Case& c : cs) {
        Decimal d = make_dec(c.m, c.scale, c.neg);
        // The hash reads the stored (shortest) form as well as the full one.
        EXPECT_EQ(num_hash(c.seed, reinterpret_cast<const char*>(&d), numeric_len(&d)), c.want)
            << static_cast<uint64_t>(c.m) << " scale " << c.scale;
        // Equal values must hash alike whatever length they are stored with.
        EXPECT_EQ(num_hash(c.seed, reinterpret_cast<const char*>(&d), DEC_SIZE), c.want);
    }
}

TEST(DecimalLimbs, ShiftAndDivide) {
    uint32_t x[5] = {12345, 0, 0, 0, 0};
    // Limbs are stored lowest first. 12345 * 10^30 spreads over four limbs, so the shift back by
    // 28 must carry across all of them to reach 12345 * 100.
    ldigit_shift10(x, 5, 30);
    ldigit_shift10(x, 5, -28);
    EXPECT_EQ(x[0], 1234500u);
    EXPECT_EQ(x[1] | x[2] | x[3] | x[4], 0u);
    uint32_t u[8] = {0, 0, 0, 0, 0, 1, 0, 0}, v[4] = {0, 0, 0, 2}, q[8] = {}, r[4] = {};
    ASSERT_EQ(ldigit_div(u, v, q, r), DEC_OK);
    EXPECT_EQ(q[1], 0x80000000u);  // 2^160 / 2^97 = 2^63
    uint32_t zero[4] = {};
    // The limb routine reports a zero divisor as DEC_OVERFLOW, unlike numeric_div and numeric_mod,
    // which return DEC_DIV_ZERO.
    EXPECT_EQ(ldigit_div(u, zero, q, r), DEC_OVERFLOW);
    uint32_t a[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, p[8] = {};
    // (2^128 - 1)^2 is 2^256 - 2^129 + 1: the lowest limb is 1, the next three are 0, limb 4 ends
    // in E and the rest are all ones. It takes every carry to get there.
    ldigit_mul(a, a, p);
    EXPECT_EQ(p[0], 1u);
    EXPECT_EQ(p[4], 0xFFFFFFFEu);
    EXPECT_EQ(p[7], 0xFFFFFFFFu);
}

// Randomised checks against GMP on operands of up to 38 digits.
class DecimalVsGmp : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test starts from this seed and does not
    // depend on which others ran.
    std::mt19937_64 rng{20261213};
    // Scratch numbers shared by the test bodies; each round must load them again before use.
    mpz_t x, y, z, t;
    void SetUp() override { mpz_inits(x, y, z, t, nullptr); }
    void TearDown() override { mpz_clears(x, y, z, t, nullptr); }

    // Draws up to max_digits digits, leading zeros included, so short values and zero occur too.
    // The scale never exceeds the number of digits drawn. max_digits must stay at 38 or below for
    // the sum to be sure to fit.
    Decimal random_dec(int max_digits) {
        int nd = 1 + static_cast<int>(rng() % max_digits);
        u128 m = 0;
        for (int i = 0; i < nd; ++i) m = m * 10 + rng() % 10;
        int scale = static_cast<int>(rng() % (nd + 1));
        return make_dec(m, scale, rng() & 1);
    }
    static void to_mpz(mpz_t out, u128 m, bool neg) {
        mpz_import(out, 1, -1, 16, 0, 0, &m);
        // mpz_import knows no sign, so it is applied afterwards.
        if (neg) mpz_neg(out, out);
    }
    // The scale is left out; callers must bring both operands to one scale before comparing or
    // adding.
    static void dec_to_mpz(mpz_t out, const Decimal& d) { to_mpz(out, mag_of(d), dec_negative(&d)); }
    // k must not be negative, since GMP takes the exponent as an unsigned number.
    static void scale_up(mpz_t v, int k) {
        mpz_t p;
        mpz_init(p);
        mpz_ui_pow_ui(p, 10, k);
        mpz_mul(v, v, p);
        mpz_clear(p);
    }
    // mpz_sizeinbase ignores the sign and is exact for base 2, so this accepts magnitudes up to
    // 2^128 - 1 of either sign.
    static bool fits(const mpz_t v) { return mpz_sizeinbase(v, 2) <= 128; }
    // The decimal's signed magnitude equals v at its own scale.
    static void expect_equal(const Decimal& r, const mpz_t v, const char* what) {
        mpz_t got;
        mpz_init(got);
        dec_to_mpz(got, r);
        EXPECT_EQ(mpz_cmp(got, v), 0) << what;
        mpz_clear(got);
    }
    // A value that 128 bits hold is DEC_OK with r equal to v at the given
    // scale (-1: scale not checked); a larger one is DEC_OVERFLOW.
    static void expect_result(int st, const Decimal& r, const mpz_t v, int scale, const char* what) {
        if (!fits(v)) {
            EXPECT_EQ(st, DEC_OVERFLOW) << what;
            return;
        }
        // A fatal failure only leaves this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop their own loop.
        ASSERT_EQ(st, DEC_OK) << what;
        if (scale >= 0) {
            EXPECT_EQ(dec_scale(&r), scale) << what;
        }
        expect_equal(r, v, what);
    }
};

TEST_F(DecimalVsGmp, AddSubMulCmp) {
    for (int i = 0; i < 20000; ++i) {
        Decimal a = random_dec(38), b = random_dec(38), r;
        int as = dec_scale(&a), bs = dec_scale(&b), s = std::max(as, bs);
        dec_to_mpz(x, a);
        dec_to_mpz(y, b);
        scale_up(x, s - as);
        scale_up(y, s - bs);
        // When an operand does not fit at the common scale, the kit cuts fraction digits first and
        // the plain sum is no longer the right reference, so such pairs are left out.
        if (fits(x) && fits(y)) {
            mpz_add(z, x, y);
            int st = numeric_add(&a, numeric_len(&a), &b, numeric_len(&b), &r);
            ASSERT_NO_FATAL_FAILURE(expect_result(st, r, z, s, "add"));
            mpz_sub(z, x, y);
            st = numeric_sub(&a, numeric_len(&a), &b, numeric_len(&b), &r);
            ASSERT_NO_FATAL_FAILURE(expect_result(st, r, z, -1, "sub"));
        }
        int c = mpz_cmp(x, y);  // exact even when not fitting 128 bits
        // mpz_cmp promises only the sign of its result, so it is reduced to -1, 0 or 1 before
        // comparing.
        EXPECT_EQ(numeric_cmp(&a, numeric_len(&a), &b, numeric_len(&b)), c < 0 ? -1 : c > 0);

        // Product: digits dropped (toward zero) until 128 bits hold it.
        dec_to_mpz(x, a);
        dec_to_mpz(y, b);
        mpz_mul(z, x, y);
        int ps = as + bs;
        // Cutting one digit at a time toward zero gives the same result as a single cut by the
        // whole power of ten.
        while (!fits(z) && ps > 0) {
            mpz_tdiv_q_ui(z, z, 10);
            --ps;
        }
        int st = numeric_mul(&a, numeric_len(&a), &b, numeric_len(&b), &r);
        ASSERT_NO_FATAL_FAILURE(expect_result(st, r, z, ps, "mul"));
    }
}

TEST_F(DecimalVsGmp, DivAndMod) {
    for (int i = 0; i < 20000; ++i) {
        // Alternating divisor lengths cover both short divisors and ones of several limbs.
        Decimal a = random_dec(38), b = random_dec(i % 2 ? 38 : 12), r;
        if (mag_of(b) == 0) continue;
        int as = dec_scale(&a), bs = dec_scale(&b);
        // Quotient: the extra digits rule, then rounding half away from zero.
        int nbytes = (128 - (mag_of(b) >> 64 ? __builtin_clzll(static_cast<uint64_t>(mag_of(b) >> 64))
                                              : 64 + __builtin_clzll(static_cast<uint64_t>(mag_of(b)))) + 7) / 8;
        int d = static_cast<int>(byte_num_prec_tab[nbytes]);
        // e is the power of ten that the dividend is multiplied by; it depends on the divisor's
        // size in bytes and on its scale.
        int e = bs < d ? d + 2 : bs + 2;
        if (e > 38) e = 38;
        // Small scales are raised so that as + e is at least 6. For 100 / 0.5 that makes e = 6 and
        // a result scale of 5.
        if (e + as < 6) e = 6 - as;
        if (as - bs + e > DEC_MAX_SCALE) e = DEC_MAX_SCALE - as + bs;  // at most 63 places
        int qs = as - bs + e;
        // The work is done on magnitudes, so that truncation and rounding are the same for both
        // signs; the sign goes on at the end.
        to_mpz(x, mag_of(a), false);
        to_mpz(y, mag_of(b), false);
        scale_up(x, e);
        mpz_tdiv_qr(z, t, x, y);
        mpz_mul_2exp(t, t, 1);
        // Rounding happens once, at the full scale. Digits dropped below to fit 128 bits are
        // simply cut, so swapping the two steps would change results.
        if (mpz_cmp(t, y) >= 0) mpz_add_ui(z, z, 1);
        if (qs < 0) {
            scale_up(z, -qs);
            qs = 0;
        }
        while (!fits(z) && qs > 0) {
            mpz_tdiv_q_ui(z, z, 10);
            --qs;
        }
        // Negating a zero in GMP leaves it unsigned, in line with the kit's rule for zero.
        if (dec_negative(&a) != dec_negative(&b)) mpz_neg(z, z);
        int st = numeric_div(&a, numeric_len(&a), &b, numeric_len(&b), &r);
        ASSERT_NO_FATAL_FAILURE(expect_result(st, r, z, qs, "div"));
        // Remainder at the larger scale, with the dividend's sign.
        int s = std::max(as, bs);
        to_mpz(x, mag_of(a), false);
        to_mpz(y, mag_of(b), false);
        scale_up(x, s - as);
        scale_up(y, s - bs);
        mpz_tdiv_r(z, x, y);
        if (dec_negative(&a)) mpz_neg(z, z);
        // No overflow is possible: the remainder exceeds neither scaled operand, and the one with
        // the larger scale is not multiplied, so it stays under 10^38.
        ASSERT_EQ(numeric_mod(&a, numeric_len(&a), &b, numeric_len(&b), &r), DEC_OK);
        EXPECT_EQ(dec_scale(&r), s);
        expect_equal(r, z, "mod");
    }
}

// ROUND, TRUNC, CEIL and FLOOR at every scale 0..38 and places -40..40.
TEST_F(DecimalVsGmp, CutAtEveryScale) {
    using CutFn = int (*)(const Decimal*, int32_t, int32_t, Decimal*);
    // The order matters: the reference below picks its rule by the index f.
    const CutFn fns[4] = {numeric_trunc, numeric_round, numeric_ceil, numeric_floor};
    for (int scale = 0; scale <= 38; ++scale) {
        for (int i = 0; i < 200; ++i) {
            Decimal a = random_dec(38);
            // Only the scale in the head byte is replaced. random_dec ties the scale to the digit
            // count, so this also yields long values at small scales and short ones at large
            // scales.
            a.head = static_cast<uint8_t>((a.head & DEC_SIGN) | scale);
            int n = static_cast<int>(rng() % 81) - 40;
            bool neg = dec_negative(&a);
            to_mpz(x, mag_of(a), false);
            // The number of digits to drop: at scale 4, cutting to 2 places drops 2. It can reach
            // 78, more digits than any magnitude has, and then everything goes.
            int k = scale - n;
            for (int f = 0; f < 4; ++f) {
                // Reference: drop the k last digits, then step up one unit of
                // 10^k when the rule says so.
                if (k <= 0) {
                    mpz_set(z, x);
                } else {
                    mpz_ui_pow_ui(t, 10, k);
                    mpz_t rem;
                    mpz_init(rem);
                    mpz_tdiv_qr(z, rem, x, t);
                    mpz_mul(z, z, t);
                    bool up;
                    if (f == 0) {
                        up = false;
                    } else if (f == 1) {
                        mpz_mul_ui(rem, rem, 2);
                        // Twice the remainder reaching the unit means half or more, which moves
                        // away from zero because z is a magnitude.
                        up = mpz_cmp(rem, t) >= 0;
                    } else {
                        // Ceiling enlarges the magnitude of positive values only and floor that of
                        // negative ones, and exact values stay put. For floor of -1.5 at 0 places,
                        // 15 splits into 10 and 5, so it steps up to 20, which is -2.
                        up = mpz_sgn(rem) != 0 && (f == 2 ? !neg : neg);
                    }
                    if (up) mpz_add(z, z, t);
                    mpz_clear(rem);
                }
                Decimal r;
                int st = fns[f](&a, numeric_len(&a), n, &r);
                // Only a step up can get here, since dropping digits never enlarges the magnitude.
                if (!fits(z)) {
                    EXPECT_EQ(st, DEC_OVERFLOW) << f << " " << scale << " " << n;
                    continue;
                }
                ASSERT_EQ(st, DEC_OK) << f << " " << scale << " " << n;
                EXPECT_EQ(dec_scale(&r), scale);
                if (neg) mpz_neg(z, z);
                expect_equal(r, z, "cut");
            }
        }
    }
}

TEST_F(DecimalVsGmp, TextRoundTrip) {
    for (int i = 0; i < 20000; ++i) {
        Decimal a = random_dec(38), r;
        char buf[NUMERIC_STR_SIZE];
        int n = numeric2str(&a, numeric_len(&a), buf);
        // Reading back works because random_dec stays within the 38 digits that str2numeric
        // accepts.
        ASSERT_EQ(str2numeric(buf, n, &r, -1), DEC_OK) << buf;
        // Compared by value, since the text drops trailing zeros and the reread scale may be
        // smaller.
        EXPECT_EQ(numeric_cmp(&a, numeric_len(&a), &r, numeric_len(&r)), 0) << buf;
        // The digits match GMP's rendering of the magnitude.
        to_mpz(x, mag_of(a), false);
        char* g = mpz_get_str(nullptr, 10, x);
        std::string digits;
        for (const char* p = buf; *p; ++p)
            if (*p >= '0' && *p <= '9') digits += *p;
        std::string want = g;
        free(g);
        // Strip what the text form drops: leading and trailing zeros.
        auto strip = [](std::string s) {
            // Text of zeros alone strips to an empty string, so zero matches however many zeros
            // each side shows.
            size_t b = s.find_first_not_of('0'), e = s.find_last_not_of('0');
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        // This compares digits only; a misplaced point is caught by the round trip above. For 0.05
        // the collected digits 005 strip to 5, like the magnitude.
        EXPECT_EQ(strip(digits), strip(want)) << buf;
    }
}

}  // namespace
