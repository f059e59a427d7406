// FLOAT and DOUBLE: operators, functions, aggregates, conversions, text and
// wire forms.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "types/numeric.h"
#include "types/type_float.h"
#include "types/type_int.h"
#include "types/type_nchar_conv.h"
#include "types_util.h"

using namespace zv::types;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// The fixture holds the routine tables of both types, so tests can look up a function by its name
// and argument types. The two helpers build the argument cells and run one routine on them.
class FloatTest : public TypesTest {
protected:
    TypeRows dbl = get_double_rows(), flt = get_float_rows();

    template <class T>
    ZVVar call1(OpFn fn, T x) {
        // The result cell starts as INTEGER 99 instead of empty, so a routine that returns without
        // writing its result is noticed, above all where NULL is expected.
        ZVVar a = cell<T>(x), r = cell<int32_t>(99);
        fn(&a, &r);
        return r;
    }
    template <class A, class B>
    ZVVar call2(OpFn fn, A x, B y, int* row = nullptr) {
        ZVVar a[2] = {cell<A>(x), cell<B>(y)}, r{};
        // The error row goes to the caller only when row is passed. Without it an error is
        // swallowed and the result remains a zeroed cell, so a test that expects an error has to
        // pass row.
        int rw = raised([&] { fn(a, &r); });
        if (row) *row = rw;
        return r;
    }
};

TEST_F(FloatTest, Division) {
    int row;
    call2<double, double>(double_div_d, 1.0, 0.0, &row);
    EXPECT_EQ(row, ERR_DIV_ZERO);
    // The zero divisor is tested before the quotient. 0 / -0 would otherwise be a NaN and be
    // reported as ERR_DATA_LEN, and the negative zero has to count as zero too.
    call2<double, double>(double_div_d, 0.0, -0.0, &row);
    EXPECT_EQ(row, ERR_DIV_ZERO);
    // No NaN comes out, not even from a NaN (which nothing stores).
    call2<double, double>(double_div_d, 1.0, NaN, &row);
    EXPECT_EQ(row, ERR_DATA_LEN);
    call2<float, float>(float_div_f, 1.0f, 0.0f, &row);
    EXPECT_EQ(row, ERR_DIV_ZERO);
    // FLOAT arithmetic is single precision, widened to DOUBLE.
    ZVVar r = call2<float, float>(float_div_f, 1.0f, 3.0f);
    EXPECT_EQ(var_len(&r), 8u);
    // The division happens in single precision and only then widens, so the result is not the
    // DOUBLE nearest to one third.
    EXPECT_EQ(var_get<double>(&r), static_cast<double>(1.0f / 3.0f));
    r = call2<float, float>(float_mul_f, 0.1f, 0.1f);
    EXPECT_EQ(var_get<double>(&r), static_cast<double>(0.1f * 0.1f));
}

TEST_F(FloatTest, NegationKeepsZeroPositive) {
    // Plain negation of 0.0 gives -0.0, which compares equal to 0.0, so only the sign bit can show
    // the difference.
    ZVVar r = call1<double>(double_ssub, 0.0);
    EXPECT_FALSE(std::signbit(var_get<double>(&r)));
    r = call1<float>(float_ssub, 0.0f);
    EXPECT_FALSE(std::signbit(var_get<float>(&r)));
    r = call1<double>(double_ssub, 2.5);
    EXPECT_EQ(var_get<double>(&r), -2.5);
    // A NaN passes through negation without an error, unlike division above.
    r = call1<double>(double_ssub, NaN);
    EXPECT_TRUE(std::isnan(var_get<double>(&r)));
}

TEST_F(FloatTest, ComparisonsWithNaN) {
    // With a NaN on either side only the not-equal operator is true, even when both sides are NaN.
    // The two zeros count as equal.
    struct Case { OpFn fn; double a, b; uint8_t want; } cs[] = {
        {double_e_cmp_d, NaN, NaN, BOOL_FALSE}, {double_ne_cmp_d, NaN, 1.0, BOOL_TRUE},
        {double_l_cmp_d, NaN, 1.0, BOOL_FALSE}, {double_ge_cmp_d, 1.0, NaN, BOOL_FALSE},
        {double_le_cmp_d, -0.0, 0.0, BOOL_TRUE}, {double_g_cmp_d, 2.0, 1.0, BOOL_TRUE},
    };
    for (const Case& c : cs) {
        ZVVar r = call2<double, double>(c.fn, c.a, c.b);
        EXPECT_EQ(var_truth(&r), c.want) << c.a << " " << c.b;
    }
    ZVVar r = call2<float, float>(float_ne_cmp_f, 1.0f, 1.0f);
    EXPECT_EQ(var_truth(&r), BOOL_FALSE);
    ZVVar args[2] = {null_cell(), cell<float>(1.0f)};
    float_e_cmp_f(args, &r);
    // A NULL operand makes the comparison unknown, not false.
    EXPECT_EQ(var_truth(&r), BOOL_UNKNOWN);
    double n = NaN, one = 1.0;
    // The ordering function, unlike the operators, must return a number: it gives -1 whichever
    // side the NaN is on. A null pointer with length 0 stands for NULL and sorts after a value.
    EXPECT_EQ(double_cmp(&n, 8, &one, 8), -1);
    EXPECT_EQ(double_cmp(&one, 8, &n, 8), -1);
    EXPECT_EQ(double_cmp(nullptr, 0, &n, 8), 1);
    float a = 2.0f, b = 1.0f;
    EXPECT_EQ(float_cmp(&a, 4, &b, 4), 1);
}

TEST_F(FloatTest, DomainsGiveNull) {
    // Arguments outside a function's domain, and NaN, give NULL instead of an error. Overflow is
    // treated differently and raises.
    struct Case { const char* name; double x; } nulls[] = {
        {"SQRT", -1}, {"LN", 0}, {"LOG10", -5}, {"ACOS", 1.5}, {"ASIN", NaN}, {"COT", 0}, {"SQRT", NaN},
    };
    for (const Case& c : nulls) {
        ZVVar r = call1<double>(find_method(dbl, c.name, "DOUBLE"), c.x);
        EXPECT_TRUE(var_is_null(&r)) << c.name << " " << c.x;
        // The FLOAT version gets the same argument, narrowed, and must agree with the DOUBLE one.
        r = call1<float>(find_method(flt, c.name, "FLOAT"), static_cast<float>(c.x));
        EXPECT_TRUE(var_is_null(&r)) << c.name << " " << c.x;
    }
    // A negative base with a fractional exponent has no real result, so POWER gives NULL. The
    // INTEGER overload takes negative exponents: 2 to the -2 is 0.25.
    ZVVar r = call2<double, double>(find_method(dbl, "POWER", "DOUBLE", "DOUBLE"), -8, 0.5);
    EXPECT_TRUE(var_is_null(&r));
    r = call2<double, int32_t>(find_method(dbl, "POWER", "DOUBLE", "INTEGER"), 2, -2);
    EXPECT_EQ(var_get<double>(&r), 0.25);
    r = call1<double>(find_method(dbl, "SQRT", "DOUBLE"), 2.25);
    EXPECT_EQ(var_get<double>(&r), 1.5);
    // ABS has to clear the sign of -0.0 as well, which a test for x < 0 would miss.
    r = call1<double>(find_method(dbl, "ABS", "DOUBLE"), -0.0);
    EXPECT_FALSE(std::signbit(var_get<double>(&r)));
    r = call1<double>(find_method(dbl, "DEGRESS", "DOUBLE"), 3.141592653589793);
    EXPECT_EQ(var_get<double>(&r), 180.0);
    // A NaN is neither above nor below zero, so SIGN gives 0. The result is a 32-bit integer for
    // both types.
    r = call1<double>(find_method(dbl, "SIGN", "DOUBLE"), NaN);
    EXPECT_EQ(var_get<int32_t>(&r), 0);
    r = call1<float>(find_method(flt, "SIGN", "FLOAT"), -3.0f);
    EXPECT_EQ(var_get<int32_t>(&r), -1);
}

TEST_F(FloatTest, Rounding) {
    OpFn round = find_method(dbl, "ROUND", "DOUBLE"), round1 = find_method(dbl, "ROUND", "DOUBLE", "INTEGER");
    OpFn trunc1 = find_method(dbl, "TRUNC", "DOUBLE", "INTEGER");
    // Exact halves go toward zero, not away from it and not to the even neighbour: 3.5 gives 3,
    // where half-to-even would give 4. Anything past the half rounds away, so 2.51 gives 3.
    struct Case { double x; double want; } cs[] = {
        {2.5, 2}, {3.5, 3}, {-2.5, -2}, {2.51, 3}, {-2.51, -3}, {0.4, 0},
    };
    for (const Case& c : cs) EXPECT_EQ(var_get<double>(&(const ZVVar&)call1<double>(round, c.x)), c.want) << c.x;
    ZVVar r = call1<double>(round, -0.5);
    EXPECT_EQ(var_get<double>(&r), 0.0);
    // The result is -0.0. The comparison with 0.0 above cannot tell the two zeros apart, hence the
    // look at the sign bit.
    EXPECT_TRUE(std::signbit(var_get<double>(&r)));
    // A negative count rounds left of the point: 123.456 at -1 gives 120. The tie rule holds there
    // too, as 1250 at -2 is 12.5 hundreds and becomes 1200. Very large counts change nothing and
    // very negative ones leave 0.
    struct Case2 { OpFn fn; double x; int n; double want; } cs2[] = {
        {round1, 123.456, 2, 123.46}, {round1, 123.456, -1, 120}, {round1, 1250, -2, 1200},
        {trunc1, -1.29, 1, -1.2},     {round1, 1.5, 99, 1.5},     {round1, 1e30, -99, 0},
    };
    for (const Case2& c : cs2) {
        r = call2<double, int32_t>(c.fn, c.x, c.n);
        // Scaling by a power of ten is not exact in binary, so the comparison allows a few units
        // in the last place.
        EXPECT_DOUBLE_EQ(var_get<double>(&r), c.want) << c.x << " " << c.n;
    }
    // 1.25 is exact in binary, so scaling gives a true tie at 12.5, which drops to 12 and yields
    // 1.2.
    r = call2<float, int32_t>(find_method(flt, "ROUND", "FLOAT", "INTEGER"), 1.25f, 1);
    EXPECT_EQ(var_get<float>(&r), 1.2f);
    r = call1<float>(find_method(flt, "TRUNC", "FLOAT"), -1.9f);
    EXPECT_EQ(var_get<float>(&r), -1.0f);
    // Scaling past the type's range: the value has no digits to drop and
    // comes back as it is, never as an infinity.
    struct Case3 { OpFn fn; float x; int n; } cs3[] = {
        {find_method(flt, "ROUND", "FLOAT", "INTEGER"), 3.5f, 38},
        {find_method(flt, "TRUNC", "FLOAT", "INTEGER"), -12345.5f, 36},
        {find_method(flt, "TRUNC", "FLOAT", "INTEGER"), std::numeric_limits<float>::max(), -2},
    };
    for (const Case3& c : cs3) {
        r = call2<float, int32_t>(c.fn, c.x, c.n);
        EXPECT_EQ(var_get<float>(&r), c.x) << c.x << " " << c.n;
    }
    // Scaling by 1e20 would reach 1e320, beyond the DOUBLE range, so the value must come back
    // untouched.
    r = call2<double, int32_t>(round1, 1e300, 20);
    EXPECT_EQ(var_get<double>(&r), 1e300);
}

TEST_F(FloatTest, CeilingAndFloor) {
    OpFn floor_d = find_method(dbl, "FLOOR", "DOUBLE"), ceil_d = find_method(dbl, "CEILING", "DOUBLE");
    ZVVar r = call1<double>(floor_d, -1.5);
    // For DOUBLE the result is a 64-bit integer. It has the same length as a DOUBLE, so the length
    // alone does not tell them apart and the cell must be read as int64_t.
    EXPECT_EQ(var_len(&r), 8u);
    EXPECT_EQ(var_get<int64_t>(&r), -2);
    r = call1<double>(ceil_d, -1.5);
    EXPECT_EQ(var_get<int64_t>(&r), -1);
    // 1e19 lies beyond the int64_t maximum of about 9.22e18. NaN and infinity have no integer
    // value either, so all of them raise an error instead of being cast.
    for (double x : {1e19, -1e19, NaN, std::numeric_limits<double>::infinity()}) {
        ZVVar a = cell<double>(x);
        EXPECT_EQ(raised([&] { floor_d(&a, &r); }), ERR_DATA_LEN) << x;
        EXPECT_EQ(raised([&] { ceil_d(&a, &r); }), ERR_DATA_LEN) << x;
    }
    r = call1<float>(find_method(flt, "FLOOR", "FLOAT"), -1.5f);
    // For FLOAT the result stays a FLOAT of four bytes, so 1e30 passes without any integer range
    // to exceed.
    EXPECT_EQ(var_len(&r), 4u);
    EXPECT_EQ(var_get<float>(&r), -2.0f);
    r = call1<float>(find_method(flt, "CEIL", "FLOAT"), 1e30f);
    EXPECT_EQ(var_get<float>(&r), 1e30f);
}

TEST_F(FloatTest, TextHexAndBin) {
    // The text has at most 16 significant digits with trailing zeros dropped, so
    // 123456789012345678 ends in ...3457e+17.
    struct Case { double x; const char* text; } cs[] = {
        {0.1, "0.1"}, {1e20, "1e+20"}, {123456789012345678.0, "1.234567890123457e+17"}, {-2.5, "-2.5"},
    };
    for (const Case& c : cs) EXPECT_EQ(text_of(call1<double>(double_to_str, c.x)), c.text);
    // A FLOAT is widened before printing, so the 16 digits show the binary error of 0.1f.
    EXPECT_EQ(text_of(call1<float>(float_to_str, 0.1f)), "0.1000000014901161");
    // The digits follow the bytes as they lie in memory, low byte first, after a leading H. 1.0 is
    // 3FF0000000000000, so F03F comes last.
    EXPECT_EQ(text_of(call1<double>(find_method(dbl, "HEX", "DOUBLE"), 1.0)), "H000000000000F03F");
    EXPECT_EQ(text_of(call1<float>(find_method(flt, "HEX", "FLOAT"), 1.0f)), "H0000803F");
    // BIN of a DOUBLE gives the bytes of its integer part: -2.9 is cut to -2, whose low byte is
    // FE. A value too large for int64_t is refused below.
    ZVVar r = call1<double>(find_method(dbl, "BIN", "DOUBLE"), -2.9);
    EXPECT_EQ(text_of(r), std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8));
    ZVVar a = cell<double>(1e300);
    EXPECT_EQ(raised([&] { find_method(dbl, "BIN", "DOUBLE")(&a, &r); }), ERR_DATA_LEN);
    // BIN of a FLOAT returns the raw bytes of the number instead. The expected string needs its
    // length of 4 because it begins with zero bytes.
    r = call1<float>(find_method(flt, "BIN", "FLOAT"), 1.0f);
    EXPECT_EQ(text_of(r), std::string("\x00\x00\x80\x3F", 4));
}

TEST_F(FloatTest, FromText) {
    // Blanks and plus signs may lead, but a trailing blank is an error. A begun exponent needs
    // digits. Words such as nan and the 0x form are bad format, while a well-formed number out of
    // range is ERR_DATA_LEN. After H exactly two digits per byte are needed.
    struct Case { ConvFn fn; const char* text; int row; double want; } cs[] = {
        {str_to_r4, "1.5e3", NO_RAISE, 1500},      {str_to_r4, " -2.5", NO_RAISE, -2.5},
        {str_to_r4, "1.5x", ERR_DATA_FORMAT, 0}, {str_to_r8, "1.5x", ERR_DATA_FORMAT, 0},
        {str_to_r8, "1.5", NO_RAISE, 1.5},         {str_to_r8, "\t+ +12.25e-2", NO_RAISE, 0.1225},
        {str_to_r8, "0.1", NO_RAISE, 0.1},         {str_to_r8, "1.2.3", ERR_DATA_FORMAT, 0},
        {str_to_r8, "1e", ERR_DATA_FORMAT, 0}, {str_to_r8, "1e+", ERR_DATA_FORMAT, 0},
        {str_to_r8, "1e5x", ERR_DATA_FORMAT, 0}, {str_to_r8, "nan", ERR_DATA_FORMAT, 0},
        {str_to_r8, "inf", ERR_DATA_FORMAT, 0}, {str_to_r8, "0x10", ERR_DATA_FORMAT, 0},
        {str_to_r8, "", NO_RAISE, 0},              {str_to_r8, "2 ", ERR_DATA_FORMAT, 0},
        {str_to_r8, "-1e400", ERR_DATA_LEN, 0}, {str_to_r8, "H000000000000F03F", NO_RAISE, 1.0},
        {str_to_r8, "h000000000000f03f", NO_RAISE, 1.0}, {str_to_r8, "H00", ERR_DATA_FORMAT, 0},
        {str_to_r8, "H000000000000F03G", ERR_DATA_FORMAT, 0}, {str_to_r4, "H0000803F", NO_RAISE, 1.0},
        {str_to_r4, "1e", ERR_DATA_FORMAT, 0},
        // Text without a digit is no number; only the empty text reads as 0.
        {str_to_r8, "-", ERR_DATA_FORMAT, 0}, {str_to_r8, ".", ERR_DATA_FORMAT, 0},
        {str_to_r8, "e5", ERR_DATA_FORMAT, 0}, {str_to_r8, " ", ERR_DATA_FORMAT, 0},
        {str_to_r8, "+-.e", ERR_DATA_FORMAT, 0}, {str_to_r4, "-", ERR_DATA_FORMAT, 0},
        {str_to_r4, "", NO_RAISE, 0}, {str_to_r8, "-.5", NO_RAISE, -0.5}, {str_to_r8, "5.", NO_RAISE, 5},
        // A FLOAT rounds once: 16777217.0000001 lies just above the midpoint
        // of 2^24 and 2^24 + 2, where a double would round to the tie.
        {str_to_r4, "16777217.0000000001", NO_RAISE, 16777218},
    };
    for (const Case& c : cs) {
        ZVVar s = text_cell(c.text), d{};
        ASSERT_EQ(raised([&] { c.fn(&s, -1, &d); }), c.row) << c.text;
        if (c.row != NO_RAISE) continue;
        const bool single = c.fn == static_cast<ConvFn>(str_to_r4);
        // A FLOAT cell must be read as four bytes, so the conversion decides how the result is
        // fetched. The expected value is narrowed to match.
        double got = single ? var_get<float>(&d) : var_get<double>(&d);
        double want = single ? static_cast<float>(c.want) : c.want;
        EXPECT_EQ(got, want) << c.text;
    }
    // The error names the position of the fault.
    ZVVar bad = text_cell(" 1.5x"), out{};
    ASSERT_EQ(raised([&] { str_to_r8(&bad, -1, &out); }), ERR_DATA_FORMAT);
    // Positions count from 0 and include the leading blank: in this text the x is at index 4.
    EXPECT_STREQ(t.thd.err.text, "bad data format at position 4");
    // A long text goes through a work block of the current context.
    std::string longer = "0." + std::string(200, '0') + "5e200";
    ZVVar s = text_cell(longer), d{};
    // The 200 zeros and the exponent cancel: 5e-201 times 1e200 is 0.5. A reader that cut the
    // digits or scaled too early would lose the value.
    str_to_r8(&s, -1, &d);
    EXPECT_EQ(var_get<double>(&d), 0.5);
    s = null_cell();
    str_to_r4(&s, -1, &d);
    EXPECT_TRUE(var_is_null(&d));
}

TEST_F(FloatTest, OtherConversions) {
    ZVVar d{};
    ZVVar s = cell<int64_t>(INT64_MAX);
    i8_to_r8(&s, -1, &d);
    // INT64_MAX is 2^63 - 1, which a DOUBLE cannot hold, so it rounds up to 2^63.
    EXPECT_EQ(var_get<double>(&d), 9223372036854775808.0);
    s = cell<double>(-3.4e38);
    r8_to_r4(&s, -1, &d);
    EXPECT_EQ(var_get<float>(&d), -3.4e38f);
    s = cell<float>(0.1f);
    r4_to_r8(&s, -1, &d);
    // Widening is exact and keeps the binary error of 0.1f; it does not restore 0.1.
    EXPECT_EQ(var_get<double>(&d), static_cast<double>(0.1f));
    s = text_cell(std::string("\x00\x00\x80\x3F", 4));
    bin_to_r4(&s, -1, &d);
    EXPECT_EQ(var_get<float>(&d), 1.0f);
    // Binary input must have the exact width of the type, so the four bytes that make a FLOAT are
    // refused for a DOUBLE.
    EXPECT_EQ(raised([&] { bin_to_r8(&s, -1, &d); }), ERR_DATA_FORMAT);
    Decimal dec;
    ASSERT_EQ(str2numeric("0.1", 3, &dec, -1), DEC_OK);
    ZVVar n{};
    // Only the bytes numeric_len counts are put in the cell, not the whole Decimal structure.
    SetStrVar(&n, &dec, static_cast<uint32_t>(numeric_len(&dec)));
    num_to_r8(&n, -1, &d);
    EXPECT_EQ(var_get<double>(&d), 0.1);
    num_to_r4(&n, -1, &d);
    EXPECT_EQ(var_get<float>(&d), 0.1f);
}

// Floating-point overflow is error 17005 wherever it happens: operators,
// functions, aggregates and conversions give a finite result or raise,
// never an infinity, a NaN or NULL.
TEST_F(FloatTest, OverflowIsAnErrorEverywhere) {
    // Twice 1e308 passes the DOUBLE limit of about 1.8e308, and twice 3e38 passes the FLOAT limit
    // of about 3.4e38, so adding a value to itself is enough to overflow.
    const double big = 1e308;
    const float fbig = 3e38f;
    const TypeRows ints = get_integer_rows(), texts = get_nchar_conv_rows();
    // Each row must raise the same error. The cell type follows the literal, so the f suffix
    // matters: it selects FLOAT arguments. ATOF reports infinity and NaN as this overflow error,
    // while str_to_r8 calls the same words bad format.
    const struct Call {
        const char* what;
        OpFn fn;
        std::vector<ZVVar> args;
    } calls[] = {
        {"DOUBLE +", double_add_d, {cell(big), cell(big)}},
        {"DOUBLE -", double_sub_d, {cell(-big), cell(big)}},
        {"DOUBLE *", double_mul_d, {cell(1e200), cell(-1e200)}},
        {"DOUBLE /", double_div_d, {cell(1e300), cell(1e-300)}},
        {"FLOAT -", float_sub_f, {cell(-fbig), cell(fbig)}},
        {"FLOAT *", float_mul_f, {cell(1e20f), cell(1e20f)}},
        {"FLOAT /", float_div_f, {cell(fbig), cell(1e-10f)}},
        {"EXP", find_method(dbl, "EXP", "DOUBLE"), {cell(1000.0)}},
        {"SQUARE", find_method(dbl, "SQUARE", "DOUBLE"), {cell(1e200)}},
        {"DEGRESS", find_method(dbl, "DEGRESS", "DOUBLE"), {cell(big)}},
        {"POWER", find_method(dbl, "POWER", "DOUBLE", "DOUBLE"), {cell(10.0), cell(400.0)}},
        {"POWER of 0", find_method(dbl, "POWER", "DOUBLE", "DOUBLE"), {cell(0.0), cell(-1.0)}},
        {"POWER INTEGER", find_method(dbl, "POWER", "DOUBLE", "INTEGER"), {cell(-10.0), cell<int32_t>(401)}},
        {"FLOAT EXP", find_method(flt, "EXP", "FLOAT"), {cell(100.0f)}},
        {"FLOAT SQUARE", find_method(flt, "SQUARE", "FLOAT"), {cell(1e20f)}},
        {"FLOAT DEGRESS", find_method(flt, "DEGRESS", "FLOAT"), {cell(fbig)}},
        // Finite as a DOUBLE, infinite as a FLOAT.
        {"FLOAT POWER", find_method(flt, "POWER", "FLOAT", "FLOAT"), {cell(10.0f), cell(39.0f)}},
        {"FLOAT POWER INTEGER", find_method(flt, "POWER", "FLOAT", "INTEGER"), {cell(10.0f), cell<int32_t>(39)}},
        {"INTEGER POWER", find_method(ints, "POWER", "INTEGER", "INTEGER"), {cell<int32_t>(10), cell<int32_t>(400)}},
        {"ATOF", find_method(texts, "ATOF", "CHAR"), {text_cell("1e999")}},
        {"ATOF of infinity", find_method(texts, "ATOF", "CHAR"), {text_cell("-inf")}},
        {"ATOF of NaN", find_method(texts, "ATOF", "CHAR"), {text_cell("nan")}},
    };
    for (const Call& c : calls) {
        // The routine takes a pointer to writable cells, so it gets a copy of the constant row.
        std::vector<ZVVar> args = c.args;
        ZVVar r{};
        EXPECT_EQ(raised([&] { c.fn(args.data(), &r); }), ERR_DATA_LEN) << c.what;
    }
    // AVG overflows here although the mean itself would fit, because the running sum counts. For
    // VAR the distance between 1e308 and -1e308 is already out of range.
    const struct Agg {
        const TypeRows* rows;
        const char* name;
        std::vector<ZVVar> vals;
    } aggs[] = {
        {&dbl, "SUM", {cell(big), cell(big)}},   {&dbl, "AVG", {cell(-big), cell(-big)}},
        {&dbl, "VAR", {cell(big), cell(-big)}},  {&dbl, "VARP", {cell(big), cell(-big)}},
        {&flt, "SUM", {cell(fbig), cell(fbig)}}, {&flt, "AVG", {cell(fbig), cell(fbig)}},
        {&flt, "VAR", {cell(fbig), cell(-fbig)}},
    };
    for (const Agg& a : aggs)
        for (int split : {0, 1})
            EXPECT_EQ(raised([&] { run_aggre(find_aggre(*a.rows, a.name), a.vals.data(), 2, split); }), ERR_DATA_LEN)
                << a.name << " " << split;
    // The hexadecimal and binary sources are well formed and have the right width, but they spell
    // infinity or NaN. They are therefore refused for their value and not as bad format.
    const struct Conv {
        const char* what;
        ConvFn fn;
        ZVVar src;
    } convs[] = {
        {"1e999", str_to_r8, text_cell("1e999")},
        {"FLOAT 1e39", str_to_r4, text_cell("1e39")},
        {"HEX of infinity", str_to_r8, text_cell("H000000000000F07F")},
        {"HEX of NaN", str_to_r8, text_cell("H000000000000F87F")},
        {"FLOAT HEX of infinity", str_to_r4, text_cell("H0000807F")},
        {"BINARY of NaN", bin_to_r8, text_cell(std::string("\0\0\0\0\0\0\xF8\x7F", 8))},
        {"FLOAT BINARY of infinity", bin_to_r4, text_cell(std::string("\0\0\x80\x7F", 4))},
        {"DOUBLE to FLOAT", r8_to_r4, cell(1e300)},
    };
    for (const Conv& c : convs) {
        ZVVar src = c.src, d{};
        EXPECT_EQ(raised([&] { c.fn(&src, -1, &d); }), ERR_DATA_LEN) << c.what;
    }
}

TEST_F(FloatTest, Aggregates) {
    check_rows(dbl);
    check_rows(flt);
    ZVVar v[] = {cell<double>(1), null_cell(), cell<double>(2), cell<double>(3), cell<double>(4)};
    // The result must not depend on the split. The NULL is skipped, leaving 1 to 4 with mean 2.5
    // and squared deviations adding up to 5: VAR is 5 / 3 and VARP is 5 / 4.
    for (int split : {0, 1, 2, 4}) {
        ZVVar out = run_aggre(find_aggre(dbl, "VAR"), v, 5, split);
        EXPECT_DOUBLE_EQ(var_get<double>(&out), 5.0 / 3.0) << split;
        out = run_aggre(find_aggre(dbl, "VARP"), v, 5, split);
        EXPECT_DOUBLE_EQ(var_get<double>(&out), 1.25) << split;
        out = run_aggre(find_aggre(dbl, "SUM"), v, 5, split);
        EXPECT_EQ(var_get<double>(&out), 10.0);
        out = run_aggre(find_aggre(dbl, "AVG"), v, 5, split);
        EXPECT_EQ(var_get<double>(&out), 2.5);
        out = run_aggre(find_aggre(dbl, "MAX"), v, 5, split);
        EXPECT_EQ(var_get<double>(&out), 4.0);
    }
    ZVVar one[] = {cell<double>(7)};
    // A single value gives a variance of 0, not NULL, though the divisor n - 1 would be zero.
    ZVVar out = run_aggre(find_aggre(dbl, "VAR"), one, 1);
    ASSERT_FALSE(var_is_null(&out));
    EXPECT_EQ(var_get<double>(&out), 0.0);
    out = run_aggre(find_aggre(dbl, "VARP"), one, 1);
    EXPECT_EQ(var_get<double>(&out), 0.0);
    ZVVar none[] = {null_cell()};
    // Without any value that is not NULL, each of these six gives NULL, including SUM, which does
    // not fall back to 0.
    for (const char* name : {"SUM", "AVG", "MIN", "MAX", "VAR", "VARP"}) {
        out = run_aggre(find_aggre(dbl, name), none, 1);
        EXPECT_TRUE(var_is_null(&out)) << name;
        out = run_aggre(find_aggre(flt, name), none, 1);
        EXPECT_TRUE(var_is_null(&out)) << name;
    }
    // A large offset does not swamp the variance.
    ZVVar big[] = {cell<double>(1e9 + 4), cell<double>(1e9 + 7), cell<double>(1e9 + 13), cell<double>(1e9 + 16)};
    // The deviations from the mean are -6, -3, 3 and 6, so the result is 90 / 3 = 30. A sum of
    // squares near 4e18 has steps of 512 and would lose this.
    out = run_aggre(find_aggre(dbl, "VAR"), big, 4, 2);
    EXPECT_DOUBLE_EQ(var_get<double>(&out), 30.0);
    // NaN taken first stays; a later NaN never replaces.
    ZVVar nan_first[] = {cell<double>(NaN), cell<double>(1)};
    out = run_aggre(find_aggre(dbl, "MIN"), nan_first, 2);
    EXPECT_TRUE(std::isnan(var_get<double>(&out)));
    ZVVar nan_later[] = {cell<double>(1), cell<double>(NaN)};
    out = run_aggre(find_aggre(dbl, "MIN"), nan_later, 2);
    EXPECT_EQ(var_get<double>(&out), 1.0);
    ZVVar fv[] = {cell<float>(1.5f), cell<float>(2.5f)};
    out = run_aggre(find_aggre(flt, "AVG"), fv, 2, 1);
    // FLOAT aggregates return a FLOAT of four bytes, unlike the FLOAT operators, which widen to
    // DOUBLE.
    EXPECT_EQ(var_len(&out), 4u);
    EXPECT_EQ(var_get<float>(&out), 2.0f);
    out = run_aggre(find_aggre(flt, "VARP"), fv, 2, 1);
    EXPECT_EQ(var_get<float>(&out), 0.25f);
}

TEST_F(FloatTest, PointAndBox) {
    ZVVar a[4] = {cell<double>(1), cell<double>(2), cell<double>(3), cell<double>(4)}, r{};
    make_point(a, &r);
    ASSERT_EQ(var_len(&r), 16u);
    double xy[2];
    std::memcpy(xy, var_data(&r), 16);
    EXPECT_EQ(xy[0], 1.0);
    EXPECT_EQ(xy[1], 2.0);
    // A NULL coordinate reads as 0 and does not make the shape NULL. The box made next from the
    // same cells is therefore (0, 2, 3, 4), whose corners are in order.
    a[0] = null_cell();
    make_point(a, &r);
    std::memcpy(xy, var_data(&r), 16);
    EXPECT_EQ(xy[0], 0.0);
    make_box(a, &r);
    ASSERT_EQ(var_len(&r), 32u);
    EXPECT_FALSE(var_is_null(&r));
    var_release(&r);
    // Values the shape words refuse: non-finite numbers, corners out of order.
    const double inf = std::numeric_limits<double>::infinity();
    // A point looks at the first two numbers only, so a NaN in the third spoils just the box. A
    // box needs finite numbers with the first corner not above the second on either axis. Equal
    // corners are allowed.
    const struct {
        double v[4];
        bool point_ok, box_ok;
    } cases[] = {
        {{1, 2, 3, 4}, true, true},      {{NaN, 2, 3, 4}, false, false}, {{1, NaN, 3, 4}, false, false},
        {{1, 2, NaN, 4}, true, false},   {{1, 2, 3, -inf}, true, false}, {{inf, 2, 3, 4}, false, false},
        {{3, 2, 1, 4}, true, false},     {{1, 4, 3, 2}, true, false},    {{1, 2, 1, 2}, true, true},
    };
    for (const auto& c : cases) {
        ZVVar in[4] = {cell<double>(c.v[0]), cell<double>(c.v[1]), cell<double>(c.v[2]), cell<double>(c.v[3])};
        EXPECT_EQ(raised_row([&] { make_point(in, &r); }), c.point_ok ? -1 : ERR_GEOM_BOUND) << c.v[0] << "," << c.v[1];
        EXPECT_EQ(raised_row([&] { make_box(in, &r); }), c.box_ok ? -1 : ERR_GEOM_BOUND)
            << c.v[0] << "," << c.v[1] << "," << c.v[2] << "," << c.v[3];
        // The cell is released after each round because the next one writes new shapes into it.
        var_release(&r);
    }
}

TEST_F(FloatTest, WireForms) {
    // Binary results go out with the high byte first, the reverse of the memory order that HEX and
    // BIN show. The length in front is four bytes.
    EXPECT_EQ(wire(double_output, cell<double>(1.0), false), be_len(8) + std::string("\x3F\xF0\0\0\0\0\0\0", 8));
    EXPECT_EQ(wire(float_output, cell<float>(1.0f), false), be_len(4) + std::string("\x3F\x80\0\0", 4));
    EXPECT_EQ(wire(double_output, cell<double>(0.1), true), be_len(3) + "0.1");
    // The client text of a FLOAT has six significant digits, so 0.1f reads 0.1 and 1234567 becomes
    // 1.23457e+06. The conversion to a string above shows 16 digits instead.
    EXPECT_EQ(wire(float_output, cell<float>(0.1f), true), be_len(3) + "0.1");
    EXPECT_EQ(wire(float_output, cell<float>(1234567.0f), true), be_len(11) + "1.23457e+06");
    // NULL is a zero length with no data after it, in text and in binary form alike.
    EXPECT_EQ(wire(double_output, null_cell(), true), std::string(4, '\0'));
    EXPECT_EQ(wire(float_output, null_cell(), false), std::string(4, '\0'));
    TType* t = make_type_double();
    EXPECT_STREQ(t->name, "DOUBLE");
    EXPECT_EQ(type_num(t->type_id), 9);
    EXPECT_EQ(t->fix_len, 8);
    t = make_type_float();
    EXPECT_EQ(type_num(t->type_id), 8);
    EXPECT_EQ(t->fix_len, 4);
}

}  // namespace
