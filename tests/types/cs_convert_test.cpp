// Text conversion between the client set, the database set, a given set and
// UTF-8: same-set rules, buffers and their room, and the error for text that
// cannot be converted (no character is dropped).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_thd.h"
#include "types/charset/cs_sets.h"
#include "types/charset/cs_convert.h"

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
        ExFrame fr;
        try {
            f();
        } catch (const RkError& e) {
            fr.caught(e);
            if (text) *text = curr_thd()->err.text;
            return curr_thd()->err.row;
        }
        return 0;
    }
    TestThd thd;
    DBC session;
};

TEST_F(Convert, ClientToUtf8AndBack) {
    int n = -1;
    const char* u = cs2nutf(&session, NI_HAO_GBK, 4, nullptr, 0, &n);
    EXPECT_EQ(std::string(u, n), NI_HAO_UTF8);
    EXPECT_EQ(u[n], 0);
    const char* g = utf2cs(&session, NI_HAO_UTF8, nullptr, 0, &n);
    EXPECT_EQ(std::string(g, n), NI_HAO_GBK);
    EXPECT_EQ(g[n], 0);
    EXPECT_EQ(g[n + 1], 0);
    g = dbs2ncs(&session, NI_HAO_UTF8, 6, nullptr, 0, &n);
    EXPECT_EQ(std::string(g, n), NI_HAO_GBK);
    u = cs2ndbs(&session, NI_HAO_GBK, 4, nullptr, 0, &n);
    EXPECT_EQ(std::string(u, n), NI_HAO_UTF8);
}

TEST_F(Convert, NulEndsClientText) {
    int n = -1;
    const char* u = cs2nutf(&session, "ab\0cd", 5, nullptr, 0, &n);
    EXPECT_EQ(std::string(u, n), "ab");
    u = cs2nutf(&session, "abcdefghij\0klmnopqrstu", 22, nullptr, 0, &n);
    EXPECT_EQ(std::string(u, n), "abcdefghij");
}

TEST_F(Convert, SameSetIsNotConverted) {
    int n = -1;
    session.client_cs = load_charset("utf8_bin");
    const char* t = "abc\xFF";  // not even checked: nothing is converted
    EXPECT_EQ(cs2nutf(&session, t, 4, nullptr, 0, &n), t);
    EXPECT_EQ(n, 4);
    const char* empty = "";
    EXPECT_EQ(utf2cs(&session, empty, nullptr, 0, &n), empty);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(utf2cs(&session, nullptr, nullptr, 0, &n), nullptr);
    EXPECT_EQ(n, 0);
    // ccs2nccs: with capacity 0 a copy ending in two zero bytes, else the text.
    const char* c = ccs2nccs(cs_utf8(), load_charset("utf8_unicode_ci"), "xy", 2, nullptr, 0, &n);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(std::string(c, 4), std::string("xy\0\0", 4));
    char buf[8];
    const char* s = "xy";
    EXPECT_EQ(ccs2nccs(cs_utf8(), cs_utf8(), s, 2, buf, 8, &n), s);
    // ccs2nutf copies into the buffer when it has room for the text and a zero.
    EXPECT_EQ(ccs2nutf(cs_utf8(), "xy", 2, buf, 3, &n), buf);
    EXPECT_STREQ(buf, "xy");
    EXPECT_NE(ccs2nutf(cs_utf8(), "xy", 2, buf, 2, &n), buf);
}

TEST_F(Convert, DifferentSingleByteSetsAreConverted) {
    const CharSet* cp1251 = load_charset("cp1251_general_ci");
    const CharSet* koi8r = load_charset("koi8r_general_ci");
    int n = -1;
    const char* k = ccs2nccs(cp1251, koi8r, "\xE0\xE1z", 3, nullptr, 0, &n);  // "абz"
    EXPECT_EQ(std::string(k, n), "\xC1\xC2z");
    // Between two collations of one set nothing changes.
    const char* t = "\xE0";
    EXPECT_EQ(ccs2nccs(cp1251, load_charset("cp1251_bin"), t, 1, nullptr, 5, &n), t);
}

TEST_F(Convert, CharacterWithoutFormRaisesWithPosition) {
    const CharSet* latin1 = load_charset("latin1");
    std::string text;
    int n;
    EXPECT_EQ(raised([&] { ccs2nccs(cs_utf8(), latin1, "ab\xE4\xBD\xA0", 5, nullptr, 0, &n); }, &text),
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
        EXPECT_EQ(raised([&] { ccs2nccs(c.from, c.to, c.in.data(), static_cast<int>(c.in.size()), nullptr, 0, &n); }, &text),
                  ERR_DATA_FORMAT) << c.from->name << " " << c.in;
        EXPECT_EQ(text, "bad data format at position " + std::to_string(c.pos)) << c.from->name;
    }
    session.client_cs = load_charset("gbk");
    EXPECT_EQ(raised([&] { cs2nutf(&session, "a\x81\x7F", 3, nullptr, 0, &n); }), ERR_DATA_FORMAT);
    EXPECT_EQ(raised([&] { cs2nutf(&session, "a", -1, nullptr, 0, &n); }), ERR_DATA_FORMAT);
}

TEST_F(Convert, Gb18030FourByteBmpCharacterToUcs2) {
    const CharSet* gb = load_charset("gb18030");
    int n;
    const char* u = ccs2nccs(gb, load_charset("ucs2"), "\x81\x30\x81\x30", 4, nullptr, 0, &n);
    EXPECT_EQ(std::string(u, n), std::string("\0\x80", 2));
}

TEST_F(Convert, BufferRoomIsRespected) {
    const CharSet* gbk = load_charset("gbk");
    int n = -1;
    // N = 3 * 4 / 1 + 2 = 14: a buffer of 14 is used, one of 13 is not.
    char big[14], small[13];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(ccs2nccs(gbk, cs_utf8(), NI_HAO_GBK, 4, big, sizeof big, &n), big);
    EXPECT_EQ(std::string(big, n), NI_HAO_UTF8);
    const char* r = ccs2nccs(gbk, cs_utf8(), NI_HAO_GBK, 4, small, sizeof small, &n);
    EXPECT_NE(r, small);
    EXPECT_EQ(std::string(r, n), NI_HAO_UTF8);
    EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '#'));
    r = cs2nutf(&session, NI_HAO_GBK, 4, small, sizeof small, &n);
    EXPECT_NE(r, small);
    EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '#'));
}

TEST_F(Convert, OutputLongerThanTheEstimateGrows) {
    // UCS-2 into four-byte GB18030 characters: four bytes out for two in,
    // twice the estimate mbmaxlen * len / mbminlen.
    const CharSet* ucs2 = load_charset("ucs2");
    const CharSet* gb = load_charset("gb18030");
    std::string text;
    for (int i = 0; i < 100; ++i) text += std::string("\0\x80", 2);  // U+0080: four bytes in GB18030
    int n = -1;
    char buf[202];
    const char* r = ccs2nccs(ucs2, gb, text.data(), static_cast<int>(text.size()), buf, sizeof buf, &n);
    ASSERT_EQ(n, 400);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(std::string(r + 4 * i, 4), "\x81\x30\x81\x30");
    EXPECT_EQ(r[400], 0);
    EXPECT_EQ(r[401], 0);
}

TEST_F(Convert, DatabaseSetRoutines) {
    int n = -1;
    const char* t = "abc";
    EXPECT_EQ(dbs2utf(t), t);  // the thread has no set: UTF-8
    curr_thd()->charset = load_charset("gbk_chinese_ci");
    EXPECT_STREQ(dbs2utf(NI_HAO_GBK), NI_HAO_UTF8);
    const char* g = utf2dbs(NI_HAO_UTF8, nullptr, 0, &n);
    EXPECT_EQ(std::string(g, n), NI_HAO_GBK);
    const char* u = dbs2nutf(NI_HAO_GBK, 4, nullptr, 0, &n);
    EXPECT_EQ(std::string(u, n), NI_HAO_UTF8);
    const char* d = ccs2ndbs(cs_utf8(), NI_HAO_UTF8, 6, nullptr, 0, &n);
    EXPECT_EQ(std::string(d, n), NI_HAO_GBK);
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
    EXPECT_EQ(dbs2nutf(t, 3, nullptr, 5, &n), t);
    char buf[4] = {};
    EXPECT_EQ(dbs2nutf(t, 3, buf, 4, &n), t);
    EXPECT_EQ(std::string(buf, 3), "abc");
    const char* copy = dbs2nutf(t, 3, nullptr, 0, &n);
    EXPECT_NE(copy, t);
    EXPECT_STREQ(copy, "abc");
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
    int n = -1;
    for (const Case& c : cases) {
        session.client_cs = load_charset(c.client);
        session.db_cs = load_charset(c.db);
        std::string text;
        const char* r = nullptr;
        int row = raised([&] { r = cs2ndbs(&session, c.in.data(), static_cast<int>(c.in.size()), nullptr, 0, &n); },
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
    int n = -1;
    const char* w = utf2ws("a\xC3\xA9\xE4\xBD\xA0", nullptr, 0, &n);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(std::string(w, 8), std::string("\0a\0\xE9\x4F\x60\0\0", 8));
    // N = 2 * 6 + 2: a buffer of 14 bytes is used, one of 13 is not.
    char big[14], small[13];
    EXPECT_EQ(utf2ws("abcdef", big, sizeof big, &n), big);
    EXPECT_NE(utf2ws("abcdef", small, sizeof small, &n), small);
    EXPECT_EQ(std::string(utf2ws("", nullptr, 0, &n), 2), std::string(2, '\0'));
    EXPECT_EQ(n, 0);
    std::string text;
    EXPECT_EQ(raised([&] { utf2ws("ab\xF0\x9F\x98\x80", nullptr, 0, &n); }, &text), ERR_DATA_FORMAT);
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
            int n;
            EXPECT_EQ(raised([&] { ccs2nccs(cs_utf8(), load_charset(coll), c.in.data(), static_cast<int>(c.in.size()),
                                            nullptr, 0, &n); }, &text),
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
        int n;
        EXPECT_EQ(raised([&] { ccs2nccs(c.from, c.to, c.in.data(), static_cast<int>(c.in.size()),
                                        c.cap ? buf.data() : nullptr, static_cast<int>(c.cap), &n); }),
                  ERR_DATA_FORMAT);
        EXPECT_EQ(m->allocated - m->freed, before) << c.from->name << " " << c.cap;
    }
}

}  // namespace

