// PINYIN and PINYIN1: the walk over GBK, GB2312 and BIG5 text, other sets
// left alone, a sample of readings worked out by hand from the source
// dictionary, and the shape of every entry of both tables.
#include <set>
#include <sstream>

#include "char_util.h"
#include "types/str_pinyin.h"

using namespace zv::types;

namespace {

using Fn = void (*)(ZVVar*, ZVVar*);

struct PinyinCase {
    Fn fn;
    std::string text;
    std::string want;
};

void run(CharTest* t, const char* set, const std::vector<PinyinCase>& cases) {
    t->use(set);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(call(cases[i].fn, {S(cases[i].text)}), cases[i].want) << set << " case " << i;
}

const std::string kPinyinZhong = "\xD6\xD0", kGuo = "\xB9\xFA";

TEST_F(CharTest, PinyinWalk) {
    run(this, "gbk_chinese_ci",
        {
            {str_to_py, kPinyinZhong + kGuo, "zhongguo"},
            {str_to_py1, kPinyinZhong + kGuo, "zhong guo "},
            {str_to_py1, "a1" + kPinyinZhong, "a1 zhong "},
            {str_to_py, "a1" + kPinyinZhong, "a1zhong"},
            {str_to_py1, kPinyinZhong + "a" + kGuo, "zhong a guo "},
            {str_to_py, "\xC8\xCB", "ren"},
            {str_to_py, "\xA1\xA3", "\xA1\xA3"},                   // ideographic full stop: no reading
            {str_to_py1, "\xA1\xA3" + kPinyinZhong, "\xA1\xA3 zhong "},  // an unconverted code counts as copied
            {str_to_py, "a" + kPinyinZhong.substr(0, 1), "a\xD6"},         // a lone lead byte at the end
            {str_to_py, "\xD6\x30" + kPinyinZhong, "\xD6\x30zhong"},       // a lead byte before a non-trail byte
            {str_to_py, "\xFF" + kPinyinZhong, "\xFFzhong"},
            {str_to_py, "", ""},
            {str_to_py, "plain ascii", "plain ascii"},
        });
    EXPECT_EQ(call(str_to_py, {N()}), "<NULL>");
    EXPECT_EQ(call(str_to_py1, {N()}), "<NULL>");
    run(this, "gb2312_chinese_ci", {{str_to_py, kPinyinZhong + kGuo, "zhongguo"}});
    run(this, "big5_chinese_ci",
        {
            {str_to_py, "\xA4\xA4", "zhong"},
            {str_to_py, "\xB0\xEA", "guo"},
            {str_to_py, "\xA4\x48", "ren"},
            {str_to_py1, "\xA4\x40\xA4\x48", "yi ren "},
            {str_to_py, "\xA0\xA4\xA4", "\xA0zhong"},  // 0xA0 is no BIG5 lead byte
        });
    // Sets without a table: the text as it is, NULL still NULL.
    for (const char* set : {"utf8_general_ci", "gb18030_chinese_ci", "latin1"}) {
        run(this, set, {{str_to_py, kPinyinZhong + kGuo, kPinyinZhong + kGuo}, {str_to_py1, "中国", "中国"}});
        EXPECT_EQ(call(str_to_py, {N()}), "<NULL>");
    }
}

// Dictionary readings (quoted from the source) without tones, each once,
// ü typed as v.
TEST_F(CharTest, PinyinSampleFromTheDictionary) {
    run(this, "gbk_chinese_ci",
        {
            {str_to_py, "\xD0\xD0", "xing hang heng"},    // 行 xíng,háng,héng,xìng,hàng
            {str_to_py, "\xB0\xA1", "a e"},               // 啊 a,ā,á,ǎ,à,è
            {str_to_py, "\xC2\xCC", "lv lu"},             // 绿 lǜ,lù
            {str_to_py, "\xC2\xD4", "lve"},               // 略 lüè
            {str_to_py, "\xE0\xC5", "n ng"},              // 嗯 ń,ńg,ňg,ǹg,ň,ǹ
            {str_to_py, "\xDF\xBC", "wu m"},              // 呒 wǔ,ḿ
            {str_to_py, "\x9A\x47", "ai e xie ei"},       // 欸 āi,ǎi,ê̄,ế,ê̌,ề,xiè,éi,ěi,èi,ēi
            {str_to_py, "\x87\x60", "fu wu m"},           // 嘸 fǔ,wǔ,m̄,ḿ
            {str_to_py, "\xD6\xD8", "zhong chong tong"},  // 重 zhòng,chóng,tóng
            {str_to_py1, "\xC1\xCB\xC5\xAE", "le liao nv ru "},  // 了 le,liǎo,liào 女 nǚ,nǜ,rǔ
        });
    run(this, "big5_chinese_ci",
        {
            {str_to_py, "\xA6\xE6", "xing hang heng"},  // 行
            {str_to_py, "\xB2\xA4", "lve"},             // 略
            {str_to_py, "\xB6\xE2", "n ng"},            // 嗯
            {str_to_py, "\xD5\xD9", "ai e xie ei"},     // 欸
            {str_to_py1, "\xA4\x46\xA4\x6B", "le liao nv ru "},
        });
}

// Whether a result is lower-case readings separated by single blanks, no
// reading twice.
bool well_formed_readings(const std::string& s) {
    std::istringstream in(s);
    std::set<std::string> seen;
    std::string word;
    size_t words = 0;
    while (in >> word) {
        for (char c : word) {
            if (c < 'a' || c > 'z') return false;
        }
        if (!seen.insert(word).second) return false;
        ++words;
    }
    return words > 0 && s.front() != ' ' && s.back() != ' ' && s.find("  ") == std::string::npos;
}

// Every code of a table: its reading is well formed, or the code comes
// through unchanged. Returns how many codes have readings in lead rows
// [lo, hi].
int scan_table(const char* set, int lead_first, const std::vector<std::pair<int, int>>& trails, int lo, int hi,
               int* all) {
    int in_rows = 0;
    *all = 0;
    for (int lead = lead_first; lead <= 0xFE; ++lead) {
        for (auto [t1, t2] : trails) {
            for (int trail = t1; trail <= t2; ++trail) {
                std::string code{static_cast<char>(lead), static_cast<char>(trail)};
                std::string got = call(str_to_py, {S(code)});
                if (got == code) continue;
                EXPECT_TRUE(well_formed_readings(got)) << set << " " << lead << " " << trail << ": " << got;
                ++*all;
                if (lead >= lo && lead <= hi) ++in_rows;
            }
        }
    }
    return in_rows;
}

TEST_F(CharTest, PinyinTablesAreWellFormed) {
    int all = 0;
    use("gbk_chinese_ci");
    // The symbol rows 0xA1 to 0xA9 hold no readings; the 21003 ideographs
    // of GBK nearly all have one.
    EXPECT_EQ(scan_table("gbk", 0x81, {{0x40, 0x7E}, {0x80, 0xFE}}, 0xA1, 0xA9, &all), 0);
    EXPECT_GT(all, 20900);
    use("big5_chinese_ci");
    scan_table("big5", 0xA1, {{0x40, 0x7E}, {0xA1, 0xFE}}, 0, -1, &all);
    EXPECT_GT(all, 13000);
}

}  // namespace
