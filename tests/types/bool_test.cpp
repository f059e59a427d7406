// BOOLEAN: operators, functions, conversions and the wire form.
#include "types/type_bool.h"
#include "types/type_int.h"
#include "types_util.h"

using namespace zv::types;

namespace {

// Checks BOOLEAN as a three-valued type whose unknown is a stored value distinct from a NULL cell.
// Tables of cells go through the operators, the is-true and is-false functions, the text and wire
// forms, and the conversions from integers, text and binary. Most tables pair an input cell with
// the truth byte expected in the result cell; conversions also name the error row. The last test
// ends with the type descriptor and its operator rows.
class BoolTest : public TypesTest {
protected:
    // Stores the byte as given, without a range check, which lets a later table use 7 as a truth
    // value.
    static ZVVar truth(uint8_t t) { return cell<uint8_t>(t); }
};

TEST_F(BoolTest, Operators) {
    // Two unknown values are equal and give TRUE, while a NULL operand gives UNKNOWN.
    struct Case { OpFn fn; ZVVar a, b; uint8_t want; } cs[] = {
        {bool_equ_bool, truth(BOOL_UNKNOWN), truth(BOOL_UNKNOWN), BOOL_TRUE},
        {bool_equ_bool, truth(BOOL_UNKNOWN), truth(BOOL_TRUE), BOOL_FALSE},
        {bool_equ_bool, truth(BOOL_FALSE), truth(BOOL_FALSE), BOOL_TRUE},
        {bool_ne_bool, truth(BOOL_TRUE), truth(BOOL_FALSE), BOOL_TRUE},
        {bool_equ_bool, null_cell(), truth(BOOL_TRUE), BOOL_UNKNOWN},
        {bool_ne_bool, truth(BOOL_TRUE), null_cell(), BOOL_UNKNOWN},
    };
    for (Case& c : cs) {
        ZVVar a[2] = {c.a, c.b}, r{};
        c.fn(a, &r);
        // Holds for the NULL operands too: their result is a one-byte cell containing
        // BOOL_UNKNOWN, not a NULL cell.
        EXPECT_FALSE(var_is_null(&r));
        EXPECT_EQ(var_len(&r), 1u);
        EXPECT_EQ(var_truth(&r), c.want);
    }
}

TEST_F(BoolTest, IsTrueIsFalse) {
    // NULL stays unknown under both functions, but a stored UNKNOWN answers FALSE to both.
    struct Case { ZVVar v; uint8_t is_true, is_false; } cs[] = {
        {null_cell(), BOOL_UNKNOWN, BOOL_UNKNOWN},
        {truth(BOOL_UNKNOWN), BOOL_FALSE, BOOL_FALSE},
        {truth(BOOL_TRUE), BOOL_TRUE, BOOL_FALSE},
        {truth(BOOL_FALSE), BOOL_FALSE, BOOL_TRUE},
    };
    for (Case& c : cs) {
        ZVVar r{};
        bool_is_true(&c.v, &r);
        EXPECT_EQ(var_truth(&r), c.is_true);
        EXPECT_EQ(var_len(&r), 1u);
        // Functions write the byte followed by zeros.
        EXPECT_EQ(r.v.bytes[1], 0);
        bool_is_false(&c.v, &r);
        EXPECT_EQ(var_truth(&r), c.is_false);
    }
    // The unknown of a comparison with NULL is not true.
    ZVVar cmp_args[2] = {null_cell(), cell<int32_t>(1)}, unknown{}, r{};
    // Comparing NULL with 1 leaves a stored unknown in the cell, so bool_is_true takes the FALSE
    // path rather than the one for NULL.
    int_e_cmp_i(cmp_args, &unknown);
    bool_is_true(&unknown, &r);
    EXPECT_EQ(var_truth(&r), BOOL_FALSE);
    EXPECT_EQ(wire(bool_output, unknown, false), be_len(1) + "U");
}

TEST_F(BoolTest, TextAndWire) {
    // The byte 7 is none of the three truth values and comes out exactly as UNKNOWN does.
    struct Case { ZVVar v; const char* text; const char* wire_char; } cs[] = {
        {truth(BOOL_TRUE), "TRUE", "T"}, {truth(BOOL_FALSE), "FALSE", "F"}, {truth(BOOL_UNKNOWN), "UNKNOW", "U"},
        {truth(7), "UNKNOW", "U"},
    };
    for (Case& c : cs) {
        ZVVar r{};
        bool2str(&c.v, &r);
        EXPECT_EQ(text_of(r), c.text);
        EXPECT_FALSE(r.len & VAR_PTR);
        // The text and binary modes must send the same thing, a length of 1 and one letter.
        for (bool text : {false, true}) EXPECT_EQ(wire(bool_output, c.v, text), be_len(1) + c.wire_char);
    }
    // NULL is four zero bytes with nothing after them, so it differs from all truth values, which
    // have length 1.
    EXPECT_EQ(wire(bool_output, null_cell(), true), std::string(4, '\0'));
    // r starts as TRUE so that the NULL result has to be written, not left over.
    ZVVar n = null_cell(), r = truth(BOOL_TRUE);
    bool2str(&n, &r);
    EXPECT_TRUE(var_is_null(&r));
    uint8_t u = BOOL_UNKNOWN, f = BOOL_FALSE, tr = BOOL_TRUE;
    // These calls fix the sort order: UNKNOWN comes before FALSE, FALSE before TRUE, and a null
    // pointer after UNKNOWN.
    EXPECT_EQ(bool_cmp(&u, 1, &f, 1), -1);
    EXPECT_EQ(bool_cmp(&tr, 1, &f, 1), 1);
    EXPECT_EQ(bool_cmp(nullptr, 0, &u, 1), 1);
}

TEST_F(BoolTest, Conversions) {
    // A want of -1 stands for a NULL result. INT32_MIN has a zero low byte, so narrowing it before
    // the range check would turn it into FALSE. Text is accepted by its first letter in either
    // case, as "Tomato" shows, and empty text becomes NULL without an error. One binary byte is
    // taken over unchanged, even 7, but two bytes are an error.
    struct Case { ConvFn fn; ZVVar v; int row; int want; } cs[] = {
        {i4_to_bool, cell<int32_t>(2), ERR_DATA_FORMAT, -1},
        {i4_to_bool, cell<int32_t>(-1), NO_RAISE, BOOL_UNKNOWN},
        {i4_to_bool, cell<int32_t>(INT32_MIN), ERR_DATA_FORMAT, -1},
        {i1_to_bool, cell<int8_t>(1), NO_RAISE, BOOL_TRUE},
        {i2_to_bool, cell<int16_t>(0), NO_RAISE, BOOL_FALSE},
        {i2_to_bool, null_cell(), NO_RAISE, -1},
        {str_to_bool, text_cell(""), NO_RAISE, -1},
        {str_to_bool, text_cell("yes"), ERR_DATA_FORMAT, -1},
        {str_to_bool, text_cell("Tomato"), NO_RAISE, BOOL_TRUE},
        {str_to_bool, text_cell("f"), NO_RAISE, BOOL_FALSE},
        {str_to_bool, text_cell("true"), NO_RAISE, BOOL_TRUE},
        {bin_to_bool, text_cell("\x07"), NO_RAISE, 7},
        {bin_to_bool, text_cell("ab"), ERR_DATA_FORMAT, -1},
    };
    for (Case& c : cs) {
        // The target starts as TRUE, so the cases that raise also prove that the converter leaves
        // NULL behind instead of the old value.
        ZVVar d = truth(BOOL_TRUE);
        ASSERT_EQ(raised([&] { c.fn(&c.v, -1, &d); }), c.row) << c.want;
        if (c.want < 0) {
            EXPECT_TRUE(var_is_null(&d));
        } else {
            ASSERT_FALSE(var_is_null(&d));
            EXPECT_EQ(var_truth(&d), c.want);
            EXPECT_EQ(var_len(&d), 1u);
        }
    }
    TType* t = make_type_bool();
    EXPECT_STREQ(t->name, "BOOLEAN");
    EXPECT_EQ(type_num(t->type_id), 2);
    EXPECT_EQ(t->fix_len, 1);
    TypeRows rows = get_bool_rows();
    check_rows(rows);
    EXPECT_EQ(find_op(rows, "=", "BOOLEAN")->commutator, nullptr);
}

}  // namespace
