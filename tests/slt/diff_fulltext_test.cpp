// Full-text indexes against reading the text: random documents (English
// words in any case, Chinese words of two to four characters) loaded twice,
// FTn with full-text indexes on its VARCHAR and CLOB columns, PLn without;
// random CONTAINS patterns (words, prefixes, [optional] words, &, ',', |,
// ^, - and parentheses) give the same rows from FTn (through its index, as
// the plan shows), from PLn (reading the text) and from a model that cuts
// each document here, also after random deletes and updates, inside a
// transaction that changes texts, and after its rollback. Once the
// deferred removals have run, the index holds exactly the postings of the
// rows' current texts. The index scan decides most rows from the postings
// (their texts' prints) and reads the text of rows whose postings came
// from another text of the row (updated, or changed and rolled back).
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

#include "access/fulltext/doc_words.h"
#include "access/fulltext/ftidx.h"
#include "catalog/index/cata_index.h"
#include "diff_fixture.h"
#include "exec/scan/ft_idx_scan.h"
#include "types/charset/cs_sets.h"
#include "txn/trans/trans.h"

using namespace zv::net;

namespace {

using difftest::Rows;

const char* const EN[] = {"apple", "Apple", "APPLICATION", "bank", "banker", "cat", "Data", "database", "dog",
                          "index", "indexes", "river", "stone", "tree", "x1", "quick", "fox", "lazy"};
const char* const ZH[] = {"中国", "北京", "数据库", "索引", "全文检索", "河流", "石头"};

class FtGen {
public:
    explicit FtGen(uint32_t seed) : rnd_(seed) {}
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd_); }
    bool chance(int percent) { return pick(100) < percent; }

    std::string doc() {
        std::string s;
        for (int n = 1 + pick(10); n > 0; --n) {
            if (!s.empty() && !chance(20)) s += chance(80) ? " " : ", ";
            s += chance(70) ? EN[pick(std::size(EN))] : ZH[pick(std::size(ZH))];
        }
        return s;
    }
    std::string word() {
        if (chance(15)) return "nothing";
        if (chance(60)) {
            std::string w = EN[pick(std::size(EN))];
            // A prefix finds the longer words too.
            if (chance(25)) w = w.substr(0, 2 + static_cast<size_t>(pick(static_cast<int>(w.size()) - 1)));
            return w;
        }
        const std::string z = ZH[pick(std::size(ZH))];
        return chance(70) ? z.substr(0, 6) : z;
    }
    std::string pattern(int depth) {
        if (depth > 0 && chance(65)) {
            static const char* ops[] = {" & ", " , ", " | ", " ^ ", " - "};
            const std::string l = pattern(depth - 1);
            const std::string r = chance(20) ? "[" + word() + "]" : pattern(depth - 1);
            const std::string e = l + ops[pick(5)] + r;
            return chance(40) ? "(" + e + ")" : e;
        }
        return word();
    }

private:
    std::mt19937 rnd_;
};

class FulltextSqlDiff : public difftest::DiffTest {
protected:
    // The database's set, as a request's thread takes it from its session.
    FulltextSqlDiff() { curr_thd()->charset = cs_utf8(); }

    int index_plans = 0;
    std::string ft, pl;
    std::map<int, std::pair<std::string, std::string>> texts;  // id: body, doc (the model's copy)

    Rows sorted(const std::string& sql) {
        Rows r;
        std::string err;
        EXPECT_TRUE(ours(sql, &r, &err)) << sql << ": " << err;
        std::sort(r.begin(), r.end());
        return r;
    }
    // The ids whose column (0 body, 1 doc) matches p, by cutting the texts
    // here.
    Rows model(int col, const std::string& p) {
        Rows out;
        const auto tree = parse_text_pattern(cs_utf8(), p.data(), p.size());
        for (const auto& [id, t] : texts) {
            const std::string& text = col ? t.second : t.first;
            const auto words = ft_doc_words(cs_utf8(), text.data(), static_cast<int32_t>(text.size()),
                                            nullptr, FT_DEFAULT_WORD_LEN);
            if (tree && ft_words_match(words, tree.get(), cs_utf8())) out.push_back({std::to_string(id)});
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    void same_rows(const std::string& p, uint32_t seed, bool with_model) {
        for (int col = 0; col < 2; ++col) {
            const std::string c = col ? "DOC" : "BODY";
            const std::string where = " WHERE " + c + " CONTAINS '" + p + "'";
            const Rows through = sorted("SELECT ID FROM " + ft + where);
            const Rows read = sorted("SELECT ID FROM " + pl + where);
            ASSERT_EQ(through, read) << "seed " << seed << ": " << c << " CONTAINS " << p << "\nindex:\n"
                                     << difftest::show(through) << "text:\n"
                                     << difftest::show(read);
            if (with_model) {
                ASSERT_EQ(read, model(col, p)) << "seed " << seed << ": " << c << " CONTAINS " << p;
            }
            const std::vector<std::string> ops = plan_ops("SELECT ID FROM " + ft + where);
            index_plans += std::find(ops.begin(), ops.end(), "FullTextScan") != ops.end();
        }
    }
    void run_removals() {
        begin_command(true);
        run_ftidx_deletes(-1);
        commit_trans();
        end_command();
    }
    void change(const std::string& verb, const std::string& rest) {
        ours_ok(verb + ft + rest);
        ours_ok(verb + pl + rest);
    }
    std::string lit(const std::string& s) { return "'" + s + "'"; }
    // Every word of the model's texts: the rows the index gives for it are
    // the rows holding it now (exact), or at least those (a rolled-back
    // change leaves the postings it added).
    void index_exact(uint32_t seed, bool exact = true) {
        begin_command(false);
        CataTable* t = open_table(DB, ft.c_str(), LOCK_IS, -1);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->index_count, 2);
        for (int col = 0; col < 2; ++col) {
            const Index* idx = &t->indexes[col]->idx;
            EXPECT_EQ(ftidx_check(idx), "") << "seed " << seed;
            std::set<std::string> words;
            for (const auto& [id, tx] : texts) {
                const std::string& text = col ? tx.second : tx.first;
                for (const std::string& w : ft_doc_words(cs_utf8(), text.data(),
                                                         static_cast<int32_t>(text.size()), nullptr, FT_DEFAULT_WORD_LEN))
                    words.insert(w);
            }
            for (const std::string& w : words) {
                std::vector<FtPosting> ps;
                ftidx_get_rowposs(idx, w, ps);
                std::vector<uint64_t> pos = ft_positions(ps);
                std::sort(pos.begin(), pos.end());
                pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
                const size_t want = model(col, w).size();
                if (exact) {
                    EXPECT_EQ(pos.size(), want) << "seed " << seed << ": postings of " << w;
                } else {
                    EXPECT_GE(pos.size(), want) << "seed " << seed << ": postings of " << w;
                }
            }
        }
        end_command();
        commit_trans();
        end_command();
    }
};

TEST_F(FulltextSqlDiff, PatternsThroughTheIndexGiveTheRowsOfReadingTheText) {
    const uint32_t base = 0xF7E;
    int queries = 0;
    const uint64_t decided = zv::exec::ft_rows_decided, read = zv::exec::ft_rows_read;
    for (uint32_t seed = base; seed < base + 3; ++seed) {
        FtGen g(seed);
        const std::string n = std::to_string(seed - base);
        ft = "FT" + n;
        pl = "PL" + n;
        texts.clear();
        for (const std::string& t : {ft, pl}) ours_ok("CREATE TABLE " + t + " (ID INTEGER, BODY VARCHAR(400), DOC CLOB)");
        const int rows = 120 + g.pick(120);
        for (int id = 1; id <= rows; ++id) {
            texts[id] = {g.doc(), g.doc()};
            const std::string v = "(" + std::to_string(id) + ", " + lit(texts[id].first) + ", " + lit(texts[id].second) + ")";
            change("INSERT INTO ", " VALUES " + v);
        }
        // Built over the rows there; the later changes keep them.
        ours_ok("CREATE INDEX FB" + n + " ON " + ft + " (BODY) INDEXTYPE IS FULL_TEXT");
        ours_ok("CREATE INDEX FD" + n + " ON " + ft + " (DOC) INDEXTYPE IS FULL_TEXT");
        index_exact(seed);
        for (int round = 0; round < 3; ++round) {
            for (int q = 0; q < 20; ++q, ++queries) same_rows(g.pattern(2), seed, true);
            const std::string w = g.word();
            switch (round) {
            case 0: {
                change("DELETE FROM ", " WHERE BODY CONTAINS '" + w + "'");
                for (const auto& id : model(0, w)) texts.erase(std::stoi(id[0]));
                break;
            }
            case 1: {
                const std::string body = g.doc(), doc = g.doc();
                const Rows hit = model(1, w);
                change("UPDATE ", " SET BODY = " + lit(body) + ", DOC = " + lit(doc) + " WHERE DOC CONTAINS '" + w + "'");
                for (const auto& id : hit) texts[std::stoi(id[0])] = {body, doc};
                break;
            }
            default: {
                // Texts change inside a transaction, are read there, and go
                // back with its rollback.
                ours_ok("BEGIN");
                change("UPDATE ", " SET BODY = " + lit(g.doc()) + " WHERE ID < " + std::to_string(rows / 2));
                change("DELETE FROM ", " WHERE DOC CONTAINS '" + g.word() + "'");
                change("INSERT INTO ", " VALUES (0, 'quick fox', 'lazy dog')");
                for (int q = 0; q < 10; ++q) same_rows(g.pattern(2), seed, false);
                ours_ok("ROLLBACK");
                break;
            }
            }
            run_removals();
            index_exact(seed, round < 2);
        }
        for (int q = 0; q < 20; ++q, ++queries) same_rows(g.pattern(2), seed, true);
    }
    // Every pattern is over an indexed column: the planner reads most
    // through the index.
    EXPECT_GT(index_plans, queries) << "of " << 2 * queries;
    // Both ways of deciding a fetched row ran, mostly from the postings.
    const uint64_t by_postings = zv::exec::ft_rows_decided - decided, by_text = zv::exec::ft_rows_read - read;
    EXPECT_GT(by_text, 0u);
    EXPECT_GT(by_postings, 4 * by_text);
}

// The print of a text in the shape of a plain block-mixing hash, with no
// key: each 8-byte block is multiplied, rotated and xored in, so a writer
// can solve for a last block that gives a chosen text's print.
uint64_t block_mix(uint64_t k) {
    constexpr uint64_t k1 = 0x87C37B91114253D5ull, k2 = 0x4CF5AD432745937Full;
    k *= k1;
    k = k << 31 | k >> 33;
    return k * k2;
}
uint64_t inverse_of(uint64_t odd) {
    uint64_t x = odd;  // Newton's steps double the good low bits
    for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
    return x;
}
uint64_t unmix(uint64_t v) {
    constexpr uint64_t k1 = 0x87C37B91114253D5ull, k2 = 0x4CF5AD432745937Full;
    uint64_t x = v * inverse_of(k2);
    x = x >> 31 | x << 33;
    return x * inverse_of(k1);
}
uint64_t after_block(uint64_t h, uint64_t k) {
    h ^= block_mix(k);
    return (h << 27 | h >> 37) * 5 + 0x52DCE729;
}
uint64_t block_of(const std::string& s) {
    uint64_t k = 0;
    std::memcpy(&k, s.data(), 8);
    return k;
}

// A writer who knows the print's function could give a row a text without
// a word whose print equals the print of the row's earlier text with it:
// the earlier text's postings, still in the index, would then answer yes
// for the new text. Prints are keyed with the database's own secret, so a
// text made to collide under any key-less function is read whole.
TEST_F(FulltextSqlDiff, AWriterCannotForgeTheEarlierTextsPrint) {
    const std::string before = std::string("apple pi") + "zzzzzzzz";
    const uint64_t h0 = 0x9E3779B97F4A7C15ull ^ 16;
    const uint64_t target = after_block(after_block(h0, block_of(before)), block_of(before.substr(8)));
    std::mt19937 rnd(7);
    std::string forged;
    for (int tries = 0; tries < 2000000 && forged.empty(); ++tries) {
        std::string first = "pear";
        for (int i = 0; i < 4; ++i) first += static_cast<char>('a' + rnd() % 26);
        // The second block that brings this first block to the same state
        // as the earlier text's two blocks.
        const uint64_t h1 = after_block(h0, block_of(first));
        const uint64_t h1_before = after_block(h0, block_of(before));
        const uint64_t need = unmix(h1_before ^ block_mix(block_of(before.substr(8))) ^ h1);
        std::string second(8, ' ');
        std::memcpy(second.data(), &need, 8);
        const bool plain =
            std::all_of(second.begin(), second.end(), [](char c) { return c >= ' ' && c <= '~' && c != '\''; });
        if (plain) forged = first + second;
    }
    ASSERT_FALSE(forged.empty());
    ASSERT_EQ(after_block(after_block(h0, block_of(forged)), block_of(forged.substr(8))), target);
    ASSERT_EQ(forged.find("apple"), std::string::npos);
    ft = "FTF";
    pl = "PLF";
    for (const std::string& t : {ft, pl}) ours_ok("CREATE TABLE " + t + " (ID INTEGER, BODY VARCHAR(400), DOC CLOB)");
    for (int id = 2; id < 200; ++id) change("INSERT INTO ", " VALUES (" + std::to_string(id) + ", 'banana split', 'x')");
    change("INSERT INTO ", " VALUES (1, " + lit(before) + ", 'x')");
    ours_ok("CREATE INDEX FBF ON " + ft + " (BODY) INDEXTYPE IS FULL_TEXT");
    // The earlier text's postings stay until the removals run after the
    // change commits.
    ours_ok("BEGIN");
    change("UPDATE ", " SET BODY = " + lit(forged) + " WHERE ID = 1");
    const std::string q = "SELECT ID FROM " + ft + " WHERE BODY CONTAINS 'apple'";
    const std::vector<std::string> ops = plan_ops(q);
    EXPECT_NE(std::find(ops.begin(), ops.end(), "FullTextScan"), ops.end());
    EXPECT_EQ(sorted(q), Rows{}) << forged;
    ours_ok("COMMIT");
    run_removals();
    EXPECT_EQ(sorted(q), Rows{});
}

}  // namespace
