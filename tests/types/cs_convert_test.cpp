// Text conversion between the client set, the database set, a given set and
// UTF-8: same-set rules, buffers and their room, and the error for text that
// cannot be converted (no character is dropped).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_thd.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"

using namespace zv::types;

namespace {

const char* const NI_HAO_UTF8 = "\xE4\xBD\xA0\xE5\xA5\xBD";  // two CJK characters
const char* const NI_HAO_GBK = "\xC4\xE3\xBA\xC3";

class Convert : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_charsets(); }
    void SetUp() override {
        std::memset(&session, 0, sizeof session);
        session.client_cs = load_charset("gbk_chinese_ci");
        session.db_cs = cs_utf8();
    }
    // Runs f and returns the error row it raised (0 for none) and the text.
    template <class F>
    int raised(F f, std::string* text = nullptr) {
        if (!raised_level(f)) return 0;
        if (text) *text = curr_thd()->err.text;
        return curr_thd()->err.row;
    }
    TestThd thd;
    DBC session;
};

std::string str(const ConvText& c) { return std::string(c.text, static_cast<size_t>(c.len)); }

TEST_F(Convert, ClientToUtf8AndBack) {
    ConvText u = cs2nutf(&session, NI_HAO_GBK, 4, nullptr, 0);
    EXPECT_EQ(str(u), NI_HAO_UTF8);
    EXPECT_EQ(u.text[u.len], 0);
    ConvText g = utf2cs(&session, NI_HAO_UTF8, nullptr, 0);
    EXPECT_EQ(str(g), NI_HAO_GBK);
    EXPECT_EQ(g.text[g.len], 0);
    EXPECT_EQ(g.text[g.len + 1], 0);
    EXPECT_EQ(str(dbs2ncs(&session, NI_HAO_UTF8, 6, nullptr, 0)), NI_HAO_GBK);
    EXPECT_EQ(str(cs2ndbs(&session, NI_HAO_GBK, 4, nullptr, 0)), NI_HAO_UTF8);
}

TEST_F(Convert, NulEndsClientText) {
    EXPECT_EQ(str(cs2nutf(&session, "ab\0cd", 5, nullptr, 0)), "ab");
    EXPECT_EQ(str(cs2nutf(&session, "abcdefghij\0klmnopqrstu", 22, nullptr, 0)), "abcdefghij");
}

// Who owns a result shows in the result: the given text and the caller's
// buffer are never new; a new buffer is freed with its holder unless taken.
TEST_F(Convert, OwnershipShowsInTheResult) {
    session.client_cs = load_charset("utf8_bin");
    const char* t = "abc\xFF";  // not even checked: nothing is converted
    const char* empty = "";
    char buf[8];
    const char* s = "xy";
    struct Case {
        const char* what;
        ConvText r;
        const char* text;  // null: a new buffer
        int len;
    } cases[] = {
        {"one set", cs2nutf(&session, t, 4, nullptr, 0), t, 4},
        {"empty", utf2cs(&session, empty, nullptr, 0), empty, 0},
        {"null", utf2cs(&session, nullptr, nullptr, 0), nullptr, 0},
        {"one set, room given", ccs2nccs(cs_utf8(), cs_utf8(), s, 2, buf, 8), s, 2},
        {"one set, capacity 0", ccs2nccs(cs_utf8(), load_charset("utf8_unicode_ci"), "xy", 2, nullptr, 0), nullptr, 2},
        {"copied into buf", ccs2nutf(cs_utf8(), "xy", 2, buf, 3), buf, 2},
        {"buf too small", ccs2nutf(cs_utf8(), "xy", 2, buf, 2), nullptr, 2},
        {"converted", ccs2nccs(load_charset("gbk"), cs_utf8(), NI_HAO_GBK, 4, nullptr, 0), nullptr, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.r.len, c.len);
        if (c.text || c.r.text == nullptr) {
            EXPECT_EQ(c.r.text, c.text);
            EXPECT_EQ(c.r.new_buf, nullptr);
        } else {
            EXPECT_EQ(c.r.new_buf, c.r.text);
        }
    }
    EXPECT_EQ(std::string(cases[4].r.text, 4), std::string("xy\0\0", 4));
    EXPECT_STREQ(buf, "xy");

    // The holder gives a new buffer back; take() hands it to the caller.
    MemCtx* m = curr_mem();
    const uint64_t before = m->blocks;
    { ConvText r = ccs2nccs(load_charset("gbk"), cs_utf8(), NI_HAO_GBK, 4, nullptr, 0); }
    EXPECT_EQ(m->blocks, before);
    char* kept = ccs2nccs(load_charset("gbk"), cs_utf8(), NI_HAO_GBK, 4, nullptr, 0).take();
    EXPECT_EQ(m->blocks, before + 1);
    EXPECT_STREQ(kept, NI_HAO_UTF8);
    mc_free(m, kept);
}

TEST_F(Convert, DifferentSingleByteSetsAreConverted) {
    const CharSet* cp1251 = load_charset("cp1251_general_ci");
    const CharSet* koi8r = load_charset("koi8r_general_ci");
    EXPECT_EQ(str(ccs2nccs(cp1251, koi8r, "\xE0\xE1z", 3, nullptr, 0)), "\xC1\xC2z");  // "абz"
    // Between two collations of one set nothing changes.
    const char* t = "\xE0";
    EXPECT_EQ(ccs2nccs(cp1251, load_charset("cp1251_bin"), t, 1, nullptr, 5).text, t);
}

TEST_F(Convert, CharacterWithoutFormRaisesWithPosition) {
    const CharSet* latin1 = load_charset("latin1");
    std::string text;
    EXPECT_EQ(raised([&] { ccs2nccs(cs_utf8(), latin1, "ab\xE4\xBD\xA0", 5, nullptr, 0); }, &text),
              ERR_DATA_FORMAT);
    EXPECT_EQ(curr_thd()->err.code, 17003);
    EXPECT_EQ(text, "bad data format at position 2");
    // Malformed GBK, malformed UTF-8, a four-byte UTF-8 character, GB18030 beyond U+FFFF into UTF-8.
    struct Case { const CharSet* from; const CharSet* to; std::string in; int pos; } cases[] = {
        {load_charset("gbk"), cs_utf8(), "a\x81\x7F", 1},
        {load_charset("gbk"), cs_utf8(), "ab\x81", 2},
        {cs_utf8(), load_charset("gbk"), "ab\xC3", 2},
        {cs_utf8(), load_charset("gbk"), "abcdefghijklmnopq\xE4\xBD", 17},
        {cs_utf8(), load_charset("gbk"), "\xE4\xBD\xA0\xE4\xBD", 3},
        {cs_utf8(), load_charset("gbk"), "\xF0\x9F\x98\x80", 0},
        {cs_utf8(), load_charset("gbk"), "x\xED\xA0\x80", 1},
        {load_charset("gb18030"), cs_utf8(), "ab\x90\x30\x81\x30", 2},
        {load_charset("gb18030"), cs_utf8(), "\xFE\x39\xFE\x39", 0},
        {load_charset("ucs2"), cs_utf8(), std::string("\0a\xD8\x00", 4), 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised([&] { ccs2nccs(c.from, c.to, c.in.data(), static_cast<int>(c.in.size()), nullptr, 0); }, &text),
                  ERR_DATA_FORMAT) << c.from->name << " " << c.in;
        EXPECT_EQ(text, "bad data format at position " + std::to_string(c.pos)) << c.from->name;
    }
    session.client_cs = load_charset("gbk");
    EXPECT_EQ(raised([&] { cs2nutf(&session, "a\x81\x7F", 3, nullptr, 0); }), ERR_DATA_FORMAT);
    EXPECT_EQ(raised([&] { cs2nutf(&session, "a", -1, nullptr, 0); }), ERR_DATA_FORMAT);
}

TEST_F(Convert, Gb18030FourByteBmpCharacterToUcs2) {
    const CharSet* gb = load_charset("gb18030");
    EXPECT_EQ(str(ccs2nccs(gb, load_charset("ucs2"), "\x81\x30\x81\x30", 4, nullptr, 0)), std::string("\0\x80", 2));
}

TEST_F(Convert, BufferRoomIsRespected) {
    const CharSet* gbk = load_charset("gbk");
    // N = 3 * 4 / 1 + 2 = 14: a buffer of 14 is used, one of 13 is not.
    char big[14], small[13];
    std::memset(small, '#', sizeof small);
    ConvText r = ccs2nccs(gbk, cs_utf8(), NI_HAO_GBK, 4, big, sizeof big);
    EXPECT_EQ(r.text, big);
    EXPECT_EQ(r.new_buf, nullptr);
    EXPECT_EQ(std::string(big, static_cast<size_t>(r.len)), NI_HAO_UTF8);
    ConvText r2 = ccs2nccs(gbk, cs_utf8(), NI_HAO_GBK, 4, small, sizeof small);
    EXPECT_EQ(r2.new_buf, r2.text);
    EXPECT_EQ(str(r2), NI_HAO_UTF8);
    EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '#'));
    ConvText r3 = cs2nutf(&session, NI_HAO_GBK, 4, small, sizeof small);
    EXPECT_EQ(r3.new_buf, r3.text);
    EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '#'));
}

TEST_F(Convert, OutputLongerThanTheEstimateGrows) {
    // UCS-2 into four-byte GB18030 characters: four bytes out for two in,
    // twice the estimate mbmaxlen * len / mbminlen.
    const CharSet* ucs2 = load_charset("ucs2");
    const CharSet* gb = load_charset("gb18030");
    std::string text;
    for (int i = 0; i < 100; ++i) text += std::string("\0\x80", 2);  // U+0080: four bytes in GB18030
    char buf[202];
    ConvText r = ccs2nccs(ucs2, gb, text.data(), static_cast<int>(text.size()), buf, sizeof buf);
    ASSERT_EQ(r.len, 400);
    EXPECT_EQ(r.new_buf, r.text);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(std::string(r.text + 4 * i, 4), "\x81\x30\x81\x30");
    EXPECT_EQ(r.text[400], 0);
    EXPECT_EQ(r.text[401], 0);
}

TEST_F(Convert, DatabaseSetRoutines) {
    const char* t = "abc";
    EXPECT_EQ(dbs2utf(t).text, t);  // the thread has no set: UTF-8
    curr_thd()->charset = load_charset("gbk_chinese_ci");
    EXPECT_STREQ(dbs2utf(NI_HAO_GBK).text, NI_HAO_UTF8);
    EXPECT_EQ(str(utf2dbs(NI_HAO_UTF8, nullptr, 0)), NI_HAO_GBK);
    EXPECT_EQ(str(dbs2nutf(NI_HAO_GBK, 4, nullptr, 0)), NI_HAO_UTF8);
    EXPECT_EQ(str(ccs2ndbs(cs_utf8(), NI_HAO_UTF8, 6, nullptr, 0)), NI_HAO_GBK);
    // Measuring in the database set.
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += NI_HAO_GBK;
    EXPECT_EQ(dbnclen(ten.data(), 20, 3), 6);
    EXPECT_EQ(dbnclen(ten.data(), 20, 50), 20);
    std::string cut(1023, 'a');
    cut += '\xC4';
    EXPECT_EQ(dbswlen(cut.data(), 1024), 1023);
    curr_thd()->charset = load_charset("latin1");
    EXPECT_EQ(dbnclen("abcdef", 6, 4), 4);
    EXPECT_EQ(dbnclen("abc", 3, 4), 3);
    EXPECT_EQ(dbswlen("abc\xC4", 4), 4);
    curr_thd()->charset = cs_utf8();
    EXPECT_EQ(dbs2nutf(t, 3, nullptr, 5).text, t);
    char buf[4] = {};
    EXPECT_EQ(dbs2nutf(t, 3, buf, 4).text, t);
    EXPECT_EQ(std::string(buf, 3), "abc");
    ConvText copy = dbs2nutf(t, 3, nullptr, 0);
    EXPECT_EQ(copy.new_buf, copy.text);
    EXPECT_STREQ(copy.text, "abc");
}

// Text in the database's own set is not converted but is checked on entry.
TEST_F(Convert, ClientTextInTheDatabaseSetIsChecked) {
    struct Case { const char* client; const char* db; std::string in; int pos; } cases[] = {
        {"gbk_chinese_ci", "gbk_bin", "a\x81\x7F", 1},
        {"gbk_chinese_ci", "gbk_chinese_ci", "ab\xC4", 2},
        {"utf8_bin", "utf8_general_ci", "abc\xFF", 3},
        {"utf8_general_ci", "utf8_general_ci", "\xE0\x82\xB0", 0},
        {"big5_chinese_ci", "big5_chinese_ci", "\xA3\xC0" "a", -1},  // unassigned, but whole
        {"latin1_swedish_ci", "latin1_bin", "\xFF\x81", -1},
    };
    for (const Case& c : cases) {
        session.client_cs = load_charset(c.client);
        session.db_cs = load_charset(c.db);
        std::string text;
        const char* r = nullptr;
        int n = -1;
        int row = raised(
            [&] {
                ConvText t = cs2ndbs(&session, c.in.data(), static_cast<int>(c.in.size()), nullptr, 0);
                r = t.text;
                n = t.len;
                EXPECT_EQ(t.new_buf, nullptr);
            },
            &text);
        if (c.pos < 0) {
            EXPECT_EQ(row, 0) << c.client << " " << c.in;
            EXPECT_EQ(r, c.in.data());
            EXPECT_EQ(n, static_cast<int>(c.in.size()));
        } else {
            EXPECT_EQ(row, ERR_DATA_FORMAT) << c.client << " " << c.in;
            EXPECT_EQ(text, "bad data format at position " + std::to_string(c.pos)) << c.client;
        }
    }
}

TEST_F(Convert, Utf8ToWideText) {
    ConvText w = utf2ws("a\xC3\xA9\xE4\xBD\xA0", nullptr, 0);
    ASSERT_EQ(w.len, 6);
    EXPECT_EQ(std::string(w.text, 8), std::string("\0a\0\xE9\x4F\x60\0\0", 8));
    // N = 2 * 6 + 2: a buffer of 14 bytes is used, one of 13 is not.
    char big[14], small[13];
    EXPECT_EQ(utf2ws("abcdef", big, sizeof big).text, big);
    ConvText grown = utf2ws("abcdef", small, sizeof small);
    EXPECT_EQ(grown.new_buf, grown.text);
    ConvText empty = utf2ws("", nullptr, 0);
    EXPECT_EQ(std::string(empty.text, 2), std::string(2, '\0'));
    EXPECT_EQ(empty.len, 0);
    std::string text;
    EXPECT_EQ(raised([&] { utf2ws("ab\xF0\x9F\x98\x80", nullptr, 0); }, &text), ERR_DATA_FORMAT);
    EXPECT_EQ(text, "bad data format at position 2");
}

// The run of three-byte UTF-8 characters into a CJK set takes the same
// characters as the character-by-character path: an overlong form is
// refused wherever it stands.
TEST_F(Convert, OverlongUtf8IsRefusedInRuns) {
    struct Case { std::string in; int pos; } cases[] = {
        {"\xE0\x82\xB0", 0}, {std::string(NI_HAO_UTF8) + "\xE0\x82\xB0", 6}, {"\xE0\x80\x80", 0},
        {"\xED\xA0\x80", 0},  // a surrogate
    };
    for (const char* coll : {"gbk_chinese_ci", "big5_chinese_ci", "ujis_japanese_ci"}) {
        for (const Case& c : cases) {
            std::string text;
            EXPECT_EQ(raised([&] { ccs2nccs(cs_utf8(), load_charset(coll), c.in.data(), static_cast<int>(c.in.size()),
                                            nullptr, 0); }, &text),
                      ERR_DATA_FORMAT) << coll << " " << c.in.size();
            EXPECT_EQ(text, "bad data format at position " + std::to_string(c.pos)) << coll;
        }
    }
}

// A conversion that fails gives back every block it took: its own result
// buffer, also after growing it, whether or not a caller's buffer was given.
TEST_F(Convert, FailedConversionFreesItsBuffer) {
    const CharSet* ucs2 = load_charset("ucs2");
    const CharSet* gb = load_charset("gb18030");
    std::string grows;
    for (int i = 0; i < 100; ++i) grows += std::string("\0\x80", 2);  // four bytes each in GB18030
    struct Case { const CharSet* from; const CharSet* to; std::string in; size_t cap; } cases[] = {
        {ucs2, gb, grows + std::string("\xFF\xFF", 2), 0},    // grown, then no form for U+FFFF
        {ucs2, gb, grows + std::string("\xFF\xFF", 2), 8},    // the caller's buffer too small
        {ucs2, gb, grows + std::string("\xFF\xFF", 2), 204},  // the caller's, then grown
        {cs_utf8(), load_charset("gbk"), "abc\xFF", 0},
        {cs_utf8(), load_charset("latin1"), std::string(5000, 'x') + "\xE4\xBD\xA0", 0},
    };
    std::vector<char> buf(1024);
    MemCtx* m = curr_mem();
    for (const Case& c : cases) {
        const uint64_t before = m->allocated - m->freed;
        EXPECT_EQ(raised([&] { ccs2nccs(c.from, c.to, c.in.data(), static_cast<int>(c.in.size()),
                                        c.cap ? buf.data() : nullptr, static_cast<int>(c.cap)); }),
                  ERR_DATA_FORMAT);
        EXPECT_EQ(m->allocated - m->freed, before) << c.from->name << " " << c.cap;
    }
}

}  // namespace

