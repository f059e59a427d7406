// The analysis case tables (tests/sql/cases/analyze/*.cases): a text and
// what analysing it gives, as a dump of the typed tree (analyze_util.h) or
// as the error. A case file holds:
//
//   # a comment
//   expr: <value>      analyses the first value of "SELECT <value>"
//   where: <cond>      analyses the condition of "SELECT 1 WHERE <cond>"
//   <expected>         the dump, or "! <code> <message>"
//
// Cases are separated by blank lines. Every case that analyses is written
// back as SQL text, parsed and analysed again: the two trees must be equal.
// With ZV_UPDATE_CASES set the files are rewritten with what the analysis
// gives (review the difference before committing it).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "analyze_util.h"
#include "sql/nodes/node_text.h"

namespace an_cases {

using an_test::AnalyzeTest;
using an_test::dump_expr;

struct AnCase {
    std::string kind;
    std::string text;
    std::string expected;
    int line;
    size_t first;
    size_t count;
};

std::vector<AnCase> read_an_cases(const std::vector<std::string>& lines) {
    std::vector<AnCase> cases;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty() || l[0] == '#') continue;
        const size_t colon = l.find(':');
        AnCase c{l.substr(0, colon), l.substr(colon + 2), "", static_cast<int>(i + 1), i + 1, 0};
        while (i + 1 < lines.size() && !lines[i + 1].empty()) c.expected += (c.count ? " " : "") + lines[++i], ++c.count;
        cases.push_back(c);
    }
    return cases;
}

class AnalyzeCases : public AnalyzeTest {
protected:
    // What the case gives: the dump or the error; the tree in *out.
    std::string run(const AnCase& c, Expr** out) {
        std::string error;
        Node* raw = raw_value(c.text, c.kind == "where", &error);
        if (!raw) return error;
        Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, 0, 0);
        Expr* e = analyse(q, raw, &error);
        *out = e;
        return e ? dump_expr(as_node(e)) : error;
    }

    // Modifiers of constants are left out of the comparison: a folded
    // constant's (-1) has no spelling in SQL text. The dumps check them.
    static signed char clear_const_mod(Expr* e, void*, void*) {
        if (is_a<ExprConst>(e)) e->typmod = 0;
        return 1;
    }

    // The tree written as text, analysed again, must be equal.
    void check_round_trip(const AnCase& c, Expr* e, const std::string& where) {
        const std::string text = strof(as_node(e));
        std::string error;
        Node* raw = raw_value(text, c.kind == "where", &error);
        ASSERT_TRUE(raw) << where << ": written back as " << text << " it does not parse: " << error;
        Query* q = make_query(QUERY_SELECT, nullptr, ANALYSE_STATEMENT, nullptr, 0, 0);
        Expr* again = analyse(q, raw, &error);
        ASSERT_TRUE(again) << where << ": written back as " << text << " it does not analyse: " << error;
        traver_expr(again, clear_const_mod, nullptr, nullptr);
        traver_expr(e, clear_const_mod, nullptr, nullptr);
        EXPECT_TRUE(equal(as_node(again), as_node(e)))
            << where << ": written back as " << text << " it analyses to " << dump_expr(as_node(again))
            << " instead of " << dump_expr(as_node(e));
    }
};

TEST_F(AnalyzeCases, EveryCaseFile) {
    const char* root = std::getenv("ZV_SOURCE_DIR");
    if (!root) root = ZV_SOURCE_DIR;
    const bool update = std::getenv("ZV_UPDATE_CASES") != nullptr;
    int files = 0;
    for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(root) / "tests/sql/cases/analyze")) {
        if (f.path().extension() != ".cases") continue;
        ++files;
        std::ifstream in(f.path());
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        const std::vector<AnCase> cases = read_an_cases(lines);
        EXPECT_FALSE(cases.empty()) << f.path();
        std::vector<std::pair<const AnCase*, std::string>> results;
        for (const AnCase& c : cases) {
            const std::string where = f.path().filename().string() + ":" + std::to_string(c.line);
            StatementMem mem;
            Expr* e = nullptr;
            const std::string actual = run(c, &e);
            results.emplace_back(&c, actual);
            if (update) continue;
            EXPECT_EQ(actual, c.expected) << where << ": " << c.kind << ": " << c.text;
            if (e) check_round_trip(c, e, where);
        }
        if (!update) continue;
        for (auto it = results.rbegin(); it != results.rend(); ++it) {
            lines.erase(lines.begin() + static_cast<long>(it->first->first),
                        lines.begin() + static_cast<long>(it->first->first + it->first->count));
            lines.insert(lines.begin() + static_cast<long>(it->first->first), it->second);
        }
        std::ofstream outf(f.path());
        for (const std::string& l : lines) outf << l << "\n";
    }
    EXPECT_GT(files, 0);
}

}  // namespace an_cases
