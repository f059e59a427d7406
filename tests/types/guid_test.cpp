// The GUID type: text forms, wire output, order, operators, conversions.
#include <gtest/gtest.h>

#include "runtime/upcall.h"
#include "types/type_guid.h"
#include "value_util.h"

using namespace zv::types;

namespace {

// Checks a type whose value is 16 raw bytes: parsing and printing, the wire form, ordering,
// equality and generation. Sample bytes are written in display order and stored reversed, so
// stored byte 15 supplies the first two hex digits. Routines write into a result cell passed by
// the caller, and a failure is seen as the row that raised_row returns, with its message left in
// the fixture's thread object. The generator is reached through a global pointer, so the test that
// sets it also clears it.
struct GuidTest : ::testing::Test {
    TestThd t;

    // A GUID cell from its 16 bytes written most significant (byte 15) first.
    static ZVVar guid_from_display(const uint8_t (&b15_to_0)[16]) {
        uint8_t g[16];
        for (int i = 0; i < 16; ++i) g[15 - i] = b15_to_0[i];
        ZVVar c{};
        SetStrVar(&c, g, 16);
        return c;
    }
};

const uint8_t kSample[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                             0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

TEST_F(GuidTest, TextFormsAndWireOutput) {
    ZVVar g = guid_from_display(kSample);
    CaptureDbc s;
    guid_output(&g, &s);
    // The wire form is 32 hex digits plus 4 hyphens, hence the length 36; the string conversions
    // below leave the hyphens out.
    EXPECT_EQ(s.out, len_word(36) + "01234567-89AB-CDEF-0123-456789ABCDEF");

    ZVVar r{};
    guid_upper(&g, &r);
    EXPECT_EQ(shown(r), "0123456789ABCDEF0123456789ABCDEF");
    guid_lower(&g, &r);
    EXPECT_EQ(shown(r), "0123456789abcdef0123456789abcdef");
    ZVVar c{};
    guid2str(&g, 10, &c);  // the declared length is not applied
    EXPECT_EQ(shown(c), "0123456789ABCDEF0123456789ABCDEF");

    ZVVar n = null_cell();
    // Empties the capture so that the comparison sees the null output alone, which is a zero
    // length word with no bytes after it.
    s.out.clear();
    guid_output(&n, &s);
    EXPECT_EQ(s.out, len_word(0));
    // r still holds text from the calls above, so this also shows that a null input replaces an
    // old result.
    guid_upper(&n, &r);
    EXPECT_TRUE(var_is_null(&r));
}

TEST_F(GuidTest, TextToGuid) {
    // Hyphens are skipped wherever they stand, even first or last, and both letter cases are
    // accepted; what counts is 32 hex digits.
    const char* good[] = {
        "01234567-89AB-CDEF-0123-456789ABCDEF", "0123456789ABCDEF0123456789ABCDEF",
        "0123456789abcdef0123456789abcdef",     "01234567-89ab-cdef-0123-456789abcdef",
        "0123-456789ABCDEF0123456789ABCD-EF",   "-0123456789ABCDEF0123456789ABCDEF-",
    };
    ZVVar want = guid_from_display(kSample);
    for (const char* text : good) {
        ZVVar src = text_cell(text), dst{};
        str2guid(&src, -1, &dst);
        ASSERT_EQ(var_len(&dst), 16u) << text;
        EXPECT_EQ(bytes_of(dst), bytes_of(want)) << text;
    }
    // These fail on a foreign character (G, a blank, a brace) or on the digit count: 31, 33 or
    // none.
    const char* bad[] = {
        "0123456789ABCDEF0123456789ABCDEG",  "0123456789ABCDEF 0123456789ABCDEF",
        "0123456789ABCDEF0123456789ABCDE",   "0123456789ABCDEF0123456789ABCDEF0",
        "",                                  "----",
        "{01234567-89AB-CDEF-0123-456789ABCDEF}",
    };
    for (const char* text : bad) {
        ZVVar src = text_cell(text), dst{};
        EXPECT_EQ(raised_row([&] { str2guid(&src, -1, &dst); }), ERR_DATA_FORMAT) << text;
    }
    // The message names the byte position of the first bad character.
    ZVVar blank = text_cell("01234567 89AB"), out{};
    EXPECT_EQ(raised_row([&] { str2guid(&blank, -1, &out); }), ERR_DATA_FORMAT);
    // Eight digits precede the blank, so positions count from zero. The text is also too short,
    // but the bad character is what gets reported.
    EXPECT_STREQ(t.thd.err.text, "bad data format at position 8");

    ZVVar n = null_cell(), dst{};
    str2guid(&n, -1, &dst);
    EXPECT_TRUE(var_is_null(&dst));
}

TEST_F(GuidTest, BinaryToGuidSharesSixteenBytes) {
    std::string b16(16, '\x5A'), b15(15, '\x5A');
    ZVVar src = text_cell(b16), dst{};
    bin_to_guid(&src, -1, &dst);
    // The result points at the source's own bytes and owns nothing, so the source must outlive it.
    EXPECT_EQ(var_data(&dst), var_data(&src));  // no copy
    EXPECT_EQ(dst.buf, nullptr);
    EXPECT_FALSE(dst.cap & CAP_OWNS_OBJ);
    ZVVar short_src = text_cell(b15);
    EXPECT_EQ(raised_row([&] { bin_to_guid(&short_src, -1, &dst); }), ERR_DATA_FORMAT);
}

TEST_F(GuidTest, RawOrderReadsLittleEndianHalves) {
    uint8_t a[16] = {}, b[16] = {};
    a[7] = 0x01;   // the high byte of the first half
    b[15] = 0xFF;  // the high byte of the second half, first in text
    // The first halves decide: a has 0x0100000000000000 there and b has 0. Text order would put b
    // higher, as its text starts with FF.
    EXPECT_EQ(guid_cmp(a, 16, b, 16), 1);
    EXPECT_EQ(guid_cmp(b, 16, a, 16), -1);
    EXPECT_EQ(guid_cmp(a, 16, a, 16), 0);
    uint8_t c[16] = {};
    // The second half of c is 1 and that of b is 0xFF00000000000000, so c is lower; a plain
    // byte-by-byte comparison would meet byte 8 first and say the opposite.
    c[8] = 1;
    EXPECT_EQ(guid_cmp(c, 16, b, 16), -1);  // ties on the first half go to the second
    // A null pointer with length 0 sorts after a value, and two of them tie.
    EXPECT_EQ(guid_cmp(nullptr, 0, a, 16), 1);
    EXPECT_EQ(guid_cmp(a, 16, nullptr, 0), -1);
    EXPECT_EQ(guid_cmp(nullptr, 0, nullptr, 0), 0);
}

TEST_F(GuidTest, EqualityOperators) {
    ZVVar args[2] = {guid_from_display(kSample), guid_from_display(kSample)};
    ZVVar r{};
    guid_e_cmp(args, &r);
    EXPECT_EQ(truth_of(r), "T");
    guid_ne_cmp(args, &r);
    EXPECT_EQ(truth_of(r), "F");
    uint8_t other[16] = {};
    SetStrVar(&args[1], other, 16);
    guid_e_cmp(args, &r);
    EXPECT_EQ(truth_of(r), "F");
    guid_ne_cmp(args, &r);
    EXPECT_EQ(truth_of(r), "T");
    // With a null operand both operators give unknown, so inequality is not simply the negation of
    // equality.
    var_set_null(&args[1]);
    guid_e_cmp(args, &r);
    EXPECT_EQ(truth_of(r), "U");
    guid_ne_cmp(args, &r);
    EXPECT_EQ(truth_of(r), "U");
}

TEST_F(GuidTest, SysGuidNeedsTheGenerator) {
    ZVVar r{};
    // Without a generator installed the call must raise instead of returning a value.
    g_catalog_up.alloc_guid = nullptr;
    EXPECT_EQ(raised_row([&] { get_sys_guid(nullptr, &r); }), ERR_NO_SUPPORT);
    g_catalog_up.alloc_guid = [](uint8_t* out) {
        for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(i);
    };
    get_sys_guid(nullptr, &r);
    ASSERT_EQ(var_len(&r), 16u);
    EXPECT_EQ(static_cast<uint8_t>(var_data(&r)[15]), 15);
    // The pointer is global, so leaving the stub installed would carry it into later tests.
    g_catalog_up.alloc_guid = nullptr;
}

}  // namespace
