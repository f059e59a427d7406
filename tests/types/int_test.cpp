// The integer types: operators, functions, aggregates, conversions, text
// and wire forms.
#include <cmath>
#include <limits>

#include "types/numeric.h"
#include "types/type_int.h"
#include "types_util.h"

using namespace zv::types;

namespace {

// Checks the four signed integer types from 1 to 8 bytes wide, mostly through tables of routine,
// input, expected row and expected value. Operands are packed into adjacent cells, the routine
// runs inside a wrapper that reports the row it raised, and the result is read only at the width
// under test. Some routines are called by name and others are looked up in the type's method
// tables by name and operand types. The cases cluster at range limits, nulls and zero divisors,
// where result width, error row and null result differ between operators.
class IntTest : public TypesTest {
protected:
    // Calls a two-operand routine; the result cell, or the raised row.
    template <class A, class B>
    ZVVar call2(OpFn fn, A a, B b, int* row) {
        // The routine receives a pointer to the first of two adjacent cells. A and B fix the
        // operand widths, so they must match what fn reads.
        ZVVar args[2] = {cell(a), cell(b)}, r{};
        *row = raised([&] { fn(args, &r); });
        // The cell comes back even after a raise, so row tells whether its content means anything.
        return r;
    }
};

TEST_F(IntTest, BigintArithmeticIsCheckedForRange) {
    constexpr int64_t MAX = INT64_MAX, MIN = INT64_MIN;
    // Limits are tested from both sides: 0 - MIN would be 2^63, one past MAX, while -1 - MIN is
    // exactly MAX. MAX / 2 + 1 is 2^62, so doubling it overflows. The product of 3037000499 with
    // itself still fits, and 3037000500 squared would not. A remainder takes the sign of the
    // dividend, and MIN mod -1 must be 0 even though the matching C++ division overflows.
    struct Case { OpFn fn; int64_t a, b; int row; int64_t want; } cs[] = {
        {long_add_l, MAX, 1, ERR_DATA_LEN, 0},
        {long_add_l, MAX, -1, NO_RAISE, MAX - 1},
        {long_add_l, MIN, -1, ERR_DATA_LEN, 0},
        {long_sub_l, MIN, 1, ERR_DATA_LEN, 0},
        {long_sub_l, 0, MIN, ERR_DATA_LEN, 0},
        {long_sub_l, -1, MIN, NO_RAISE, MAX},
        {long_mul_l, MAX / 2 + 1, 2, ERR_DATA_LEN, 0},
        {long_mul_l, MIN, -1, ERR_DATA_LEN, 0},
        {long_mul_l, -3037000499, 3037000499, NO_RAISE, -3037000499LL * 3037000499LL},
        {long_mod, MIN, -1, NO_RAISE, 0},
        {long_mod, -7, 2, NO_RAISE, -1},
        {long_mod, 7, -2, NO_RAISE, 1},
        {long_mod, 7, 0, ERR_DIV_ZERO, 0},
    };
    for (const Case& c : cs) {
        int row;
        ZVVar r = call2(c.fn, c.a, c.b, &row);
        ASSERT_EQ(row, c.row) << c.a << " " << c.b;
        if (row == NO_RAISE) {
            EXPECT_EQ(var_len(&r), 8u);
            EXPECT_EQ(var_get<int64_t>(&r), c.want) << c.a << " " << c.b;
        }
    }
}

TEST_F(IntTest, IntegerArithmetic) {
    int row;
    // Adding and multiplying two INTEGERs gives an 8-byte result, so INT32_MAX + 1 is 2147483648
    // and not an error.
    ZVVar r = call2<int32_t, int32_t>(int_add_i, INT32_MAX, 1, &row);
    ASSERT_EQ(row, NO_RAISE);
    EXPECT_EQ(var_len(&r), 8u);
    EXPECT_EQ(var_get<int64_t>(&r), 2147483648LL);
    // The largest product two INTEGERs can make is 2^31 * 2^31 = 2^62, which fits in 8 bytes.
    r = call2<int32_t, int32_t>(int_mul_i, INT32_MIN, INT32_MIN, &row);
    EXPECT_EQ(var_get<int64_t>(&r), 4611686018427387904LL);
    // Subtraction, unlike addition, keeps a 4-byte result and so must raise when the difference
    // leaves that range.
    call2<int32_t, int32_t>(int_sub_i, INT32_MIN, 1, &row);
    EXPECT_EQ(row, ERR_DATA_LEN);
    r = call2<int32_t, int32_t>(int_sub_i, -5, 7, &row);
    EXPECT_EQ(var_len(&r), 4u);
    EXPECT_EQ(var_get<int32_t>(&r), -12);
    // Division gives a double, so 7 / 2 keeps its fraction.
    r = call2<int32_t, int32_t>(int_div_i, 7, 2, &row);
    EXPECT_EQ(var_get<double>(&r), 3.5);
    call2<int32_t, int32_t>(int_div_i, 7, 0, &row);
    EXPECT_EQ(row, ERR_DIV_ZERO);
    call2<int64_t, int64_t>(long_div_l, 7, 0, &row);
    EXPECT_EQ(row, ERR_DIV_ZERO);
    // The quotient 2^63 does not fit a BIGINT, but the double result holds it exactly.
    r = call2<int64_t, int64_t>(long_div_l, INT64_MIN, -1, &row);
    EXPECT_EQ(var_get<double>(&r), 9223372036854775808.0);
    call2<int32_t, int32_t>(int_mod_i, 7, 0, &row);
    EXPECT_EQ(row, ERR_DIV_ZERO);
    r = call2<int32_t, int32_t>(int_mod_i, INT32_MIN, -1, &row);
    ASSERT_EQ(row, NO_RAISE);
    EXPECT_EQ(var_get<int32_t>(&r), 0);
    r = call2<int32_t, int32_t>(int_power_i, 2, 10, &row);
    EXPECT_EQ(var_get<double>(&r), 1024.0);
    // A power with no finite double gives null and does not raise: 10^400 is too large, and 0^-1
    // would divide by zero.
    r = call2<int32_t, int32_t>(int_power_i, 10, 400, &row);
    EXPECT_TRUE(var_is_null(&r));
    r = call2<int32_t, int32_t>(int_power_i, 0, -1, &row);
    EXPECT_TRUE(var_is_null(&r));
}

TEST_F(IntTest, NegationAndAbsAtTheBoundaries) {
    // The lowest value of a width has no positive counterpart in it: -128 would need 128, but one
    // byte ends at 127. Negation and absolute value must raise there and not wrap.
    struct Case { OpFn fn; ZVVar v; int row; int64_t want; } cs[] = {
        {tiny_ssub, cell<int8_t>(-128), ERR_DATA_LEN, 0},     {tiny_ssub, cell<int8_t>(127), NO_RAISE, -127},
        {short_ssub, cell<int16_t>(-32768), ERR_DATA_LEN, 0}, {int_ssub, cell<int32_t>(INT32_MIN), ERR_DATA_LEN, 0},
        {tiny_abs, cell<int8_t>(-128), ERR_DATA_LEN, 0},      {tiny_abs, cell<int8_t>(-127), NO_RAISE, 127},
        {short_abs, cell<int16_t>(-32768), ERR_DATA_LEN, 0},  {int_abs, cell<int32_t>(INT32_MIN), ERR_DATA_LEN, 0},
        {int_abs, cell<int32_t>(-5), NO_RAISE, 5},
    };
    for (Case& c : cs) {
        ZVVar r{};
        ASSERT_EQ(raised([&] { c.fn(&c.v, &r); }), c.row) << c.want;
        if (c.row != NO_RAISE) continue;
        // The result length picks the type to read, so a wrong width does not pass unnoticed as a
        // misread value.
        int64_t got = var_len(&r) == 1 ? var_get<int8_t>(&r) : var_len(&r) == 4 ? var_get<int32_t>(&r)
                                                                                  : var_get<int64_t>(&r);
        EXPECT_EQ(got, c.want);
    }
    ZVVar v = cell<int64_t>(-9), r{};
    long_sign(&v, &r);
    // The sign of a BIGINT comes back as a 4-byte integer.
    EXPECT_EQ(var_len(&r), 4u);
    EXPECT_EQ(var_get<int32_t>(&r), -1);
}

TEST_F(IntTest, NullOperands) {
    ZVVar args[2] = {null_cell(), cell<int32_t>(1)}, r = cell<int32_t>(5);
    for (OpFn fn : {int_add_i, int_sub_i, int_mul_i, int_div_i, int_mod_i, int_power_i}) {
        // Starting from a non-null 5 makes sure that the routine itself sets the null.
        r = cell<int32_t>(5);
        fn(args, &r);
        EXPECT_TRUE(var_is_null(&r));
    }
    for (OpFn fn : {int_e_cmp_i, int_g_cmp_i, int_l_cmp_i, int_ge_cmp_i, int_ne_cmp_i, int_le_cmp_i, tiny_e_cmp_t,
                    short_ne_cmp_s, long_le_cmp_l}) {
        // Comparisons answer a null operand with a non-null one-byte cell that holds unknown,
        // whereas arithmetic gives a null cell.
        fn(args, &r);
        EXPECT_FALSE(var_is_null(&r));
        EXPECT_EQ(var_len(&r), 1u);
        EXPECT_EQ(var_truth(&r), BOOL_UNKNOWN);
    }
    ZVVar n = null_cell();
    for (OpFn fn : {tiny_ssub, short_abs, int_sign, int_sadd, long_to_str}) {
        r = cell<int32_t>(5);
        fn(&n, &r);
        EXPECT_TRUE(var_is_null(&r));
    }
}

TEST_F(IntTest, Comparisons) {
    // The extremes matter here: deciding by the sign of a - b would overflow for pairs such as
    // INT64_MAX and -1.
    struct Case { OpFn fn; int64_t a, b; bool want; } cs[] = {
        {long_e_cmp_l, INT64_MIN, INT64_MIN, true}, {long_g_cmp_l, -1, INT64_MIN, true},
        {long_l_cmp_l, INT64_MAX, -1, false},       {long_ge_cmp_l, 3, 3, true},
        {long_ne_cmp_l, 3, 3, false},               {long_le_cmp_l, 4, 3, false},
    };
    for (const Case& c : cs) {
        int row;
        ZVVar r = call2(c.fn, c.a, c.b, &row);
        EXPECT_EQ(var_truth(&r), c.want ? BOOL_TRUE : BOOL_FALSE) << c.a << " " << c.b;
    }
    int row;
    ZVVar r = call2<int8_t, int8_t>(tiny_l_cmp_t, -128, 127, &row);
    EXPECT_EQ(var_truth(&r), BOOL_TRUE);
    r = call2<int16_t, int16_t>(short_g_cmp_s, -1, 1, &row);
    EXPECT_EQ(var_truth(&r), BOOL_FALSE);

    int8_t a = -5, b = 7;
    // The raw comparisons take pointers and lengths and return -1, 0 or 1. A null pointer with
    // length 0 sorts after a value, and two nulls tie.
    EXPECT_EQ(tiny_cmp(&a, 1, &b, 1), -1);
    EXPECT_EQ(tiny_cmp(&b, 1, &a, 1), 1);
    EXPECT_EQ(tiny_cmp(&a, 1, &a, 1), 0);
    EXPECT_EQ(tiny_cmp(nullptr, 0, &a, 1), 1);
    EXPECT_EQ(tiny_cmp(&a, 1, nullptr, 0), -1);
    EXPECT_EQ(tiny_cmp(nullptr, 0, nullptr, 0), 0);
    int64_t x = INT64_MIN, y = INT64_MAX;
    EXPECT_EQ(long_cmp(&x, 8, &y, 8), -1);
    int32_t p = -1, q = 1;
    EXPECT_EQ(int_cmp(&p, 4, &q, 4), -1);
    int16_t s = -1, u = 1;
    EXPECT_EQ(short_cmp(&u, 2, &s, 2), 1);
}

TEST_F(IntTest, BitFunctions) {
    TypeRows big = get_bigint_rows(), in = get_integer_rows();
    // Bit numbers and shift counts wrap at the width, so shifting 1 left by 65 is a shift by 1 and
    // gives 2. Right shift keeps the sign: -8 becomes -4. Setting bit 63 of 0 gives INT64_MIN.
    struct Case { OpFn fn; int64_t a; int64_t b; bool b_is_int; int64_t want; } cs[] = {
        {find_method(big, "BIT_CLR", "BIGINT", "INTEGER"), -1, 0, true, -2},
        {find_method(big, "BIT_SET", "BIGINT", "INTEGER"), 0, 63, true, INT64_MIN},
        {find_method(big, "SHR", "BIGINT", "INTEGER"), -8, 1, true, -4},
        {find_method(big, "SHL", "BIGINT", "INTEGER"), 1, 65, true, 2},
        {find_method(big, "BIT_AND", "BIGINT", "BIGINT"), 0xF0F0, 0xFF00, false, 0xF000},
        {find_method(big, "BIT_XOR", "BIGINT", "BIGINT"), -1, 1, false, -2},
    };
    for (const Case& c : cs) {
        // The second cell must have the width of the type the method was looked up with, INTEGER
        // or BIGINT.
        ZVVar args[2] = {cell<int64_t>(c.a), c.b_is_int ? cell<int32_t>(static_cast<int32_t>(c.b)) : cell<int64_t>(c.b)};
        ZVVar r{};
        c.fn(args, &r);
        EXPECT_EQ(var_get<int64_t>(&r), c.want) << c.a << " " << c.b;
    }
    ZVVar args[2] = {cell<int64_t>(5), cell<int32_t>(64)}, r{};
    find_method(big, "BIT_TEST", "BIGINT", "INTEGER")(args, &r);
    EXPECT_EQ(var_len(&r), 4u);
    EXPECT_EQ(var_get<int32_t>(&r), 1);  // bit 64 is bit 0
    // For INTEGER the count wraps at 32, so 33 shifts by 1.
    ZVVar iargs[2] = {cell<int32_t>(1), cell<int32_t>(33)};
    find_method(in, "SHL", "INTEGER", "INTEGER")(iargs, &r);
    EXPECT_EQ(var_get<int32_t>(&r), 2);
    iargs[0] = cell<int32_t>(INT32_MIN);
    iargs[1] = cell<int32_t>(31);
    // The sign bit is copied down through 31 places, which leaves all bits set, or -1.
    find_method(in, "SHR", "INTEGER", "INTEGER")(iargs, &r);
    EXPECT_EQ(var_get<int32_t>(&r), -1);
    // iargs[0] is still INT32_MIN, whose single set bit is the one tested here.
    iargs[1] = cell<int32_t>(-1);  // bit 31
    find_method(in, "BIT_TEST", "INTEGER", "INTEGER")(iargs, &r);
    EXPECT_EQ(var_get<int32_t>(&r), 1);
    ZVVar one = cell<int32_t>(0);
    find_method(in, "BIT_NOT", "INTEGER")(&one, &r);
    EXPECT_EQ(var_get<int32_t>(&r), -1);
}

TEST_F(IntTest, Labels) {
    auto label = [](int16_t level, uint64_t cats) {
        // The level takes the top 16 bits and the category set the lower 48. Going through
        // uint16_t first keeps a negative level from being sign-extended, and the shift is done
        // unsigned.
        return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint16_t>(level)) << 48 | cats);
    };
    // One label is at least another when its level is no lower and its categories include the
    // other's. So high covers low, but other does not: it has level 5, yet its categories 100 lack
    // the bits 011.
    int64_t high = label(3, 0b111), low = label(1, 0b011), other = label(5, 0b100);
    struct Case { OpFn fn; int64_t a, b; bool want; } cs[] = {
        {label_ge, high, low, true},  {label_ge, low, high, false}, {label_g, high, high, false},
        {label_g, high, low, true},   {label_e, low, low, true},    {label_le, low, high, true},
        {label_l, low, low, false},   {label_ge, other, low, false},
        {label_ge, label(-2, 1), label(-3, 1), true},
    };
    // Here a failed test gives plain false without raising.
    for (const Case& c : cs) {
        int row;
        ZVVar r = call2(c.fn, c.a, c.b, &row);
        ASSERT_EQ(row, NO_RAISE);
        EXPECT_EQ(var_truth(&r), c.want ? BOOL_TRUE : BOOL_FALSE) << c.a << " " << c.b;
    }
    int row;
    // The same pair that makes label_ge false makes label_ge1 raise, so a false result never
    // reaches the caller here.
    call2(label_ge1, low, high, &row);
    EXPECT_EQ(row, ERR_MAC);
    ZVVar r = call2(label_le1, low, high, &row);
    EXPECT_EQ(row, NO_RAISE);
    EXPECT_EQ(var_truth(&r), BOOL_TRUE);
    // A null label gives unknown even in the raising form.
    ZVVar args[2] = {null_cell(), cell<int64_t>(low)};
    label_ge1(args, &r);
    EXPECT_EQ(var_truth(&r), BOOL_UNKNOWN);
    label_cmp(args, &r);
    // A null operand gives -1 in label_cmp, and so does a pair where neither label covers the
    // other (the last check below). A result of -1 therefore does not prove that the first label
    // is lower.
    EXPECT_EQ(var_get<int32_t>(&r), -1);
    r = call2(label_cmp, low, low, &row);
    EXPECT_EQ(var_get<int32_t>(&r), 0);
    r = call2(label_cmp, high, low, &row);
    EXPECT_EQ(var_get<int32_t>(&r), 1);
    r = call2(label_cmp, other, low, &row);
    EXPECT_EQ(var_get<int32_t>(&r), -1);
}

TEST_F(IntTest, Aggregates) {
    TypeRows rows[] = {get_tinyint_rows(), get_smallint_rows(), get_integer_rows(), get_bigint_rows()};
    for (const TypeRows& r : rows) check_rows(r);
    const Aggre* min = find_aggre(get_integer_rows(), "MIN");
    const Aggre* max = find_aggre(get_bigint_rows(), "MAX");
    const Aggre* count = find_aggre(get_tinyint_rows(), "COUNT");
    // The first four cells have minimum 3, with the null skipped and the 3 repeated. Taking in the
    // fifth moves the minimum to INT32_MIN + 1.
    ZVVar vals[] = {cell<int32_t>(5), null_cell(), cell<int32_t>(3), cell<int32_t>(3), cell<int32_t>(INT32_MIN + 1)};
    // The answer must not depend on the split, so the same input is run with three values of it.
    for (int split : {0, 1, 3}) {
        ZVVar out = run_aggre(min, vals, 4, split);
        EXPECT_EQ(var_get<int32_t>(&out), 3) << split;
        out = run_aggre(min, vals, 5, split);
        EXPECT_EQ(var_get<int32_t>(&out), INT32_MIN + 1) << split;
        // COUNT comes from the TINYINT table but runs over INTEGER cells here. It counts the four
        // non-null values, duplicates included.
        out = run_aggre(count, vals, 5, split);
        EXPECT_EQ(var_get<int64_t>(&out), 4) << split;
    }
    // With nothing but nulls, MIN has no value and stays null, while COUNT is a real 0.
    ZVVar nulls[] = {null_cell(), null_cell()};
    ZVVar out = run_aggre(min, nulls, 2);
    EXPECT_TRUE(var_is_null(&out));
    out = run_aggre(count, nulls, 2);
    ASSERT_FALSE(var_is_null(&out));
    EXPECT_EQ(var_get<int64_t>(&out), 0);
    // With only negative inputs, a maximum that started from 0 would wrongly give 0.
    ZVVar bigs[] = {cell<int64_t>(INT64_MIN), cell<int64_t>(-1), cell<int64_t>(INT64_MIN)};
    out = run_aggre(max, bigs, 3, 2);
    EXPECT_EQ(var_get<int64_t>(&out), -1);
    const Aggre* tmax = find_aggre(get_tinyint_rows(), "MAX");
    ZVVar tiny[] = {cell<int8_t>(-128), cell<int8_t>(-3)};
    out = run_aggre(tmax, tiny, 2, 1);
    EXPECT_EQ(var_len(&out), 1u);
    EXPECT_EQ(var_get<int8_t>(&out), -3);
}

TEST_F(IntTest, FromFloatingPoint) {
    const double nan = std::nan("");
    // Fractions are cut toward zero (1.9 to 1, -1.9 to -1), but the range is tested before the
    // cut: 127.5 is rejected although its whole part fits. For BIGINT the double 2^63 is out of
    // range, and 9223372036854774784, the next double below it, is the largest accepted. NaN and
    // infinity raise the same range error.
    struct Case { ConvFn fn; double v; int row; int64_t want; } cs[] = {
        {r8_to_i1, 127.0, NO_RAISE, 127},       {r8_to_i1, 127.5, ERR_DATA_LEN, 0}, {r8_to_i1, -128.0, NO_RAISE, -128},
        {r8_to_i1, -128.5, ERR_DATA_LEN, 0}, {r8_to_i1, 1.9, NO_RAISE, 1},          {r8_to_i1, -1.9, NO_RAISE, -1},
        {r8_to_i2, 32767.9, ERR_DATA_LEN, 0}, {r8_to_i2, -32768.0, NO_RAISE, -32768},
        {r8_to_i4, 2147483647.5, ERR_DATA_LEN, 0}, {r8_to_i4, -2147483648.0, NO_RAISE, INT32_MIN},
        {r8_to_i8, 9223372036854775808.0, ERR_DATA_LEN, 0},
        {r8_to_i8, -9223372036854775808.0, NO_RAISE, INT64_MIN},
        {r8_to_i8, 9223372036854774784.0, NO_RAISE, 9223372036854774784LL},
        {r8_to_i8, nan, ERR_DATA_LEN, 0},   {r8_to_i4, nan, ERR_DATA_LEN, 0},
        {r8_to_i2, nan, ERR_DATA_LEN, 0},   {r8_to_i1, -INFINITY, ERR_DATA_LEN, 0},
    };
    for (const Case& c : cs) {
        ZVVar s = cell<double>(c.v), d{};
        ASSERT_EQ(raised([&] { c.fn(&s, -1, &d); }), c.row) << c.v;
        if (c.row != NO_RAISE) continue;
        int64_t got = var_len(&d) == 1 ? var_get<int8_t>(&d) : var_len(&d) == 2 ? var_get<int16_t>(&d)
                    : var_len(&d) == 4 ? var_get<int32_t>(&d) : var_get<int64_t>(&d);
        EXPECT_EQ(got, c.want) << c.v;
    }
    // FLOAT: 2^31 is the float nearest INT32_MAX and must be rejected.
    ZVVar f = cell<float>(2147483648.0f), d{};
    EXPECT_EQ(raised([&] { r4_to_i4(&f, -1, &d); }), ERR_DATA_LEN);
    // The lower bound is a power of two and exact in a float, so -2^31 is accepted.
    f = cell<float>(-2147483648.0f);
    EXPECT_EQ(raised([&] { r4_to_i4(&f, -1, &d); }), NO_RAISE);
    EXPECT_EQ(var_get<int32_t>(&d), INT32_MIN);
    // The nearest float to this literal is 2^63, one past INT64_MAX.
    f = cell<float>(9.2233720e18f);
    EXPECT_EQ(raised([&] { r4_to_i8(&f, -1, &d); }), ERR_DATA_LEN);
}

TEST_F(IntTest, BetweenIntegersAndFromNumeric) {
    // Narrowing raises for the first value outside the target: 128 for one byte, -32769 for two,
    // 2^31 for four. Widening keeps the sign, so -1 stays -1.
    struct Case { ConvFn fn; ZVVar v; int row; int64_t want; } cs[] = {
        {i8_to_i1, cell<int64_t>(-128), NO_RAISE, -128}, {i8_to_i1, cell<int64_t>(128), ERR_DATA_LEN, 0},
        {i4_to_i2, cell<int32_t>(-32769), ERR_DATA_LEN, 0}, {i8_to_i4, cell<int64_t>(INT32_MIN), NO_RAISE, INT32_MIN},
        {i8_to_i4, cell<int64_t>(1LL << 31), ERR_DATA_LEN, 0}, {i1_to_i8, cell<int8_t>(-1), NO_RAISE, -1},
        {i2_to_i4, cell<int16_t>(-32768), NO_RAISE, -32768}, {i2_to_i1, cell<int16_t>(-129), ERR_DATA_LEN, 0},
    };
    for (Case& c : cs) {
        ZVVar d{};
        ASSERT_EQ(raised([&] { c.fn(&c.v, -1, &d); }), c.row) << c.want;
        if (c.row != NO_RAISE) continue;
        int64_t got = var_len(&d) == 1 ? var_get<int8_t>(&d) : var_len(&d) == 2 ? var_get<int16_t>(&d)
                    : var_len(&d) == 4 ? var_get<int32_t>(&d) : var_get<int64_t>(&d);
        EXPECT_EQ(got, c.want);
    }
    Decimal dec;
    // The fraction is dropped before the range test, so -2147483648.9 becomes INT32_MIN. This
    // differs from the double conversions, which reject 2147483647.5.
    ASSERT_EQ(str2numeric("-2147483648.9", 13, &dec, -1), DEC_OK);
    ZVVar n{}, d{};
    // The cell length is the length numeric_len reports for this value, not the size of the
    // Decimal object.
    SetStrVar(&n, &dec, static_cast<uint32_t>(numeric_len(&dec)));
    EXPECT_EQ(raised([&] { num_to_i4(&n, -1, &d); }), NO_RAISE);
    EXPECT_EQ(var_get<int32_t>(&d), INT32_MIN);
    EXPECT_EQ(raised([&] { num_to_i2(&n, -1, &d); }), ERR_DATA_LEN);
    ZVVar nul = null_cell();
    num_to_i8(&nul, -1, &d);
    EXPECT_TRUE(var_is_null(&d));
}

TEST_F(IntTest, FromTextAndBinary) {
    // A leading blank and a plus sign are accepted, but a trailing blank is a format error. An
    // exponent works if the value fits: 1.5e3 is 1500. A well-formed number that is too large
    // raises the length error instead, even with 49 digits.
    struct Case { ConvFn fn; const char* text; int row; int64_t want; } cs[] = {
        {str_to_i4, " +42", NO_RAISE, 42}, {str_to_i4, "abc", ERR_DATA_FORMAT, 0},
        {str_to_i4, "99999999999", ERR_DATA_LEN, 0}, {str_to_i4, "-2147483648", NO_RAISE, INT32_MIN},
        {str_to_i1, "-128", NO_RAISE, -128}, {str_to_i2, "32768", ERR_DATA_LEN, 0},
        {str_to_i8, "-9223372036854775808", NO_RAISE, INT64_MIN}, {str_to_i8, "1.5e3", NO_RAISE, 1500},
        {str_to_i8, "12 ", ERR_DATA_FORMAT, 0},
        {str_to_i4, "1234567890123456789012345678901234567890123456789", ERR_DATA_LEN, 0},
    };
    for (const Case& c : cs) {
        ZVVar s = text_cell(c.text), d{};
        ASSERT_EQ(raised([&] { c.fn(&s, -1, &d); }), c.row) << c.text;
        if (c.row != NO_RAISE) continue;
        int64_t got = var_len(&d) == 1 ? var_get<int8_t>(&d) : var_len(&d) == 2 ? var_get<int16_t>(&d)
                    : var_len(&d) == 4 ? var_get<int32_t>(&d) : var_get<int64_t>(&d);
        EXPECT_EQ(got, c.want) << c.text;
    }
    ZVVar bad = text_cell("12x4"), out{};
    ASSERT_EQ(raised([&] { str_to_i4(&bad, -1, &out); }), ERR_DATA_FORMAT);
    // The position counts from zero: the x follows two digits.
    EXPECT_STREQ(t.thd.err.text, "bad data format at position 2");
    // Text stops at a zero byte.
    ZVVar s = text_cell(std::string("17\0xyz", 6)), d{};
    str_to_i4(&s, -1, &d);
    EXPECT_EQ(var_get<int32_t>(&d), 17);
    s = null_cell();
    str_to_i4(&s, -1, &d);
    EXPECT_TRUE(var_is_null(&d));

    // Binary input must match the target's width, so three bytes are not padded out to four.
    ZVVar b = text_cell(std::string("\x01\x02\x03", 3));
    EXPECT_EQ(raised([&] { bin_to_i4(&b, -1, &d); }), ERR_DATA_FORMAT);
    // The bytes are read low byte first: FE FF FF FF is 0xFFFFFFFE, or -2.
    b = text_cell(std::string("\xFE\xFF\xFF\xFF", 4));
    bin_to_i4(&b, -1, &d);
    EXPECT_EQ(var_get<int32_t>(&d), -2);
    // The last byte, 80, carries the sign bit and the first adds 1, giving INT64_MIN + 1. The
    // length is passed because the literal contains zero bytes.
    b = text_cell(std::string("\x01\x00\x00\x00\x00\x00\x00\x80", 8));
    bin_to_i8(&b, -1, &d);
    EXPECT_EQ(var_get<int64_t>(&d), INT64_MIN + 1);
}

TEST_F(IntTest, TextAndWireForms) {
    // INT64_MIN cannot be negated within 64 bits, so printing it checks that the digits are not
    // taken from an overflowed absolute value.
    ZVVar v = cell<int64_t>(INT64_MIN), r{};
    long_to_str(&v, &r);
    EXPECT_EQ(text_of(r), "-9223372036854775808");
    v = cell<int8_t>(0);
    tiny_to_str(&v, &r);
    EXPECT_EQ(text_of(r), "0");
    v = cell<int32_t>(120);
    int_to_str(&v, &r);
    EXPECT_EQ(text_of(r), "120");
    // r was reused for the three conversions, so one release at the end covers what the last of
    // them left in it.
    var_release(&r);

    // The last argument chooses the form: false sends the value's bytes high byte first, so -2
    // goes out as FF FE, and true sends decimal digits. The length word counts the bytes of the
    // form chosen.
    EXPECT_EQ(wire(short_output, cell<int16_t>(-2), false), be_len(2) + "\xFF\xFE");
    EXPECT_EQ(wire(short_output, cell<int16_t>(-2), true), be_len(2) + "-2");
    EXPECT_EQ(wire(tiny_output, cell<int8_t>(5), false), be_len(1) + "\x05");
    EXPECT_EQ(wire(int_output, cell<int32_t>(0x01020304), false), be_len(4) + "\x01\x02\x03\x04");
    EXPECT_EQ(wire(long_output, cell<int64_t>(0x0102030405060708), false), be_len(8) + "\x01\x02\x03\x04\x05\x06\x07\x08");
    EXPECT_EQ(wire(long_output, cell<int64_t>(INT64_MIN), true), be_len(20) + "-9223372036854775808");
    // A null looks the same in both forms: a zero length word with nothing after it.
    for (bool text : {false, true}) {
        for (WireOutFn fn : {tiny_output, short_output, int_output, long_output})
            EXPECT_EQ(wire(fn, null_cell(), text), std::string(4, '\0'));
    }
}

TEST_F(IntTest, Descriptors) {
    struct Case { TType* (*make)(); const char* name; int id; int len; } cs[] = {
        {make_type_tinyint, "TINYINT", 3, 1}, {make_type_smallint, "SMALLINT", 4, 2},
        {make_type_integer, "INTEGER", 5, 4}, {make_type_bigint, "BIGINT", 6, 8},
    };
    for (const Case& c : cs) {
        // This t hides the fixture's member of the same name inside the loop.
        TType* t = c.make();
        EXPECT_STREQ(t->name, c.name);
        EXPECT_EQ(type_num(t->type_id), c.id);
        EXPECT_EQ(t->fix_len, c.len);
        EXPECT_EQ(t->base_id, TypeID::None);
        EXPECT_FALSE(t->is_lob);
        EXPECT_NE(t->cmp, nullptr);
        EXPECT_NE(t->out, nullptr);
    }
}

}  // namespace
