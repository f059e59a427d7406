// CONTAINS patterns: the grammar's grouping and errors, the evaluation
// rules over position lists, and a differential test: random documents in
// UTF-8 and GBK put into a full-text let word by word, random patterns
// evaluated through the let's searches give the documents that matching by
// reading their text gives, also after updates and deletes, and after a
// rolled-back insert once the fetched rows are tested again.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "access/fulltext/doc_words.h"
#include "access/fulltext/ftlet.h"
#include "btree_util.h"
#include "test_files.h"
#include "types/charset/cs_sets.h"

using namespace zv::access;

namespace {

std::string show(const TextPattern* p) {
    if (!p) return "null";
    if (p->kind == PatKind::WORD) return p->word;
    if (p->kind == PatKind::OPTIONAL) return "[" + p->word + "]";
    return "(" + show(p->left.get()) + " " + static_cast<char>(p->kind) + " " + show(p->right.get()) + ")";
}

std::string parse_show(const std::string& text, const CharSet* cs = nullptr) {
    return show(parse_text_pattern(cs, text.data(), text.size()).get());
}

class PatternTest : public ::testing::Test {
protected:
    TestThd thd;
    TypesStarted types;
};

TEST_F(PatternTest, OperatorsGroupFromTheLeftAndMinusBindsLoosest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a", "a"},
        {"  ", "null"},
        {"", "null"},
        {"a - b & c", "(a ^ (b & c))"},
        {"a & b - c", "((a & b) ^ c)"},
        {"a | b & c", "((a | b) & c)"},
        {"a , b", "(a & b)"},
        {"a ^ b", "(a ^ b)"},
        {"a - b - c", "((a ^ b) ^ c)"},
        {"(a - b) & c", "((a ^ b) & c)"},
        {"a & [b]", "(a & [b])"},
        {"SELECT & from", "(SELECT & from)"},
        {"3.14 | 42 | x_1$#", "((3.14 | 42) | x_1$#)"},
        {"\"a b\" & \"say \"\"hi\"\"\"", "(a b & say \"hi\")"},
        {"北京&大学", "(北京 & 大学)"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_show(text, get_charset(CS_ID_UTF8)), want) << text;
    // A GBK character whose second byte is '[' stays one word.
    const std::string gbk = "\x81[ & \xB1\xB1";
    EXPECT_EQ(parse_show(gbk, get_charset(CS_ID_GBK)), "(\x81[ & \xB1\xB1)");
}

TEST_F(PatternTest, MalformedPatternsAreSyntaxErrors) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"a b", ERR_PARSE},         {"a &", ERR_PARSE},       {"& a", ERR_PARSE},     {"[a", ERR_PARSE},
        {"[a & b]", ERR_PARSE},     {"(a", ERR_PARSE},        {"a)", ERR_PARSE},      {"\"a", ERR_PARSE},
        {"\"\"", ERR_PARSE},        {"'a'", ERR_UNEXPECTED_SYMBOL}, {"a * b", ERR_UNEXPECTED_SYMBOL},
        {std::string(100, '(') + "a" + std::string(100, ')'), ERR_PARSE},
    };
    std::string many = "a";
    for (int i = 0; i < PATTERN_TOKENS_MAX; ++i) many += "|a";
    for (const auto& c : cases) {
        const std::string& text = c.first;
        EXPECT_EQ(raised_row([&] { parse_text_pattern(get_charset(CS_ID_UTF8), text.data(), text.size()); }), c.second)
            << text;
    }
    EXPECT_EQ(raised_row([&] { parse_text_pattern(nullptr, many.data(), many.size()); }), ERR_PARSE);
}

// A text's print names the text: every text of up to 40 bytes that differs
// from another in one byte, anywhere (the tail past the last whole eight
// bytes included), or in its length, has another print, and the print of
// one text never changes. No print falls below FT_PRINT_MIN.
TEST(TextPrint, TextsThatDifferInOneByteOrInLengthHaveOtherPrints) {
    std::set<uint64_t> prints;
    size_t texts = 0;
    for (size_t len = 0; len <= 40; ++len) {
        std::string t(len, 'a');
        for (size_t at = 0; at <= len; ++at, ++texts) {
            std::string v = t;
            if (at < len) v[at] = 'b';
            const uint64_t p = ft_text_print(v.data(), v.size());
            EXPECT_GE(p, FT_PRINT_MIN);
            EXPECT_EQ(p, ft_text_print(std::string(v).data(), v.size()));
            prints.insert(p);
        }
    }
    EXPECT_EQ(prints.size(), texts);
}

TEST_F(PatternTest, EvaluationFollowsTheOperatorRules) {
    const std::map<std::string, std::vector<uint64_t>> rows = {
        {"a", {1, 2, 3, 4}}, {"b", {2, 3}}, {"c", {3, 5}}, {"none", {}}};
    int lookups = 0;
    const WordLookup lookup = [&](const std::string& w) {
        ++lookups;
        const auto it = rows.find(w);
        return it == rows.end() ? std::vector<uint64_t>{} : it->second;
    };
    const std::vector<std::pair<std::string, std::vector<uint64_t>>> cases = {
        {"a & [none]", {1, 2, 3, 4}}, {"a & [b]", {1, 2, 3, 4}}, {"[b] & a", {2, 3}},   {"[none] & a", {}},     {"none | b", {2, 3}},
        {"a - b & c", {1, 2, 4}},     {"a , b", {2, 3}},     {"a ^ b", {1, 4}},      {"a ^ none", {1, 2, 3, 4}},
        {"a | c", {1, 2, 3, 4, 5}},   {"a & none", {}},      {"(a | c) ^ (b & c)", {1, 2, 4, 5}},
    };
    for (const auto& [text, want] : cases) {
        const auto p = parse_text_pattern(nullptr, text.data(), text.size());
        EXPECT_EQ(eval_text_pattern(p.get(), lookup), want) << text;
    }
    lookups = 0;
    const auto p = parse_text_pattern(nullptr, "none & a ^ b", 12);
    EXPECT_TRUE(eval_text_pattern(p.get(), lookup).empty());
    EXPECT_EQ(lookups, 1) << "an empty left side skips the lookups on the right";
}

// Documents and patterns over a small vocabulary of Chinese and English
// pieces, in a UTF-8 or a GBK database, with a vocabulary or cut by length.
class FulltextDiff : public TableTest, public ::testing::WithParamInterface<std::tuple<uint32_t, bool>> {
protected:
    uint32_t let_no = 0;
    std::string dir = zvt::temp_root() + "/zv_ftdiff_" + std::to_string(::getpid());
    const CharSet* cs = get_charset(std::get<0>(GetParam()));
    const VocableTable* voc = nullptr;
    std::map<uint64_t, std::vector<std::string>> docs;  // row -> its kept words
    std::mt19937 rng{static_cast<unsigned>(std::get<0>(GetParam()) * 2 + std::get<1>(GetParam()))};
    std::vector<std::string> pieces;

    FulltextDiff() {
        init_btree_xlog();
        init_fulltext_xlog();
        CtlEdit{}->state = CTL_OPEN;
        save_ctl_all();
        const uint32_t gsto = create_gstore(43, 1, 8 * MB, STO_DATA);
        uint16_t node;
        get_major_info(gsto, &node, &let_no);
        const bool gbk = cs->id == CS_ID_GBK;
        // 北 京 大 学 生 活 in the set's own bytes.
        const std::vector<std::string> han = gbk ? std::vector<std::string>{"\xB1\xB1", "\xBE\xA9", "\xB4\xF3", "\xD1\xA7", "\xC9\xFA", "\xBB\xEE"}
                                                 : std::vector<std::string>{"北", "京", "大", "学", "生", "活"};
        pieces = han;
        for (const char* w : {"apple", "Apple", "app", "banana", "band", "x1", "42", "4.2", " ", " ", ", ", "\n"})
            pieces.push_back(w);
        if (std::get<1>(GetParam())) {
            std::filesystem::create_directories(dir);
            g_voc_dir = dir.c_str();
            zvt::spit(dir + "/d" + std::to_string(cs->id) + ".TXT",
                      han[0] + han[1] + " " + han[0] + han[1] + han[2] + han[3] + " " + han[2] + han[3] + " " + han[3] + han[4] +
                          " " + han[4] + han[5] + " apple app banana band 42 4.2");
            const std::string name = "d" + std::to_string(cs->id);
            compile_vocable_table(name.c_str(), false);
            voc = load_vocable_table(name.c_str());
        }
    }
    ~FulltextDiff() override {
        g_voc_dir = "./VOCAB";
        std::filesystem::remove_all(dir);
    }
    Store* let() { return get_store(let_no); }

    std::string random_text() {
        std::string t;
        const int n = static_cast<int>(rng() % 25);
        for (int i = 0; i < n; ++i) t += pieces[rng() % pieces.size()];
        return t;
    }
    std::vector<std::string> words_of(const std::string& t) {
        return ft_doc_words(cs, t.data(), static_cast<int32_t>(t.size()), voc, 2);
    }
    void index(uint64_t row, const std::vector<std::string>& ws) {
        for (const std::string& w : ws)
            ASSERT_EQ(ftlet_insert_item(let(), w.data(), static_cast<int32_t>(w.size()), row), BT_OK);
    }
    void unindex(uint64_t row) {
        for (const std::string& w : docs[row])
            ASSERT_EQ(ftlet_delete_item(let(), w.data(), static_cast<int32_t>(w.size()), row), BT_OK);
    }
    void put(uint64_t row, const std::string& text) {
        if (docs.count(row)) unindex(row);
        docs[row] = words_of(text);
        index(row, docs[row]);
    }
    std::string random_word() {
        std::string w;
        const int n = 1 + static_cast<int>(rng() % 2);
        for (int i = 0; i < n; ++i) w += pieces[rng() % 6];
        if (rng() % 2) return w;
        static const char* en[] = {"apple", "APP", "ap", "Banana", "band", "ban", "x1", "42", "4.2", "zzz"};
        return en[rng() % 10];
    }
    std::string random_pattern(int depth = 0) {
        if (depth > 2 || rng() % 3 == 0) return rng() % 6 ? random_word() : "[" + random_word() + "]";
        static const char* ops[] = {" & ", " | ", " ^ ", " - ", " , "};
        return "(" + random_pattern(depth + 1) + ops[rng() % 5] + random_pattern(depth + 1) + ")";
    }
    // The rows through the let, and the rows by reading the text.
    std::vector<uint64_t> via_index(const TextPattern* p) {
        return eval_text_pattern(p, [&](const std::string& raw) {
            const std::string w = ft_query_word(cs, raw);
            std::vector<FtPosting> out;
            ftlet_get_rowposs(let(), w.data(), static_cast<int32_t>(w.size()), out);
            return ft_positions(out);
        });
    }
    std::vector<uint64_t> by_text(const TextPattern* p) {
        std::vector<uint64_t> out;
        for (const auto& [row, ws] : docs)
            if (ft_words_match(ws, p, cs)) out.push_back(row);
        return out;
    }
    // Every kept word finds exactly the rows holding it or a longer word.
    void check_words() {
        std::map<std::string, std::set<uint64_t>> by_word;
        for (const auto& [row, ws] : docs)
            for (const std::string& w : ws) by_word[w].insert(row);
        for (const auto& [w, rows] : by_word) {
            std::set<uint64_t> want;
            for (auto it = by_word.lower_bound(w); it != by_word.end() && it->first.compare(0, w.size(), w) == 0; ++it)
                want.insert(it->second.begin(), it->second.end());
            std::vector<FtPosting> ps;
            ftlet_get_rowposs(let(), w.data(), static_cast<int32_t>(w.size()), ps);
            const std::vector<uint64_t> got = ft_positions(ps);
            ASSERT_EQ(std::set<uint64_t>(got.begin(), got.end()), want) << w;
        }
    }
    void compare(int queries, bool recheck) {
        for (int q = 0; q < queries; ++q) {
            const std::string text = random_pattern();
            const auto p = parse_text_pattern(cs, text.data(), text.size());
            std::vector<uint64_t> got = via_index(p.get());
            if (recheck) {
                std::erase_if(got, [&](uint64_t r) { return !docs.count(r) || !ft_words_match(docs[r], p.get(), cs); });
            }
            ASSERT_EQ(got, by_text(p.get())) << text;
        }
    }
};

TEST_P(FulltextDiff, RowsThroughTheIndexAreTheRowsFoundByReadingTheText) {
    for (uint64_t r = 1; r <= 300; ++r) put(r * 7, random_text());
    check_words();
    compare(300, false);
    for (int i = 0; i < 150; ++i) put((rng() % 300 + 1) * 7, random_text());
    for (int i = 0; i < 60; ++i) {
        const uint64_t r = (rng() % 300 + 1) * 7;
        if (!docs.count(r)) continue;
        unindex(r);
        docs.erase(r);
    }
    check_words();
    compare(300, false);
    ASSERT_EQ(ftlet_check(let()), "");
    // A rolled-back insert leaves its postings: the fetched rows, tested
    // again, are the text's rows.
    for (uint64_t r = 5000; r < 5040; ++r) index(r, words_of(random_text()));
    compare(200, true);
}

// Text CONTAINS reads a row's words one by one for the pattern's words
// alone (a wide pattern over all the row's words): the same answer as the
// row's kept words give, whatever patterns come one after the other, with
// words past the longest a let keeps and patterns of more than 16 words.
TEST_P(FulltextDiff, ReadingTheTextWordByWordAgreesWithTheKeptWords) {
    curr_thd()->charset = cs;
    pieces.push_back(std::string(600, 'q') + "z");  // cut to the longest kept word
    pieces.push_back(std::string(520, 'Q'));
    const std::string settings = ft_settings_text(voc, 2);
    std::vector<std::string> texts;
    for (int i = 0; i < 60; ++i) texts.push_back(random_text());
    int held = 0;
    for (int q = 0; q < 300; ++q) {
        std::string text = random_pattern();
        if (q % 10 == 0) {
            text = random_word();
            for (int k = 0; k < 20; ++k) text += " | " + random_word() + std::to_string(k);
        }
        if (q % 7 == 0) text = std::string(560, 'q') + " | " + std::string(515, 'q');
        const auto p = parse_text_pattern(cs, text.data(), text.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            // Another pattern in between now and then.
            const std::string& other = texts[(i * 7 + static_cast<size_t>(q)) % texts.size()];
            if (i % 5 == 0) ft_text_match(other.data(), static_cast<uint32_t>(other.size()), "apple", 5,
                                          settings.data(), static_cast<uint32_t>(settings.size()));
            const std::string& t = texts[i];
            const bool want = ft_words_match(words_of(t), p.get(), cs);
            ASSERT_EQ(ft_text_match(t.data(), static_cast<uint32_t>(t.size()), text.data(),
                                    static_cast<uint32_t>(text.size()), settings.data(),
                                    static_cast<uint32_t>(settings.size())),
                      want)
                << text << " on " << t;
            held += want;
        }
    }
    EXPECT_GT(held, 300) << "of " << 300 * texts.size();
}

INSTANTIATE_TEST_SUITE_P(Sets, FulltextDiff,
                         ::testing::Combine(::testing::Values(CS_ID_UTF8, CS_ID_GBK), ::testing::Bool()));

}  // namespace
