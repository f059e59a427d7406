// Word splitting with and without a vocabulary, in UTF-8, GBK and a
// single-byte set: the documented cases one by one, and random texts on
// which the counting entry point must agree with the ordered one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "access/fulltext/words.h"
#include "test_files.h"
#include "test_thd.h"
#include "types/charset/cs_sets.h"
#include "types_once.h"

using namespace zv::access;

namespace {

// 北京大学 and its pieces in GBK.
const std::string GBK_BEI = "\xB1\xB1", GBK_JING = "\xBE\xA9", GBK_DA = "\xB4\xF3", GBK_XUE = "\xD1\xA7";

// Checks the word splitters against hand-written tokens and against each other.
// split_text_by_voc_tab1 gives vocabulary matches in text order, split_text_by_voc_tab gives
// distinct words with counts, and split_text_by_len cuts multibyte runs by length without a
// vocabulary. The fixture compiles small vocabularies in a private directory that g_voc_dir points
// to for the length of a test. Two helpers turn results into comparable strings: one by position
// in the text, the other by count regardless of order.
class WordsTest : public ::testing::Test {
protected:
    TestThd thd;
    TypesStarted types;
    std::string dir = zvt::temp_root() + "/zv_words_" + std::to_string(::getpid());
    const CharSet* utf8 = get_charset(CS_ID_UTF8);
    const CharSet* gbk = get_charset(CS_ID_GBK);
    const CharSet* latin1 = get_charset(CS_ID_LATIN1);

    WordsTest() {
        std::filesystem::create_directories(dir);
        g_voc_dir = dir.c_str();
    }
    ~WordsTest() override {
        g_voc_dir = "./VOCAB";
        std::filesystem::remove_all(dir);
    }
    // A name already loaded keeps serving its first table, so each word list needs a name not used
    // elsewhere in the process; otherwise the new words would be ignored.
    const VocableTable* voc(const std::string& name, const std::string& words) {
        zvt::spit(dir + "/" + name + ".TXT", words);
        compile_vocable_table(name.c_str(), false);
        return load_vocable_table(name.c_str());
    }
    // word:count, sorted, for comparing distinct-word lists.
    static std::vector<std::string> counted(const std::vector<Word>& ws) {
        std::vector<std::string> out;
        for (const Word& w : ws) out.push_back(std::string(w.text, static_cast<size_t>(w.len)) + ":" + std::to_string(w.count));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Gives offset:word for each token. The offset is a pointer difference, so this works only for
    // words that point into text itself, as the ordered splitter's do, and text must outlive them.
    // The counting splitter returns the vocabulary's bytes and must go through counted instead.
    static std::vector<std::string> tokens(const std::vector<Word>& ws, const std::string& text) {
        std::vector<std::string> out;
        for (const Word& w : ws)
            out.push_back(std::to_string(w.text - text.data()) + ":" + std::string(w.text, static_cast<size_t>(w.len)));
        return out;
    }
};

TEST_F(WordsTest, MultibyteRunsFollowTheFlags) {
    struct Case {
        const CharSet* cs;
        std::string voc_name, bei_jing, da_xue;
    };
    for (const Case& c : {Case{utf8, "bj8", "北京", "大学"}, Case{gbk, "bjgbk", GBK_BEI + GBK_JING, GBK_DA + GBK_XUE}}) {
        // The vocabulary holds the short word, the long word it begins, and the long word's second
        // half, so each flag gives a different result. In UTF-8, where the short word is 6 bytes,
        // no flag takes the longest match at 0 and steps past it. SPLIT_STEP_SHORT also takes the
        // longest but steps only 6 bytes, so the second half is found at 6. SPLIT_BOTH reports
        // both matches at 0 and steps by the shorter.
        const VocableTable* v = voc(c.voc_name, c.bei_jing + " " + c.bei_jing + c.da_xue + " " + c.da_xue);
        ASSERT_NE(v, nullptr);
        const std::string all = c.bei_jing + c.da_xue;
        const std::string text = all + "!";
        // The tokens in text order: shortest-only, both, step-short, plain.
        const std::vector<std::pair<int, std::vector<std::string>>> want = {
            {0, {"0:" + all}},
            {SPLIT_SHORTEST, {"0:" + c.bei_jing, std::to_string(c.bei_jing.size()) + ":" + c.da_xue}},
            {SPLIT_BOTH, {"0:" + c.bei_jing, "0:" + all, std::to_string(c.bei_jing.size()) + ":" + c.da_xue}},
            {SPLIT_STEP_SHORT, {"0:" + all, std::to_string(c.bei_jing.size()) + ":" + c.da_xue}},
            // Both flags: the one match is taken once.
            {SPLIT_SHORTEST | SPLIT_BOTH, {"0:" + c.bei_jing, std::to_string(c.bei_jing.size()) + ":" + c.da_xue}},
        };
        for (const auto& [flags, toks] : want)
            EXPECT_EQ(tokens(split_text_by_voc_tab1(c.cs, text.data(), static_cast<int32_t>(text.size()), v, flags), text), toks)
                << c.voc_name << " flags " << flags;
        // A single-byte set never takes the multibyte path.
        EXPECT_TRUE(split_text_by_voc_tab(latin1, text.data(), static_cast<int32_t>(text.size()), v, 0).empty());
    }
}

TEST_F(WordsTest, AsciiWordsCountOnlyWhenTheyEndAtANonLetter) {
    const VocableTable* v = voc("hello", "hello 3.14 x_1");
    struct Case {
        std::string text;
        int flags;
        std::vector<std::string> toks;
    };
    // A following letter cancels a match, so helloworld and x_1y give nothing, while x_12 still
    // gives x_1. Numbers are stricter: 3.14 does not match inside 3.141. The run flags return
    // whole runs as written, in the vocabulary or not, such as zz and .5. A NUL ends the word
    // before it and nothing after it is found, and bytes that are malformed UTF-8 are passed over
    // without losing the later hello at offset 4.
    const std::vector<Case> cases = {
        {"hello, world", 0, {"0:hello"}},
        {"helloworld hello", 0, {"11:hello"}},
        {"hello_2", 0, {"0:hello"}},
        {"x_1 x_12 x_1y", 0, {"0:x_1", "4:x_1"}},
        {"pi 3.14 3.141 .5", 0, {"3:3.14"}},
        {"pi 3.14 3.141 .5", SPLIT_NUMBER_RUNS, {"3:3.14", "8:3.141", "14:.5"}},
        {"Hello_2 zz", SPLIT_ASCII_RUNS, {"0:Hello_2", "8:zz"}},
        {std::string("hello\0hello", 11), 0, {"0:hello"}},
        {"\xE9t\xE9 hello", 0, {"4:hello"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokens(split_text_by_voc_tab1(utf8, c.text.data(), static_cast<int32_t>(c.text.size()), v, c.flags), c.text),
                  c.toks)
            << c.text;
    // The counting entry point gives the vocabulary's own upper-cased bytes.
    const std::string text = "Hello hello HELLO 3.14";
    // The three spellings fold into one entry, so the count is 3.
    EXPECT_EQ(counted(split_text_by_voc_tab(utf8, text.data(), static_cast<int32_t>(text.size()), v, 0)),
              (std::vector<std::string>{"3.14:1", "HELLO:3"}));
}

TEST_F(WordsTest, RepeatsStopCountingAt65535) {
    const VocableTable* v = voc("dup", "ab");
    std::string text;
    // 70000 repeats exceed 16 bits: a count that wrapped would show 4464, so the check tells
    // saturation from wrapping. Both counting splitters must stop at the same limit.
    for (int i = 0; i < 70000; ++i) text += "ab ";
    const auto ws = split_text_by_voc_tab(utf8, text.data(), static_cast<int32_t>(text.size()), v, 0);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0].count, 65535);
    const auto runs = split_text_by_len(utf8, text.data(), static_cast<int32_t>(text.size()), 2);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].count, 65535);
}

TEST_F(WordsTest, WithoutAVocabularyMultibyteWordsOverlap) {
    const std::string u = "北京大学 Foo_1 2.5 x";
    // The length counts characters, not bytes. A window starts at every multibyte character and
    // shrinks at the end of the run, so four characters at length 2 give three pairs and the last
    // character alone. ASCII words and numbers stay whole and keep their case.
    EXPECT_EQ(counted(split_text_by_len(utf8, u.data(), static_cast<int32_t>(u.size()), 2)),
              (std::vector<std::string>{"2.5:1", "Foo_1:1", "x:1", "京大:1", "北京:1", "大学:1", "学:1"}));
    const std::string g = GBK_BEI + GBK_JING + GBK_DA + GBK_XUE;
    EXPECT_EQ(counted(split_text_by_len(gbk, g.data(), static_cast<int32_t>(g.size()), 3)),
              (std::vector<std::string>{GBK_BEI + GBK_JING + GBK_DA + ":1", GBK_DA + GBK_XUE + ":1",
                                        GBK_JING + GBK_DA + GBK_XUE + ":1", GBK_XUE + ":1"}));
    // Length 0 gives no words at all, not even the ASCII ones.
    EXPECT_TRUE(split_text_by_len(utf8, u.data(), static_cast<int32_t>(u.size()), 0).empty());
    // In a single-byte set the high bytes only separate words. The length of 6 takes in the
    // literal's closing NUL, which adds no word.
    EXPECT_EQ(counted(split_text_by_len(latin1, "\xE9t\xE9 a", 6, 2)), (std::vector<std::string>{"a:1", "t:1"}));
}

// Random texts over a small alphabet of vocabulary pieces and noise: under
// every flag combination the distinct words with counts are the ordered
// tokens, folded to the vocabulary's bytes, counted.
TEST_F(WordsTest, CountingAgreesWithTheOrderedTokens) {
    // Several words begin others, such as he with hello and help, so the shortest and longest
    // matches differ and the flags matter.
    const VocableTable* v = voc("mix", "北京 北京大学 大学 学生 生活 hello he help 42 4.2 a_b");
    const std::vector<std::string> pieces = {"北", "京", "大", "学", "生", "活", "hello", "he", "help", "lp",
                                             "42", "4.2", ".", "_", "a_b", " ", ",", "\xFF", "X"};
    // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 30);
        for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        for (int flags = 0; flags < 32; ++flags) {
            std::map<std::string, int> want;
            for (const Word& w : split_text_by_voc_tab1(utf8, text.data(), static_cast<int32_t>(text.size()), v, flags)) {
                // The ordered splitter returns the text's own bytes, so they are copied before
                // folding. With SPLIT_ASCII_RUNS, hello stays as it is; without it, the expected
                // key is HELLO.
                std::string s(w.text, static_cast<size_t>(w.len));
                // A vocabulary word comes back upper-cased; a run as it stands.
                const bool run = ((flags & SPLIT_ASCII_RUNS) && (std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) ||
                                 ((flags & SPLIT_NUMBER_RUNS) && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.'));
                if (!run)
                    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                ++want[s];
            }
            std::vector<std::string> w;
            for (const auto& [s, k] : want) w.push_back(s + ":" + std::to_string(k));
            // The map's order is not enough once counts are appended: 42 sorts before 4242, but
            // "4242:1" sorts before "42:1" because '4' is below ':'.
            std::sort(w.begin(), w.end());
            EXPECT_EQ(counted(split_text_by_voc_tab(utf8, text.data(), static_cast<int32_t>(text.size()), v, flags)), w)
                << text << " flags " << flags;
        }
    }
}

}  // namespace
