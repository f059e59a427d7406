// ROWID and ROWVERSION: text forms, wire output and operators.
#include <gtest/gtest.h>

#include "types/type_rowid.h"
#include "types/type_rowver.h"
#include "value_util.h"

using namespace zv::types;

namespace {

// Checks two identifier types: a 16-byte row id that travels as base64 text, and a 64-bit unsigned
// row version that travels as raw bytes. Row id tests send a value through the output routine,
// strip the four-byte length word and parse the rest back to the same bytes. Row version tests set
// cells directly and run the operators from a table. In both types a null operand makes a
// comparison unknown, and a null value goes out as a zero length word.
struct IdentTest : ::testing::Test {
    TestThd t;
};

TEST_F(IdentTest, RowidGoesOutAsBase64AndComesBack) {
    std::string id;
    // The bytes run from 0xF0 to 0xFF, so the high bit is set in each and signed char handling
    // would show.
    for (int i = 0; i < 16; ++i) id += static_cast<char>(0xF0 + i);
    ZVVar v = text_cell(id);
    CaptureDbc s;
    rowid_output(&v, &s);
    // Fifteen bytes make 20 base64 characters, and the sixteenth makes two more plus "==", which
    // gives 24 after the 4-byte length.
    ASSERT_EQ(s.out.size(), 4u + 24);
    EXPECT_EQ(s.out.substr(0, 4), len_word(24));
    std::string text = s.out.substr(4);
    EXPECT_EQ(text.substr(22), "==");

    ZVVar src = text_cell(text), back{};
    str_to_rowid(&src, -1, &back);
    EXPECT_EQ(bytes_of(back), id);
    ZVVar args[2] = {v, back};
    ZVVar r{};
    rowid_e_cmp(args, &r);
    EXPECT_EQ(truth_of(r), "T");

    // Blanks and line breaks inside the text are skipped.
    ZVVar spaced = text_cell(text.substr(0, 10) + " \n" + text.substr(10)), again{};
    str_to_rowid(&spaced, -1, &again);
    EXPECT_EQ(bytes_of(again), id);
}

TEST_F(IdentTest, RowidTextMustHoldSixteenBytes) {
    // A stands for six zero bits, so the accepted texts decode to 16 zero bytes. Without padding,
    // 22 characters give 132 bits: 16 bytes and 4 spare bits.
    struct Case { const char* text; bool ok; } cases[] = {
        {"AAAAAAAAAAAAAAAAAAAAAA==", true},
        {"AAAAAAAAAAAAAAAAAAAAAA", true},  // the padding may be left off
        {"", false},
        {"AAAAAAAAAAAAAAAAAAAA", false},           // 15 bytes
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},   // 21 bytes
        {"AAAAAAAAAAAAAAAAAAAAAAAA", false},       // 18 bytes
        {"=AAAAAAAAAAAAAAAAAAAAAAAAAAA", false},   // malformed padding
    };
    for (const Case& c : cases) {
        ZVVar src = text_cell(c.text), dst{};
        int row = raised_row([&] { str_to_rowid(&src, -1, &dst); });
        if (c.ok) {
            // raised_row gives -1 when nothing was raised.
            EXPECT_EQ(row, -1) << c.text;
            EXPECT_EQ(bytes_of(dst), std::string(16, '\0')) << c.text;
        } else {
            EXPECT_EQ(row, ERR_DATA_FORMAT) << c.text;
        }
    }
}

TEST_F(IdentTest, RowidEqualityAndNull) {
    ZVVar args[2] = {text_cell(std::string(16, 'a')), text_cell(std::string(16, 'b'))};
    ZVVar r{};
    rowid_e_cmp(args, &r);
    EXPECT_EQ(truth_of(r), "F");
    args[1] = text_cell(std::string(15, 'a'));  // a shorter operand is not equal
    rowid_e_cmp(args, &r);
    EXPECT_EQ(truth_of(r), "F");
    // A null operand takes precedence over the length mismatch that gave false just above.
    var_set_null(&args[0]);
    rowid_e_cmp(args, &r);
    EXPECT_EQ(truth_of(r), "U");

    CaptureDbc s;
    rowid_output(&args[0], &s);
    EXPECT_EQ(s.out, len_word(0));
}

TEST_F(IdentTest, RowversionOperatorsAreUnsigned) {
    using Fn = void (*)(ZVVar*, ZVVar*);
    // ~0ull would be -1 if read as signed, so the rows that pair it with 1 or 0 would come out
    // reversed under a signed comparison.
    struct Case { uint64_t a, b; Fn fn; const char* want; } cases[] = {
        {~0ull, 1, rowver_g_cmp, "T"}, {~0ull, 1, rowver_l_cmp, "F"}, {1, 1, rowver_ge_cmp, "T"},
        {1, 2, rowver_le_cmp, "T"},    {2, 1, rowver_le_cmp, "F"},    {5, 5, rowver_e_cmp, "T"},
        {5, 6, rowver_e_cmp, "F"},     {5, 6, rowver_ne_cmp, "T"},    {5, 5, rowver_ne_cmp, "F"},
        {0, ~0ull, rowver_ge_cmp, "F"},
    };
    for (const Case& c : cases) {
        ZVVar args[2] = {};
        var_set<uint64_t>(&args[0], c.a);
        var_set<uint64_t>(&args[1], c.b);
        ZVVar r{};
        c.fn(args, &r);
        EXPECT_EQ(truth_of(r), c.want) << c.a << " " << c.b;
    }
    Fn all[] = {rowver_g_cmp, rowver_l_cmp, rowver_ge_cmp, rowver_le_cmp, rowver_e_cmp, rowver_ne_cmp};
    for (Fn fn : all) {
        // The first cell is only zero-initialised and counts as null, so the six operators must
        // answer unknown.
        ZVVar args[2] = {};
        var_set<uint64_t>(&args[1], 1);
        ZVVar r{};
        fn(args, &r);
        EXPECT_EQ(truth_of(r), "U");
    }
}

TEST_F(IdentTest, RowversionWireBytes) {
    ZVVar v{};
    var_set<uint64_t>(&v, 1);
    CaptureDbc s;
    rowver_output(&v, &s);
    // The length word is big-endian (00 00 00 08), but the value follows with its low byte first.
    EXPECT_EQ(hex_of(s.out), "00 00 00 08 01 00 00 00 00 00 00 00");
    var_set_null(&v);
    s.out.clear();
    rowver_output(&v, &s);
    EXPECT_EQ(hex_of(s.out), "00 00 00 00");
}

}  // namespace
