// BINARY values: functions and wire output.
#include <gtest/gtest.h>

#include "types/type_binary.h"
#include "value_util.h"

using namespace zv::types;

namespace {

// Runs the hex, Base64, MD5, equality and wire-output functions of BINARY over tables of inputs
// and compares what they give with literal expectations. Argument cells are built from text or as
// NULL, and results are read back as text, as a truth letter, or as the bytes a CaptureDbc
// collected. Each test gets its own TestThd through the fixture.
struct BinaryTest : ::testing::Test {
    TestThd t;
};

TEST_F(BinaryTest, Functions) {
    using Fn = void (*)(ZVVar*, ZVVar*);
    // Base64 inputs cover each padding: 3 bytes need none, 5 bytes (3 + 2) end in one "=", and 13
    // bytes (4 * 3 + 1) end in two. MD5 is expected as 16 raw bytes, not as hex text.
    struct Case { Fn fn; std::string in; std::string out; } cases[] = {
        {binary_upper, "\x0A\xFF", "0AFF"},
        {binary_lower, "\x0A\xFF", "0aff"},
        {binary_upper, "", ""},
        {binary_upper, "0123456789", "30313233343536373839"},
        {base64_encode_func, "abc", "YWJj"},
        {base64_encode_func, "hello", "aGVsbG8="},
        {base64_encode_func, "", ""},
        {base64_encode_func, "hello world!!", "aGVsbG8gd29ybGQhIQ=="},
        {base64_decode_func, "YWJj", "abc"},
        {base64_decode_func, "aGVsbG8=", "hello"},
        {base64_decode_func, "aGVsbG8gd29ybGQhIQ==", "hello world!!"},
        {base64_decode_func, "Y=", ""},  // malformed: empty, not NULL
        {binary_md5_func, "abc", std::string("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72", 16)},
    };
    for (const Case& c : cases) {
        ZVVar arg = text_cell(c.in), r{};
        c.fn(&arg, &r);
        EXPECT_EQ(shown(r), c.out) << c.in;
        // r still holds the previous result here, so a function that merely returned on NULL
        // without marking r would fail.
        ZVVar n = null_cell();
        c.fn(&n, &r);
        EXPECT_TRUE(var_is_null(&r));
    }
}

TEST_F(BinaryTest, Equality) {
    // A NULL on either side, or on both, gives "U" and never "T".
    struct Case { const char* a; const char* b; const char* want; } cases[] = {
        {"abc", "abc", "T"}, {"abc", "abd", "F"}, {"abc", "ab", "F"}, {"", "", "T"},
        {"ab", nullptr, "U"}, {nullptr, nullptr, "U"},
    };
    for (const Case& c : cases) {
        ZVVar args[2] = {c.a ? text_cell(c.a) : null_cell(), c.b ? text_cell(c.b) : null_cell()};
        ZVVar r{};
        binary_e_cmp(args, &r);
        EXPECT_EQ(truth_of(r), c.want) << (c.a ? c.a : "NULL") << " " << (c.b ? c.b : "NULL");
    }
}

TEST_F(BinaryTest, ResultCellIsReused) {
    ZVVar arg = text_cell(std::string(40, 'x')), r{};
    binary_upper(&arg, &r);
    char* buf = r.buf;
    ASSERT_NE(buf, nullptr);
    ZVVar small = text_cell(std::string(20, 'y'));
    binary_upper(&small, &r);
    // 40 input bytes became 80 hex digits, and 20 need only 40, so the second result fits the
    // buffer and the address must not change.
    EXPECT_EQ(r.buf, buf);
    std::string want;
    // 'y' is byte 0x79. Comparing the whole text also shows that no digits of the longer first
    // result remain.
    for (int i = 0; i < 20; ++i) want += "79";
    EXPECT_EQ(shown(r), want);
}

TEST_F(BinaryTest, WireOutput) {
    struct Case { ZVVar v; std::string wire; } cases[] = {
        {null_cell(), len_word(0)},
        {text_cell(""), len_word(0)},  // the empty value goes out like NULL
        {text_cell("ab"), len_word(2) + "ab"},
        {text_cell(std::string(300, 'z')), len_word(300) + std::string(300, 'z')},
    };
    for (Case& c : cases) {
        CaptureDbc s;
        binary_output(&c.v, &s);
        EXPECT_EQ(s.out, c.wire);
    }
}

}  // namespace
