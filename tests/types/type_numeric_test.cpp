// NUMERIC routines on cells: operators, functions, aggregates, conversions
// into NUMERIC, text and wire forms.
#include <cmath>
#include <limits>

#include "types/type_numeric.h"
#include "types_util.h"
#include "value_util.h"

using namespace zv::types;

namespace {

// Calls the NUMERIC routines on cells built from decimal text and compares the results as text, so
// that a case reads like the arithmetic it checks. Cells come from num, go through run or a direct
// call, and are printed by str; a raised error turns into "E" and its row, which lets one table
// hold both values and failures. Since printing drops trailing zeros of the fraction, tests that
// care about scale or sign read the decimal itself. Aggregates are found in the registry rows and
// run whole or as two merged partial states.
class NumericTest : public TypesTest {
protected:
    TypeRows rows = get_numeric_rows();

    // Modifier -1 sets no precision or scale, so the text is taken as written. A text that does
    // not parse fails the test but still yields a cell.
    static ZVVar num(const char* text) {
        Decimal d;
        EXPECT_EQ(str2numeric(text, static_cast<int32_t>(std::strlen(text)), &d, -1), DEC_OK) << text;
        ZVVar c{};
        set_numeric(&c, &d);
        return c;
    }
    // Tests for NULL first, because a NULL cell has no decimal to print.
    static std::string str(const ZVVar& c) {
        if (var_is_null(&c)) return "NULL";
        char buf[NUMERIC_STR_SIZE];
        numeric2str(var_decimal(&c), var_decimal_len(&c), buf);
        return buf;
    }
    // Runs a routine on cells; the result's text or "E<row>".
    std::string run(OpFn fn, std::initializer_list<ZVVar> args) {
        // Holds at most four arguments. They are copied side by side because a routine takes its
        // arguments as one array.
        ZVVar a[4];
        int i = 0;
        for (const ZVVar& c : args) a[i++] = c;
        ZVVar r{};
        int row = raised([&] { fn(a, &r); });
        return row == NO_RAISE ? str(r) : row_mark("E", row);
    }
};

// Division gives six fraction digits here and rounds the last, so 2/3 is 0.666667. The remainder
// takes the sign of the dividend: 7 by -2 is 1, -7 by 2 is -1. The limit is the 128-bit magnitude,
// about 3.4e38, not 38 digits: adding 1 to 38 nines gives 1e38 and fits, while multiplying them by
// 10 gives nearly 1e39 and raises row 73.
TEST_F(NumericTest, Operators) {
    struct Case { OpFn fn; const char* a; const char* b; const char* want; } cs[] = {
        {numeric_sub_n, "5", "5", "0"},
        {numeric_add_n, "1.25", "-0.25", "1"},
        {numeric_mul_n, "-1.5", "2", "-3"},
        {numeric_div_n, "1", "3", "0.333333"},
        {numeric_div_n, "2", "3", "0.666667"},
        {numeric_div_n, "1", "0", "E5"},
        {numeric_mod_n, "1", "0", "E5"},
        {numeric_mod_n, "7", "-2", "1"},
        {numeric_mod_n, "-7", "2", "-1"},
        {numeric_mod_n, "-7.5", "-2", "-1.5"},
        {numeric_mul_n, "99999999999999999999999999999999999999", "10", "E73"},
        {numeric_add_n, "99999999999999999999999999999999999999", "1", "100000000000000000000000000000000000000"},
    };
    for (const Case& c : cs) EXPECT_EQ(run(c.fn, {num(c.a), num(c.b)}), c.want) << c.a << " " << c.b;
    // The result cell starts as 5, so the check fails if the routine returns early on NULL and
    // leaves the old value in place.
    ZVVar r = num("5");
    ZVVar a[2] = {num("5"), null_cell()};
    numeric_add_n(a, &r);
    EXPECT_TRUE(var_is_null(&r));
    // The exact difference is zero, and zero has no sign.
    ZVVar d{};
    ZVVar ab[2] = {num("5"), num("5")};
    numeric_sub_n(ab, &d);
    EXPECT_FALSE(dec_negative(var_decimal(&d)));
}

// Values are compared, not their written scale: 1.5 equals 1.50. A NULL operand gives the truth
// value unknown in a cell that is itself not NULL.
TEST_F(NumericTest, Comparisons) {
    struct Case { OpFn fn; const char* a; const char* b; uint8_t want; } cs[] = {
        {numeric_e_cmp_n, "1.5", "1.50", BOOL_TRUE}, {numeric_ne_cmp_n, "1.5", "1.50", BOOL_FALSE},
        {numeric_g_cmp_n, "-2", "-3", BOOL_TRUE},    {numeric_l_cmp_n, "-2", "-3", BOOL_FALSE},
        {numeric_ge_cmp_n, "0", "0.000", BOOL_TRUE}, {numeric_le_cmp_n, "0.001", "0", BOOL_FALSE},
    };
    for (const Case& c : cs) {
        ZVVar a[2] = {num(c.a), num(c.b)}, r{};
        c.fn(a, &r);
        EXPECT_EQ(var_truth(&r), c.want) << c.a << " " << c.b;
    }
    ZVVar a[2] = {null_cell(), num("1")}, r{};
    numeric_e_cmp_n(a, &r);
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(var_truth(&r), BOOL_UNKNOWN);
}

// Rounding takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Truncation goes towards
// zero, ceiling upwards and floor downwards, which is why -2.5 gives -2, -2 and -3.
TEST_F(NumericTest, Functions) {
    EXPECT_EQ(run(numeri_round, {num("2.5")}), "3");
    EXPECT_EQ(run(numeri_round, {num("-2.5")}), "-3");
    EXPECT_EQ(run(numeri_trunc, {num("-2.5")}), "-2");
    EXPECT_EQ(run(numeric_ceiling, {num("-2.5")}), "-2");
    EXPECT_EQ(run(static_cast<OpFn>(numeric_floor), {num("-2.5")}), "-3");
    EXPECT_EQ(run(numeri_round1, {num("1.2345"), cell<int32_t>(2)}), "1.23");
    // A negative digit count works left of the point: -2 keeps whole hundreds, so 1234.5 becomes
    // 1200.
    EXPECT_EQ(run(numeri_round1, {num("1234.5"), cell<int32_t>(-2)}), "1200");
    // INT32_MIN has no positive counterpart in 32 bits, so a routine that simply negates the count
    // would overflow. With every digit cut the result is 0.
    EXPECT_EQ(run(numeri_trunc1, {num("1234.5"), cell<int32_t>(INT32_MIN)}), "0");
    EXPECT_EQ(run(numeri_round1, {num("1.5"), null_cell()}), "NULL");
    EXPECT_EQ(run(numeric_ceiling, {num("1.5")}), "2");
    // Rounding up past 128 bits is out of range.
    unsigned __int128 top = ~static_cast<unsigned __int128>(0);
    Decimal td;
    td.head = 0;
    std::memcpy(td.mag, &top, 16);
    ZVVar tv{};
    set_numeric(&tv, &td);
    // The largest 128-bit magnitude ends in 455; rounded to tens it would end in 460, which no
    // longer fits.
    EXPECT_EQ(run(numeri_round1, {tv, cell<int32_t>(-1)}), "E73");
    var_release(&tv);
    ZVVar r{};
    for (auto [text, want] : {std::pair{"0", 0}, {"2.5", 1}, {"-0.001", -1}}) {
        ZVVar v = num(text);
        numeric_sign(&v, &r);
        EXPECT_EQ(var_len(&r), 4u);
        EXPECT_EQ(var_get<int32_t>(&r), want) << text;
    }
    // ABS of a long negative value lands in the result's own buffer.
    Decimal d;
    ASSERT_EQ(i82numeric(-(int64_t(1) << 60), &d, make_num_mod(30, 2)), DEC_OK);
    ZVVar v{};
    set_numeric(&v, &d);
    // The ABS checks below need a value too long for the 8 inline bytes. With a shorter one there
    // would be no buffer to compare.
    ASSERT_GT(var_len(&v), 8u);
    ZVVar out{};
    numeric_abs(&v, &out);
    EXPECT_EQ(str(out), "1152921504606846976");
    // Separate buffers matter because both cells are released at the end of the test.
    EXPECT_NE(var_data(&out), var_data(&v));
    EXPECT_TRUE(out.len & VAR_PTR);
    EXPECT_EQ(run(numeric_ssub, {num("0")}), "0");
    // The result cell still holds the long value from ABS, so negating zero must replace it
    // completely and leave no sign.
    ZVVar z = num("0");
    numeric_ssub(&z, &out);
    EXPECT_FALSE(dec_negative(var_decimal(&out)));
    EXPECT_EQ(run(numeric_ssub, {num("-1.5")}), "1.5");
    EXPECT_EQ(run(numeric_sadd, {num("-1.5")}), "-1.5");
    EXPECT_EQ(run(numeric_sadd, {null_cell()}), "NULL");
    var_release(&v);
    var_release(&out);
}

// Extra fraction digits are cut, not rounded: 1.999 at (5,2) becomes 1.99. Precision less scale
// bounds the whole part, so (5,2) allows three whole digits and 1000 raises row 73, and (38,38)
// allows none. Text that is no number raises row 71, but empty text gives NULL. NaN and the
// infinities raise row 73 with or without a modifier.
TEST_F(NumericTest, Conversions) {
    struct Case { ConvFn fn; ZVVar src; int mod; const char* want; } cs[] = {
        {str_to_n, text_cell("abc"), -1, "E71"},
        {str_to_n, text_cell(""), -1, "NULL"},
        {str_to_n, text_cell("-"), -1, "E71"},
        {str_to_n, text_cell("."), -1, "E71"},
        {str_to_n, text_cell("e"), -1, "E71"},
        {str_to_n, text_cell("1e40"), -1, "E73"},
        {str_to_n, text_cell("123456"), make_num_mod(3, 0), "E73"},
        {str_to_n, text_cell(" 12.345 "), make_num_mod(5, 2), "12.34"},
        {i8_to_num, cell<int64_t>(123456), make_num_mod(3, 0), "E73"},
        {i8_to_num, cell<int64_t>(123), make_num_mod(3, 0), "123"},
        {i8_to_num, cell<int64_t>(123456), -1, "123456"},
        {i4_to_num, cell<int32_t>(-5), make_num_mod(5, 2), "-5"},
        {i4_to_num, cell<int32_t>(1000), make_num_mod(5, 2), "E73"},
        {i1_to_num, cell<int8_t>(-128), -1, "-128"},
        {i2_to_num, null_cell(), -1, "NULL"},
        {num_to_n, num("1.999"), make_num_mod(5, 2), "1.99"},
        {num_to_n, num("1234.5"), make_num_mod(5, 2), "E73"},
        {num_to_n, num("100000"), make_num_mod(38, 38), "E73"},
        {r8_to_num, cell<double>(0.1), -1, "0.1"},
        {r8_to_num, cell<double>(std::nan("")), -1, "E73"},
        {r8_to_num, cell<double>(INFINITY), make_num_mod(10, 2), "E73"},
        {r8_to_num, cell<double>(1234.5678), make_num_mod(6, 2), "1234.56"},
        {r8_to_num, cell<double>(12345.6), make_num_mod(6, 2), "E73"},
        {r4_to_num, cell<float>(0.1f), -1, "0.1"},
        {r4_to_num, cell<float>(-INFINITY), -1, "E73"},
    };
    for (Case& c : cs) {
        ZVVar r{};
        int row = raised([&] { c.fn(&c.src, c.mod, &r); });
        std::string got = row == NO_RAISE ? str(r) : row_mark("E", row);
        EXPECT_EQ(got, c.want) << c.want;
    }
    // A text result of the right scale keeps it.
    ZVVar s = text_cell("7"), r{};
    str_to_n(&s, make_num_mod(10, 3), &r);
    // Read from the decimal because the printed form drops trailing zeros and could not show the
    // scale.
    EXPECT_EQ(dec_scale(var_decimal(&r)), 3);
}

TEST_F(NumericTest, Aggregates) {
    check_rows(rows);
    ZVVar v[] = {num("1.25"), null_cell(), num("1.50"), num("-1000"), num("5")};
    // Split 0 uses one state; 1 and 3 divide the values between two states merged into a third.
    // For AVG over three values, split 3 leaves the second state empty, so merging an empty state
    // is covered too.
    for (int split : {0, 1, 3}) {
        ZVVar out = run_aggre(find_aggre(rows, "SUM"), v, 5, split);
        EXPECT_EQ(str(out), "-992.25") << split;
        out = run_aggre(find_aggre(rows, "MAX"), v, 5, split);
        EXPECT_EQ(str(out), "5") << split;
        out = run_aggre(find_aggre(rows, "MIN"), v, 5, split);
        EXPECT_EQ(str(out), "-1000") << split;
        // Only the first three values are averaged, and the NULL does not count: 2.75 / 2 is
        // 1.375.
        out = run_aggre(find_aggre(rows, "AVG"), v, 3, split);
        EXPECT_EQ(str(out), "1.375") << split;
        EXPECT_EQ(dec_scale(var_decimal(&out)), 7);
    }
    ZVVar one_two[] = {num("1"), num("2")};
    ZVVar out = run_aggre(find_aggre(rows, "AVG"), one_two, 2, 1);
    EXPECT_EQ(str(out), "1.5");
    EXPECT_EQ(dec_scale(var_decimal(&out)), 6);
    // A replaced longer value leaves no byte behind.
    ZVVar mx[] = {num("1000.000"), num("5000")};
    // Split 1 puts each value in its own state, so 5000 replaces 1000.000 during the merge rather
    // than in a step. Scale 0 shows that nothing of the old value's scale remains.
    out = run_aggre(find_aggre(rows, "MAX"), mx, 2, 1);
    EXPECT_EQ(str(out), "5000");
    EXPECT_EQ(dec_scale(var_decimal(&out)), 0);
    ZVVar none[] = {null_cell()};
    for (const char* name : {"SUM", "AVG", "MIN", "MAX"}) {
        // The only value is NULL and gets skipped, so the result comes from a state that never saw
        // a step.
        out = run_aggre(find_aggre(rows, name), none, 1);
        EXPECT_TRUE(var_is_null(&out)) << name;
    }
    // A NULL reaching a step is noted (row 964) and changes nothing.
    alignas(16) char st[AGG_STATE_SIZE] = {};
    ZVVar n = null_cell();
    // Called directly because run_aggre filters NULLs out before they reach a step.
    find_aggre(rows, "SUM")->step(st, &n);
    EXPECT_EQ(t.thd.err.row, 964);
    EXPECT_EQ(t.thd.err.level, LV_NOTICE);
    EXPECT_EQ(st[17], 0);
    // A sum beyond 128 bits is out of range.
    ZVVar huge[] = {num("99999999999999999999999999999999999999"), num("99999999999999999999999999999999999999"),
                    num("99999999999999999999999999999999999999"), num("99999999999999999999999999999999999999")};
    // Three such values, about 3e38, would still fit in 128 bits; the fourth brings the sum to
    // about 4e38.
    EXPECT_EQ(raised([&] { run_aggre(find_aggre(rows, "SUM"), huge, 4); }), ERR_DATA_LEN);
}

// On the wire a value is a four-byte big-endian length followed by its decimal text, in both
// result modes. NULL is sent as length 0 with no text.
TEST_F(NumericTest, TextAndWire) {
    ZVVar r{};
    ZVVar v = num("1.50");
    numeric_to_str(&v, &r);
    EXPECT_EQ(text_of(r), "1.5");
    EXPECT_EQ(wire(numeric_output, num("1.50"), false), be_len(3) + "1.5");
    EXPECT_EQ(wire(numeric_output, num("-0.05"), true), be_len(5) + "-0.05");
    EXPECT_EQ(wire(numeric_output, null_cell(), false), std::string(4, '\0'));
    TType* t = make_type_numeric();
    EXPECT_STREQ(t->name, "NUMERIC");
    EXPECT_EQ(type_num(t->type_id), 7);
    EXPECT_EQ(t->fix_len, 9);
    ZVVar a = num("2"), b = num("10");
    // 2 against 10 tells a numeric comparison from a textual one, which would put "10" first.
    EXPECT_EQ(t->cmp(var_data(&a), var_decimal_len(&a), var_data(&b), var_decimal_len(&b)), -1);
}

}  // namespace
