// The descriptor table, name look-up and the GB18030 set as the server
// defines them: ids, flags, sample codes, comparison, sort keys, LIKE ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "test_thd.h"
#include "types/charset/cs_sets.h"

using namespace zv::types;

namespace {

// Checks the table of character set descriptors, the look-up by id and by name, and the GB18030
// functions reached through a descriptor. Decoding, encoding and prefix checks go through its cset
// handler, while comparison, sort keys and LIKE ranges go through coll. The table must be filled
// by init_charsets before any look-up, which the suite set-up does once for all tests. Expected
// results are literal bytes, so a changed mapping or weight shows up directly.
const CharSet* cs_named(const char* name) {
    const CharSet* cs = load_charset(name);
    EXPECT_NE(cs, nullptr) << name;
    return cs;
}

// Takes integers so that zero bytes can be included and a hex escape cannot swallow the character
// after it.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

class CharSets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_charsets(); }
    TestThd thd;
};

TEST_F(CharSets, TableIsNumberedByPosition) {
    // This slot is empty although get_charset(CS_SLOTS - 1) must succeed below, so an id is not
    // the array index.
    EXPECT_EQ(sys_charsets[CS_SLOTS - 1], nullptr);
    std::set<std::string> names;
    for (uint32_t id = 1; id < CS_SLOTS; ++id) {
        const CharSet* cs = get_charset(id);
        ASSERT_NE(cs, nullptr) << id;
        EXPECT_EQ(cs->id, id);
        // insert reports false for a name already in the set, which catches two descriptors
        // sharing a name.
        EXPECT_TRUE(names.insert(cs->name).second) << cs->name;
    }
    EXPECT_EQ(get_charset(0), nullptr);
    // 129 is one past 128, the highest id in the table below.
    EXPECT_EQ(get_charset(129), nullptr);
    struct Case { uint32_t id; const char* name; } cases[] = {
        {1, "gb18030_chinese_ci"}, {2, "gb18030_bin"}, {9, "binary"}, {12, "latin2_czech_cs"},
        {24, "ucs2_general_ci"}, {44, "ucs2_hungarian_ci"}, {45, "utf8_general_ci"},
        {65, "utf8_hungarian_ci"}, {66, "ujis_japanese_ci"}, {97, "macce_bin"}, {128, "latin1_spanish_ci"},
    };
    for (const Case& c : cases) EXPECT_STREQ(get_charset(c.id)->name, c.name);
}

TEST_F(CharSets, EverySetHasOnePrimaryAndOneBinaryCollation) {
    std::set<std::string> sets;
    // Several collations share one csname, so the set reduces them to one entry for each character
    // set.
    for (uint32_t id = 1; id < CS_SLOTS; ++id) sets.insert(get_charset(id)->csname);
    for (const std::string& s : sets) {
        int primary = 0, binsort = 0;
        for (uint32_t id = 1; id < CS_SLOTS; ++id) {
            const CharSet* cs = get_charset(id);
            if (s != cs->csname) continue;
            primary += (cs->state & CS_PRIMARY) != 0;
            if (cs->state & CS_BINSORT) {
                ++binsort;
                // The set called binary is exempt from the rule that the binary collation is named
                // after its set with "_bin" added.
                EXPECT_TRUE(s == "binary" || std::string(cs->name) == s + "_bin") << cs->name;
            }
        }
        EXPECT_EQ(primary, 1) << s;
        EXPECT_EQ(binsort, 1) << s;
    }
}

TEST_F(CharSets, GB18030Descriptors) {
    const CharSet* ci = get_charset(1);
    const CharSet* bin = get_charset(2);
    // number is separate from id: these two descriptors have ids 1 and 2 but numbers 28 and 87.
    EXPECT_EQ(ci->number, 28u);
    EXPECT_EQ(bin->number, 87u);
    // The two state words share only bit 0x01; 0x61 adds 0x20 and 0x40, and 0x11 adds 0x10.
    EXPECT_EQ(ci->state, 0x61u);
    EXPECT_EQ(bin->state, 0x11u);
    EXPECT_EQ(ci->mbmaxlen, 4u);  // four-byte characters exist
    // Both collations use one handler, so the conversion tests below need only descriptor 1.
    EXPECT_EQ(ci->cset, bin->cset);
}

TEST_F(CharSets, LoadAndCheckByName) {
    // A bare set name selects its binary collation, so "GBK" gives 4 and not 3. Letter case is
    // ignored. With a dot, the collation must belong to the set before it, hence "utf8.latin1_bin"
    // finds nothing. Prefixes such as "utf8_general_c" do not match. An id of 0 here means no
    // descriptor.
    struct Case { const char* name; uint32_t id; } cases[] = {
        {"GB18030", 2}, {"gb18030.gb18030_chinese_ci", 1}, {"UTF8_GENERAL_CI", 45}, {"GBK", 4},
        {"gbk.gbk_chinese_ci", 3}, {"gbk_chinese_ci", 3}, {"utf8", 46}, {"Latin1", 18}, {"binary", 9},
        {"utf8.latin1_bin", 0}, {"", 0}, {"nosuchset", 0}, {"gbk.", 0}, {"utf8_general_c", 0},
    };
    for (const Case& c : cases) {
        const CharSet* cs = load_charset(c.name);
        EXPECT_EQ(cs ? cs->id : 0, c.id) << c.name;
        EXPECT_EQ(check_charset(c.name), c.id ? 1 : 0) << c.name;
    }
    EXPECT_EQ(load_charset(nullptr), nullptr);
    std::string longname(300, 'a');
    EXPECT_EQ(load_charset(longname.c_str()), nullptr);
    // A writable array, so that an attempt to cut the name at the dot would be visible afterwards.
    char name[] = "gbk.gbk_bin";
    EXPECT_EQ(load_charset(name)->id, 4u);
    EXPECT_STREQ(name, "gbk.gbk_bin");  // the caller's text is not split
}

TEST_F(CharSets, SameSetMeansSameCharacterSet) {
    EXPECT_TRUE(cs_same_set(cs_named("utf8_general_ci"), cs_named("utf8_bin")));
    EXPECT_TRUE(cs_same_set(cs_named("latin1_swedish_ci"), cs_named("latin1_spanish_ci")));
    EXPECT_FALSE(cs_same_set(cs_named("cp1251_general_ci"), cs_named("koi8r_general_ci")));
    EXPECT_FALSE(cs_same_set(cs_named("gbk_chinese_ci"), cs_named("gb18030_chinese_ci")));
}

TEST_F(CharSets, GB18030Decode) {
    const CharSet* cs = get_charset(1);
    // A positive result is the number of bytes consumed. Four-byte forms count up by 10 * 126 * 10
    // = 12600 for each lead byte, with 90 30 81 30 as U+10000. E3 32 9A 35 is then 83 * 12600 + 2
    // * 1260 + 25 * 10 + 5 = 1048575 above it, which is U+10FFFF; the next form, ending in 36, is
    // illegal. A truncated character gives CS_TOOSMALL2, and empty input gives CS_TOOSMALL.
    struct Case { std::string in; int result; uint32_t wc; } cases[] = {
        {bytes({0x81, 0x30, 0x81, 0x30}), 4, 0x80},   {bytes({0x84, 0x31, 0xA4, 0x39}), 4, 0xFFFF},
        {bytes({0x90, 0x30, 0x81, 0x30}), 4, 0x10000}, {bytes({0xE3, 0x32, 0x9A, 0x35}), 4, 0x10FFFF},
        {bytes({0xA1, 0xA1}), 2, 0x3000},             {bytes({0x81, 0x40}), 2, 0x4E02},
        {bytes({0xA8, 0xBC}), 2, 0x1E3F},             {bytes({0x81, 0x35, 0xF4, 0x37}), 4, 0xE7C7},
        {bytes({0x41}), 1, 0x41},                      {bytes({0x81}), CS_TOOSMALL2, 0},
        {bytes({0x80}), CS_ILSEQ, 0},                  {bytes({0xFF}), CS_ILSEQ, 0},
        {bytes({0x81, 0x30, 0x81}), CS_TOOSMALL2, 0},  {bytes({0x81, 0x30, 0x20, 0x30}), CS_TOOSMALL2, 0},
        {bytes({0x81, 0x7F}), CS_ILSEQ, 0},            {bytes({0xE3, 0x32, 0x9A, 0x36}), CS_ILSEQ, 0},
        {bytes({0x8F, 0x39, 0xFE, 0x39}), CS_ILSEQ, 0}, {"", CS_TOOSMALL, 0},
    };
    for (const Case& c : cases) {
        uint32_t wc = 0;
        int r = cs->cset->mb_wc(cs, &wc, c.in.data(), c.in.data() + c.in.size());
        EXPECT_EQ(r, c.result) << testing::PrintToString(c.in);
        if (r > 0) {
            EXPECT_EQ(wc, c.wc) << testing::PrintToString(c.in);
        }
    }
}

TEST_F(CharSets, GB18030Encode) {
    const CharSet* cs = get_charset(1);
    // Result 0 means the code point has no encoding: a surrogate, a value past 0x10FFFF, or
    // 0xFFFF. The last one does decode from 84 31 A4 39, so a round trip does not hold for it.
    struct Case { uint32_t wc; int result; std::string out; } cases[] = {
        {0x41, 1, "A"}, {0x3000, 2, bytes({0xA1, 0xA1})}, {0x80, 4, bytes({0x81, 0x30, 0x81, 0x30})},
        {0x10000, 4, bytes({0x90, 0x30, 0x81, 0x30})}, {0x10FFFF, 4, bytes({0xE3, 0x32, 0x9A, 0x35})},
        {0x1E3F, 2, bytes({0xA8, 0xBC})}, {0xE7C7, 4, bytes({0x81, 0x35, 0xF4, 0x37})},
        {0xD800, 0, ""}, {0xFFFF, 0, ""}, {0x110000, 0, ""},
    };
    for (const Case& c : cases) {
        char out[8];
        int r = cs->cset->wc_mb(cs, c.wc, out, out + sizeof out);
        EXPECT_EQ(r, c.result) << std::hex << c.wc;
        if (r > 0) {
            EXPECT_EQ(std::string(out, r), c.out) << std::hex << c.wc;
        }
    }
    char out[3];
    // One byte of room for a two-byte character and three for a four-byte one give the same code;
    // only a buffer with no room at all gives CS_TOOSMALL.
    EXPECT_EQ(cs->cset->wc_mb(cs, 0x3000, out, out + 1), CS_TOOSMALL2);
    EXPECT_EQ(cs->cset->wc_mb(cs, 0x80, out, out + 3), CS_TOOSMALL2);
    EXPECT_EQ(cs->cset->wc_mb(cs, 0x41, out, out), CS_TOOSMALL);
}

TEST_F(CharSets, GB18030WellFormedPrefix) {
    const CharSet* cs = get_charset(1);
    // Starts at a value neither outcome uses, so the call must set it even on success.
    int err = -1;
    std::string a = bytes({0x41, 0x81, 0x40, 0x42});
    EXPECT_EQ(cs->cset->well_formed_len(cs, a.data(), a.data() + a.size(), 100, &err), 4u);
    EXPECT_EQ(err, 0);
    std::string b = bytes({0x41, 0x42, 0x81});
    // The lone lead byte at the end is not counted: the prefix is the two letters, and err reports
    // the bad tail.
    EXPECT_EQ(cs->cset->well_formed_len(cs, b.data(), b.data() + b.size(), 100, &err), 2u);
    EXPECT_EQ(err, 1);
    // The limit counts characters, not bytes: "A" plus the two-byte character is 1 + 2 = 3 bytes.
    // Stopping at the limit is no error, so err goes back to 0.
    EXPECT_EQ(cs->cset->well_formed_len(cs, a.data(), a.data() + a.size(), 2, &err), 3u);
    EXPECT_EQ(err, 0);
}

TEST_F(CharSets, GB18030SortKeyAndComparison) {
    const CharSet* cs = get_charset(1);
    char key[4];
    cs->coll->strnxfrm(cs, key, 4, "ab", 2);
    // Letters are weighed as capitals, and the unused part of the key is filled with spaces.
    EXPECT_EQ(std::string(key, 4), "AB  ");
    cs->coll->strnxfrm(cs, key, 1, "~", 1);
    // The weight of a character need not be its own byte, even in ASCII.
    EXPECT_EQ(key[0], 'Y');
    auto sp = [&](const std::string& a, const std::string& b) {
        int r = cs->coll->strnncollsp(cs, a.data(), a.size(), b.data(), b.size(), false);
        // Reduces the result to its sign, so the tests do not depend on the size of the
        // difference.
        return (r > 0) - (r < 0);
    };
    EXPECT_EQ(sp("abc", "abc  "), 0);
    // The shorter text is compared as if padded with spaces; a tab (0x09) is below a space (0x20),
    // so "abc" is the greater one.
    EXPECT_EQ(sp("abc", "abc\t"), 1);
    EXPECT_EQ(sp("abc", "abcd"), -1);
    EXPECT_EQ(sp("ABC", "abc"), 0);
    EXPECT_EQ(cs->coll->strnncoll(cs, "ab", 2, "a", 1, false), 1);
    // With the last argument true, the second text only has to be a prefix of the first to compare
    // equal.
    EXPECT_EQ(cs->coll->strnncoll(cs, "ab", 2, "a", 1, true), 0);
    // Two- and four-byte characters order as their bytes, in comparison and key alike.
    std::string two = bytes({0x81, 0x40}), four = bytes({0x81, 0x30, 0x81, 0x30});
    // The lead bytes are equal, so the second ones decide: 0x30 is below 0x40.
    EXPECT_EQ(sp(four, two), -1);
    char k2[4], k4[4];
    cs->coll->strnxfrm(cs, k2, 4, two.data(), two.size());
    cs->coll->strnxfrm(cs, k4, 4, four.data(), four.size());
    EXPECT_LT(std::memcmp(k4, k2, 4), 0);
    // Comparison cuts and weighs characters as the key does, also a
    // four-byte form whose last bytes are not digits and a byte 0xFF.
    struct Case { std::string a, b; } cases[] = {
        {bytes({0xF3, 0x38, 0x96, 0x00}), bytes({0x84, 0x84})},
        {bytes({0xFF}), bytes({0x81, 0x40})},
        {bytes({0x81, 0x30, 0x81, 0x1F}), bytes({0x81, 0x30, 0x81})},
    };
    for (const Case& c : cases) {
        char ka[8], kb[8];
        cs->coll->strnxfrm(cs, ka, 8, c.a.data(), c.a.size());
        cs->coll->strnxfrm(cs, kb, 8, c.b.data(), c.b.size());
        int k = std::memcmp(ka, kb, 8);
        // Ties the two functions together: an index ordered by keys must agree with direct
        // comparison. Eight bytes hold the full key of these inputs, which are at most four bytes
        // long.
        EXPECT_EQ(sp(c.a, c.b), (k > 0) - (k < 0)) << c.a.size() << " " << c.b.size();
        // Keeps the cases meaningful, since equal keys would not show an order.
        EXPECT_NE(k, 0);
    }
}

TEST_F(CharSets, GB18030LikeRange) {
    const CharSet* cs = get_charset(1);
    char mn[8], mx[8];
    size_t minl = 0, maxl = 0;
    EXPECT_EQ(cs->coll->like_range(cs, "ab%", 3, '\\', '_', '%', 8, mn, mx, &minl, &maxl), 0);
    EXPECT_EQ(std::string(mn, 8), std::string("ab") + std::string(6, '\0'));
    EXPECT_EQ(std::string(mx, 8), std::string("ab") + std::string(6, '\xFF'));
    // The case-insensitive collation reports the full 8 bytes as the minimum length, while the
    // binary one below reports only the 2 literal bytes.
    EXPECT_EQ(minl, 8u);
    EXPECT_EQ(maxl, 8u);
    const CharSet* bin = get_charset(2);
    bin->coll->like_range(bin, "ab%", 3, '\\', '_', '%', 8, mn, mx, &minl, &maxl);
    EXPECT_EQ(minl, 2u);
    cs->coll->like_range(cs, "a\\%_", 4, '\\', '_', '%', 8, mn, mx, &minl, &maxl);
    // The escaped percent sign is a literal. The underscore becomes 0x00 in the minimum and 0xFF
    // in the maximum, and spaces fill the rest, so the length is 3.
    EXPECT_EQ(std::string(mn, 8), std::string("a%\0     ", 8));
    EXPECT_EQ(std::string(mx, 8), std::string("a%\xFF     ", 8));
    EXPECT_EQ(minl, 3u);
    // A four-byte character that does not fit is left out, nothing written past the buffers.
    std::string four = bytes({0x41, 0x81, 0x30, 0x81, 0x30});
    cs->coll->like_range(cs, four.data(), four.size(), '\\', '_', '%', 4, mn, mx, &minl, &maxl);
    // "A" takes one of the 4 bytes, leaving 3 for a character that needs 4, so the range ends
    // after "A" and is padded with spaces.
    EXPECT_EQ(minl, 1u);
    EXPECT_EQ(std::string(mn, 4), "A   ");
}

}  // namespace
