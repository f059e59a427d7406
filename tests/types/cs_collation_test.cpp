// Comparison, sort keys, LIKE and case conversion in the _ci, _cs, _bin and
// Unicode collations: trailing blanks, escapes and multi-byte characters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_thd.h"
#include "types/charset/cs_sets.h"

using namespace zv::types;

namespace {

// Fixture for calling the collation and character set functions directly, without going through
// SQL values. The character sets are initialised once for the whole suite and shared by its tests,
// while each test gets a thread object of its own, where a raised error is recorded. The tests
// look up a set by name or id and call through its coll table for comparing, keys and LIKE, or its
// cset table for case, lengths and positions.
class Collation : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_charsets(); }
    TestThd thd;
};

// Comparison functions and memcmp promise just the sign of their result, so values are reduced to
// -1, 0 or 1 before they are compared.
int sign(int r) { return (r > 0) - (r < 0); }

int cmp_sp(const CharSet* cs, const std::string& a, const std::string& b) {
    return sign(cs->coll->strnncollsp(cs, a.data(), a.size(), b.data(), b.size(), false));
}

std::string key(const CharSet* cs, const std::string& s, size_t room) {
    // The room is prefilled with a fixed byte and returned whole. Callers compare all of it, so a
    // tail that strnxfrm left unwritten shows the same value on each run.
    std::string k(room, '\x7');
    cs->coll->strnxfrm(cs, k.data(), room, s.data(), s.size());
    return k;
}

TEST_F(Collation, PadSpaceComparison) {
    // The shorter text compares as if padded with blanks. So abc equals ABC with two blanks in
    // latin1_swedish_ci, and abc is greater than abc with a tab, because a blank sorts after a
    // tab. The binary collation does not pad, and there the shorter text comes first. Language
    // rules show in the accented letters: E5 sorts after z in the Swedish collation and before it
    // in the general one, and the Spanish one puts F1 between n and o.
    struct Case { const char* coll; std::string a, b; int expect; } cases[] = {
        {"latin1_swedish_ci", "abc", "ABC  ", 0},     {"latin1_swedish_ci", "abc", "abc\t", 1},
        {"latin1_swedish_ci", "abc", "abcd", -1},     {"latin1_bin", "abc", "ABC", 1},
        {"latin1_bin", "abc", "abc   ", 0},           {"latin1_general_cs", "abc", "ABC", -1},
        {"latin1_general_ci", "\xE9", "E", 0},        {"latin1_german2_ci", "\xFC", "ue", 1},
        {"latin1_swedish_ci", "\xE5", "z", 1},        {"latin1_general_ci", "\xE5", "z", -1},
        {"cp1251_general_ci", "\xE0", "\xC0", 0},     {"cp1251_bin", "\xE0", "\xC0", 1},
        {"koi8r_general_ci", "\xC1", "\xE1", 0},      {"binary", "abc", "abc ", -1},
        {"gbk_chinese_ci", "abc", "ABC ", 0},         {"gbk_chinese_ci", "\xC4\xE3", "\xC4\xE3 ", 0},
        {"gbk_chinese_ci", "a\xC4\xE3", "A\xC4\xE4", -1}, {"gbk_bin", "abc", "ABC", 1},
        {"gbk_bin", "\xC4\xE3  ", "\xC4\xE3", 0},     {"big5_chinese_ci", "x", "X", 0},
        {"utf8_general_ci", "abc", "ABC  ", 0},       {"utf8_general_ci", "\xC3\xA9t\xC3\xA9", "ETE", 0},
        {"utf8_general_ci", "abc", "abc\t", 1},       {"utf8_general_ci", "\xD0\xB0", "\xD0\x90", 0},
        {"utf8_bin", "\xC3\xA9", "e", 1},             {"utf8_bin", "abc", "abc  ", 0},
        {"utf8_unicode_ci", "\xC3\xA9", "E", 0},      {"utf8_unicode_ci", "abc ", "ABC", 0},
        {"utf8_swedish_ci", "\xC3\xA5", "z", 1},      {"utf8_unicode_ci", "\xC3\xA5", "z", -1},
        {"utf8_spanish_ci", "\xC3\xB1", "o", -1},     {"utf8_spanish_ci", "\xC3\xB1", "n", 1},
        {"ucs2_general_ci", std::string("\0a", 2), std::string("\0A\0 ", 4), 0},
        {"ucs2_bin", std::string("\0a", 2), std::string("\0A", 2), 1},
        {"ucs2_unicode_ci", std::string("\0\xE9", 2), std::string("\0E", 2), 0},
    };
    for (const Case& c : cases) {
        const CharSet* cs = load_charset(c.coll);
        ASSERT_NE(cs, nullptr) << c.coll;
        EXPECT_EQ(cmp_sp(cs, c.a, c.b), c.expect) << c.coll << " " << c.a << " | " << c.b;
        // Swapping the operands must flip the sign, which catches a function that pads just one
        // side.
        EXPECT_EQ(cmp_sp(cs, c.b, c.a), -c.expect) << c.coll << " " << c.b << " | " << c.a;
    }
}

// A malformed UCS-2 unit (a lone surrogate) reads as U+FFFD and is passed
// over whole, so long texts of them stay within their work buffers and the
// characters after one are read in step.
TEST_F(Collation, MalformedUcs2UnitsInUnicodeCollations) {
    const CharSet* cs = load_charset("ucs2_unicode_ci");
    ASSERT_NE(cs, nullptr);
    // 300 and 600 bytes are whole two-byte units, and 601 leaves half a unit at the end.
    for (size_t n : {300u, 600u, 601u}) {
        // Each pair of these bytes is the unit D8D8, a high surrogate that no low surrogate
        // follows, so the whole text is malformed.
        std::string bad(n, '\xD8');
        EXPECT_EQ(cmp_sp(cs, bad, bad), 0) << n;
        size_t room = cs->coll->strnxfrmlen(cs, n);
        // The same input and room must give the same key twice; a difference would point to bytes
        // read from beyond the text.
        EXPECT_EQ(key(cs, bad, room), key(cs, bad, room)) << n;
    }
    // The lone surrogate D800 equals a real U+FFFD, and the a after it still lines up, so exactly
    // one unit was passed over.
    EXPECT_EQ(cmp_sp(cs, std::string("\xD8\0\0a", 4), std::string("\xFF\xFD\0a", 4)), 0);
}

// Sort keys order texts as the comparison does, in every collation.
TEST_F(Collation, SortKeysAgreeWithComparison) {
    const std::string texts[] = {"", "a", "A", "ab", "ab ", "ab\t", "b", "Z", "~", "1", " a", "a b"};
    // Walks the ids from 1 and uses the set without a null check, so it relies on get_charset
    // returning one for each id in the range.
    for (uint32_t id = 1; id < CS_SLOTS; ++id) {
        const CharSet* cs = get_charset(id);
        // The sample texts are single-byte characters, which would be misread as halves of
        // characters in sets such as UCS-2.
        if (cs->mbminlen != 1) continue;
        for (const std::string& a : texts)
            for (const std::string& b : texts) {
                // Both keys get the same room, enough for 8 bytes of text while the longest sample
                // has three, so no difference is lost by cutting off a key.
                size_t room = cs->coll->strnxfrmlen(cs, 8);
                int k = sign(std::memcmp(key(cs, a, room).data(), key(cs, b, room).data(), room));
                EXPECT_EQ(k, cmp_sp(cs, a, b)) << cs->name << " '" << a << "' '" << b << "'";
            }
    }
}

TEST_F(Collation, SortKeyNeverPassesItsRoom) {
    for (uint32_t id = 1; id < CS_SLOTS; ++id) {
        const CharSet* cs = get_charset(id);
        std::string text(40, 'x');
        std::string buf(12, '#');
        // The function is told of 5 bytes in a buffer of 12 while the text has 40. The 7 marker
        // bytes behind must survive.
        cs->coll->strnxfrm(cs, buf.data(), 5, text.data(), text.size());
        EXPECT_EQ(buf.substr(5), std::string(7, '#')) << cs->name;
    }
}

TEST_F(Collation, Like) {
    // An escape of 0 means there is none. Unlike the comparison above, LIKE counts trailing
    // blanks, so abc with a blank does not match abc. An underscore stands for one character
    // whatever its bytes: the two GBK characters match two underscores but not three, and C4
    // followed by an underscore can't match half of C4 E3. The mississippi cases need the first
    // percent sign to retry, since the text after an early match may not fit the rest of the
    // pattern.
    struct Case { const char* coll; std::string text, pattern; int escape; bool match; } cases[] = {
        {"latin1_swedish_ci", "Hello", "h%O", 0, true},        {"latin1_bin", "Hello", "h%O", 0, false},
        {"latin1_swedish_ci", "Hello", "H_llo", 0, true},      {"latin1_swedish_ci", "Hello", "H_lo", 0, false},
        {"latin1_swedish_ci", "50%", "50\\%", '\\', true},     {"latin1_swedish_ci", "500", "50\\%", '\\', false},
        {"latin1_swedish_ci", "a_b", "a#_b", '#', true},       {"latin1_swedish_ci", "axb", "a#_b", '#', false},
        {"latin1_swedish_ci", "a#b", "a##b", '#', true},       {"latin1_swedish_ci", "abc ", "abc", 0, false},
        {"latin1_swedish_ci", "abc", "abc ", 0, false},        {"latin1_swedish_ci", "", "%", 0, true},
        {"latin1_swedish_ci", "", "_", 0, false},              {"latin1_swedish_ci", "abcabd", "%ab_", 0, true},
        {"latin1_swedish_ci", "aXbXc", "%b%c", 0, true},       {"latin1_swedish_ci", "mississippi", "%iss%ppi", 0, true},
        {"latin1_swedish_ci", "mississippi", "%iss%ppx", 0, false},
        {"gbk_chinese_ci", "\xC4\xE3\xBA\xC3", "_\xBA\xC3", 0, true},
        {"gbk_chinese_ci", "\xC4\xE3\xBA\xC3", "__", 0, true},  {"gbk_chinese_ci", "\xC4\xE3\xBA\xC3", "___", 0, false},
        {"gbk_chinese_ci", "A\xC4\xE3", "a%", 0, true},         {"gbk_bin", "A\xC4\xE3", "a%", 0, false},
        {"gbk_chinese_ci", "\xC4\xE3", "\xC4_", 0, false},      {"gb18030_chinese_ci", "\x81\x30\x81\x30z", "_Z", 0, true},
        {"utf8_general_ci", "\xC3\xA9t\xC3\xA9", "ET_", 0, true}, {"utf8_general_ci", "\xE4\xBD\xA0", "_", 0, true},
        {"utf8_bin", "\xC3\xA9t\xC3\xA9", "ET_", 0, false},     {"utf8_bin", "\xC3\xA9t\xC3\xA9", "\xC3\xA9%", 0, true},
        {"utf8_unicode_ci", "Stra\xC3\x9F" "e", "stra_e", 0, true},
        {"ucs2_general_ci", std::string("\0a\0b", 4), std::string("\0A%", 3), 0, true},
    };
    for (const Case& c : cases) {
        const CharSet* cs = load_charset(c.coll);
        ASSERT_NE(cs, nullptr) << c.coll;
        // wildcmp takes start and end pointers rather than lengths, and returns 0 for a match.
        int r = cs->coll->wildcmp(cs, c.text.data(), c.text.data() + c.text.size(), c.pattern.data(),
                                  c.pattern.data() + c.pattern.size(), c.escape, '_', '%');
        EXPECT_EQ(r == 0, c.match) << c.coll << " '" << c.text << "' LIKE '" << c.pattern << "'";
    }
}

TEST_F(Collation, LikeRangeBoundsMatchingTexts) {
    const CharSet* cs = load_charset("latin1_swedish_ci");
    // The buffers have exactly the 6 bytes passed as the room, so the bounds may have no closing
    // zero, and minl and maxl must be used as their lengths.
    char mn[6], mx[6];
    size_t minl, maxl;
    cs->coll->like_range(cs, "ab_d%", 5, '\\', '_', '%', 6, mn, mx, &minl, &maxl);
    // The three texts match ab_d% without regard to case. The last has a blank for the underscore,
    // a low-sorting character that would fall outside a lower bound set too high.
    for (const char* t : {"abcd", "ABxDzz", "ab d"}) {
        EXPECT_LE(cs->coll->strnncollsp(cs, mn, minl, t, std::strlen(t), false), 0) << t;
        EXPECT_GE(cs->coll->strnncollsp(cs, mx, maxl, t, std::strlen(t), false), 0) << t;
    }
}

TEST_F(Collation, CaseConversion) {
    // Here up is the upper case of in, and down is the lower case of up rather than of in. In GBK
    // and GB18030 the bytes of a multi-byte character must stay as they are, even those that look
    // like ASCII, and the binary set changes nothing.
    struct Case { const char* set; std::string in, up, down; } cases[] = {
        {"latin1", "Ab\xE9\xC9", "AB\xC9\xC9", "ab\xE9\xE9"},
        {"cp1251", "\xE0\xC0z", "\xC0\xC0Z", "\xE0\xE0z"},
        {"gbk", "a\xC4\xE3Z", "A\xC4\xE3Z", "a\xC4\xE3z"},
        {"gb18030", "a\x81\x30\x81\x30z", "A\x81\x30\x81\x30Z", "a\x81\x30\x81\x30z"},
        {"utf8", "a\xC3\xA9\xD0\xB1", "A\xC3\x89\xD0\x91", "a\xC3\xA9\xD0\xB1"},
        {"utf8", "\xC9\x90x", "\xE2\xB1\xAFX", "\xC9\x90x"},  // U+0250 grows to U+2C6F
        {"ucs2", std::string("\0a\0\xE9", 4), std::string("\0A\0\xC9", 4), std::string("\0a\0\xE9", 4)},
        {"binary", "aB", "aB", "aB"},
    };
    for (const Case& c : cases) {
        const CharSet* cs = load_charset(c.set);
        // Upper case can take more bytes than the input: C9 90 becomes E2 B1 AF. caseup_multiply
        // gives the factor by which the buffer has to be larger.
        std::string buf(c.in.size() * cs->caseup_multiply, '\0');
        size_t n = cs->cset->caseup(cs, c.in.data(), c.in.size(), buf.data(), buf.size());
        EXPECT_EQ(buf.substr(0, n), c.up) << c.set;
        n = cs->cset->casedn(cs, c.up.data(), c.up.size(), buf.data(), buf.size());
        EXPECT_EQ(buf.substr(0, n), c.set == std::string("utf8") && c.in[0] == '\xC9' ? std::string("\xC9\x90x") : c.down)
            << c.set;
        // In place, with the room the multiply gives.
        std::string inplace = c.in + std::string(c.in.size() * (cs->caseup_multiply - 1), '\0');
        // Source and target are the same memory, with the original length as input and the padded
        // size as room. When C9 90 grows by a byte, the x behind it must not be overwritten before
        // it is read.
        n = cs->cset->caseup(cs, inplace.data(), c.in.size(), inplace.data(), inplace.size());
        EXPECT_EQ(inplace.substr(0, n), c.up) << c.set << " in place";
    }
}

TEST_F(Collation, CaseConversionWithoutRoomRaises) {
    const CharSet* cs = load_charset("utf8");
    std::string in = "\xC9\x90\xC9\x90";  // grows to six bytes
    // One byte less than needed: the first character's three bytes fit and the second's do not, so
    // the conversion must raise instead of cutting it short.
    char out[5];
    ExFrame fr;
    try {
        cs->cset->caseup(cs, in.data(), in.size(), out, sizeof out);
        FAIL() << "no error";
    } catch (const RkError& e) {
        // The exception is handed to the frame first; the row is then read from the current
        // thread's error.
        fr.caught(e);
        EXPECT_EQ(curr_thd()->err.row, ERR_DATA_FORMAT);
    }
}

// Trailing blanks of UCS-2 text are whole units U+0020: a unit whose low
// byte is 0x20 is a character of its own.
TEST_F(Collation, Ucs2TrailingBlanksAreWholeUnits) {
    const CharSet* cs = load_charset("ucs2");
    // The wanted lengths are in bytes. An a with two blanks gives 2, while 4E 20 at the end is
    // kept although its last byte is 20. With an odd length the stray byte is not part of a blank,
    // so 3 stays 3.
    struct Case { std::string text; size_t want; } cases[] = {
        {std::string("\0a\0 \0 ", 6), 2}, {std::string("\0a\x4E\x20", 4), 4},
        {std::string("\x4E\x20\0 ", 4), 2}, {std::string("\0a\0", 3), 3}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(cs->cset->lengthsp(cs, c.text.data(), c.text.size()), c.want);
    // If 4E 20 were stripped as a blank, the two texts would compare equal instead of giving 1.
    EXPECT_EQ(cmp_sp(cs, std::string("\0a\x4E\x20", 4), std::string("\0a", 2)), 1);
}

TEST_F(Collation, CountingAndPositions) {
    // pos2 is the byte offset after two characters, so for GB18030 it is 4 + 2 = 6 and for ujis 3
    // + 2 = 5. A malformed byte counts as one character, as FF does in UTF-8. The lone GBK byte 81
    // has no second character, so its position is past the end: 1 + 2 = 3.
    struct Case { const char* set; std::string text; size_t chars; size_t pos2; } cases[] = {
        {"latin1", "abcd", 4, 2},            {"gbk", "\xC4\xE3\xBA\xC3x", 3, 4},
        {"gb18030", "\x81\x30\x81\x30\xA1\xA1z", 3, 6}, {"utf8", "a\xE4\xBD\xA0z", 3, 4},
        {"ucs2", std::string("\0a\0b\0c", 6), 3, 4}, {"ujis", "\x8F\xB0\xA1\x8E\xB1z", 3, 5},
        {"utf8", "\xFFz", 2, 2},             {"gbk", "\x81", 1, 3},
    };
    for (const Case& c : cases) {
        const CharSet* cs = load_charset(c.set);
        const char* b = c.text.data();
        const char* e = b + c.text.size();
        EXPECT_EQ(cs->cset->numchars(cs, b, e), c.chars) << c.set;
        EXPECT_EQ(cs->cset->charpos(cs, b, e, 2), c.pos2) << c.set;
        // Asking for one character more than the text holds gives its size plus 2, so abcd gives
        // 6. A caller can thus tell it from a position exactly at the end, which is the size
        // itself, as in the two-character UTF-8 case.
        EXPECT_EQ(cs->cset->charpos(cs, b, e, c.chars + 1), c.text.size() + 2) << c.set;
    }
}

}  // namespace
