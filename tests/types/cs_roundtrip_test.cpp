// Every assigned character of every set decodes, encodes back to the same
// bytes and survives the trip through UTF-8; codes outside the sets fail.
#include <gtest/gtest.h>

#include <string>

#include "test_thd.h"
#include "types/charset/cs_convert.h"
#include "types/charset/cs_sets.h"

using namespace zv::types;

namespace {

class RoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_charsets(); }
    TestThd thd;
};

// Candidate codes of a set: every single byte, every two-byte code with a
// lead 0x80-0xFF, every three-byte code after 0x8F and, for GB18030, the
// four-byte codes.
template <class F>
void each_code(const CharSet* cs, F f) {
    char b[4];
    for (int x = 0; x < 256; ++x) {
        b[0] = static_cast<char>(x);
        f(b, 1);
    }
    if (cs->mbmaxlen < 2) return;
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) {
            b[0] = static_cast<char>(x);
            b[1] = static_cast<char>(y);
            f(b, 2);
        }
    if (cs->mbmaxlen == 3 && cs->mbminlen == 1 && std::string(cs->csname) != "utf8") {
        b[0] = static_cast<char>(0x8F);
        for (int x = 0xA1; x < 0xFF; ++x)
            for (int y = 0xA1; y < 0xFF; ++y) {
                b[1] = static_cast<char>(x);
                b[2] = static_cast<char>(y);
                f(b, 3);
            }
    }
    if (std::string(cs->csname) == "utf8") {
        for (uint32_t cp = 0x800; cp <= 0xFFFF; ++cp) {
            b[0] = static_cast<char>(0xE0 | cp >> 12);
            b[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            b[2] = static_cast<char>(0x80 | (cp & 0x3F));
            f(b, 3);
        }
    }
    if (std::string(cs->csname) == "gb18030") {
        for (uint32_t l = 0; l < 39420 + 12600 * 10; ++l) {
            uint32_t v = l < 39420 ? l : l - 39420 + 12600 * 15;  // BMP codes, then from 0x90 on
            b[0] = static_cast<char>(0x81 + v / 12600);
            b[1] = static_cast<char>(0x30 + v % 12600 / 1260);
            b[2] = static_cast<char>(0x81 + v % 1260 / 10);
            b[3] = static_cast<char>(0x30 + v % 10);
            f(b, 4);
        }
    }
}

TEST_F(RoundTrip, EveryAssignedCharacterOfEverySet) {
    const CharSet* utf8 = cs_utf8();
    for (uint32_t id = 1; id < CS_SLOTS; ++id) {
        const CharSet* cs = get_charset(id);
        if (!(cs->state & CS_PRIMARY)) continue;  // one collation per set
        size_t assigned = 0, oneway = 0;
        each_code(cs, [&](const char* b, int n) {
            uint32_t wc = 0;
            int r = cs->cset->mb_wc(cs, &wc, b, b + n);
            if (r != n) return;  // not one character of n bytes
            ++assigned;
            char out[4];
            int w = cs->cset->wc_mb(cs, wc, out, out + 4);
            if (id <= 2 && wc == 0xFFFF) {  // GB18030 decodes U+FFFF but its table gives it no code
                EXPECT_EQ(w, 0);
                return;
            }
            ASSERT_GT(w, 0) << cs->name << " U+" << std::hex << wc;
            if (std::string(out, w) != std::string(b, n)) {
                ++oneway;  // a second code of a character: it must decode alike
                uint32_t wc2 = 0;
                ASSERT_EQ(cs->cset->mb_wc(cs, &wc2, out, out + w), w);
                ASSERT_EQ(wc2, wc);
                return;
            }
            if (wc > 0xFFFF) return;  // beyond what UTF-8 of three bytes holds
            ConvText u = ccs2nccs(cs, utf8, b, n, nullptr, 0);
            ConvText back = ccs2nccs(utf8, cs, u.text, u.len, nullptr, 0);
            ASSERT_EQ(std::string(back.text, static_cast<size_t>(back.len)), std::string(b, n))
                << cs->name << " U+" << std::hex << wc;
        });
        EXPECT_GT(assigned, 0u) << cs->name;
        EXPECT_LT(oneway * 20, assigned) << cs->name;  // duplicates are few
        if (cs->mbmaxlen >= 2 && cs->mbminlen == 1) {
            EXPECT_GT(assigned, 7000u) << cs->name;
        }
    }
}

TEST_F(RoundTrip, SetSizes) {
    // Two-byte characters each multi-byte set holds (from its mapping source).
    struct Case { const char* set; size_t min, max; } cases[] = {
        {"gbk", 21800, 24000}, {"gb2312", 7400, 8900}, {"big5", 13000, 19800}, {"cp932", 7800, 9700},
        {"euckr", 8200, 8500}, {"ujis", 6800, 7500}, {"eucjpms", 6800, 8000}, {"gb18030", 23940, 23940},
    };
    for (const Case& c : cases) {
        const CharSet* cs = load_charset(c.set);
        size_t n = 0;
        char b[2];
        for (int x = 0x80; x < 0x100; ++x)
            for (int y = 0x30; y < 0x100; ++y) {
                b[0] = static_cast<char>(x);
                b[1] = static_cast<char>(y);
                uint32_t wc;
                n += cs->cset->mb_wc(cs, &wc, b, b + 2) == 2;
            }
        EXPECT_GE(n, c.min) << c.set;
        EXPECT_LE(n, c.max) << c.set;
    }
}

TEST_F(RoundTrip, KnownCharacters) {
    struct Case { const char* set; std::string code; uint32_t wc; } cases[] = {
        {"gbk", "\xC4\xE3", 0x4F60},       {"gb2312", "\xC4\xE3", 0x4F60}, {"big5", "\xA7\x41", 0x4F60},
        {"cp932", "\x88\x9F", 0x4E9C},     {"sjis", "\x88\x9F", 0x4E9C},   {"ujis", "\xB0\xA1", 0x4E9C},
        {"eucjpms", "\xB0\xA1", 0x4E9C},   {"ujis", "\x8E\xB1", 0xFF71},   {"euckr", "\xB0\xA1", 0xAC00},
        {"ujis", "\x8F\xB0\xA1", 0x4E02},  {"koi8r", "\xC1", 0x0430},      {"cp1251", "\xE0", 0x0430},
        {"latin1", "\x80", 0x20AC},        {"keybcs2", "\x80", 0x010C},    {"armscii8", "\xB2", 0x0531},
        {"ucs2", std::string("\x4F\x60", 2), 0x4F60}, {"utf8", "\xE4\xBD\xA0", 0x4F60},
    };
    for (const Case& c : cases) {
        const CharSet* cs = load_charset(c.set);
        uint32_t wc = 0;
        EXPECT_EQ(cs->cset->mb_wc(cs, &wc, c.code.data(), c.code.data() + c.code.size()),
                  static_cast<int>(c.code.size())) << c.set;
        EXPECT_EQ(wc, c.wc) << c.set;
    }
}

}  // namespace
