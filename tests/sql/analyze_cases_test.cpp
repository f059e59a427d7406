// The analysis case tables (tests/sql/cases/analyze/*.cases): a text and
// what analysing it gives, as a dump of the typed tree (analyze_util.h) or
// as the error. A case file holds:
//
//   # a comment
//   expr: <value>      analyses the first value of "SELECT <value>"
//   where: <cond>      analyses the condition of "SELECT 1 WHERE <cond>"
//   twice: <value>     analyses "SELECT <value>" and then the same text
//                      again in the same query, and dumps the second with
//                      "same" when it is the very node of the first
//   bound: <value>     as expr:, the request having bound N INTEGER 7,
//                      S CHAR 'x' and an unnamed DOUBLE 2.5; the query's
//                      parameter list follows the dump
//   prepared: <value>  as expr: for a prepared statement (parameter
//                      typing deferred, nothing bound), with the list
//   tsql: <cond>       as where:, the text read in the TSQL dialect
//
// Every case is analysed over the FROM list of an_test::fixture_query.
//   <expected>         the dump, or "! <code> <message>"
//
// Cases are separated by blank lines. Every case that analyses is written
// back as SQL text, parsed and analysed again: the two trees must be equal.
// With ZV_UPDATE_CASES set the files are rewritten with what the analysis
// gives (review the difference before committing it).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "analyze_util.h"
#include "exec/eval/param.h"
#include "runtime/thd.h"
#include "sql/nodes/node_text.h"

using namespace zv::sql;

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

// The request's bound parameters while a "bound:" case runs.
struct BoundParams {
    ZVParam params[3] = {};
    BoundParams() {
        params[0].type_id = type_num(TypeID::Integer);
        params[0].name = "N";
        var_set<int32_t>(&params[0].value, 7);
        params[1].type_id = type_num(TypeID::Char);
        params[1].name = "S";
        SetStrVar(&params[1].value, "x", 1);
        params[2].type_id = type_num(TypeID::Double);
        var_set<double>(&params[2].value, 2.5);
        curr_thd()->params = params;
        curr_thd()->param_count = 3;
    }
    ~BoundParams() {
        curr_thd()->params = nullptr;
        curr_thd()->param_count = 0;
        var_release(&params[1].value);
    }
};

// The outermost parameter list: each entry's name and ordinal.
std::string params_text(const Query* q) {
    std::string s = " params=[";
    for (const List* l = q->params; l; l = l->next) {
        const ExprParam* p = static_cast<const ExprParam*>(lfirst(l));
        s += (p->name ? std::string(p->name) : "") + "#" + std::to_string(p->ordinal) + (l->next ? " " : "");
    }
    return s + "] count=" + std::to_string(q->param_count);
}

class AnalyzeCases : public AnalyzeTest {
protected:
    // What the case gives: the dump or the error; the tree in *out.
    Query* first = nullptr;

    // The FROM list, joins with their kind and condition.
    static std::string from_text(const Query* q) {
        std::string s;
        for (List* l = q->from_list; l; l = l->next) {
            const Node* n = static_cast<const Node*>(lfirst(l));
            if (!s.empty()) s += ", ";
            if (is_a<RSubJoin>(n)) {
                const RSubJoin* j = as_a<RSubJoin>(n);
                s += std::string(j->jtype == JOIN_LEFT ? "LEFT" : "RIGHT") + " JOIN(" + j->left->name + ", " +
                     j->right->name + " ON " + dump_expr(j->join_cond) + ")";
            } else {
                s += as_a<RTable>(n)->name;
            }
        }
        return s;
    }

    std::string run(const AnCase& c, Expr** out) {
        std::string error;
        Node* raw = raw_value(c.text, c.kind == "where" || c.kind == "tsql", &error, c.kind == "tsql" ? DIALECT_TSQL : DIALECT_DEFAULT);
        if (!raw) return error;
        Query* q = first = an_test::fixture_query();
        q->mode = c.kind == "prepared" ? ANALYSE_PREPARED : ANALYSE_STATEMENT;
        Expr* e = analyse(q, raw, &error);
        *out = e;
        if (!e && error.empty()) return "none; FROM " + from_text(q);
        if (e && (c.kind == "bound" || c.kind == "prepared")) return dump_expr(as_node(e)) + params_text(q);
        if (!e || c.kind != "twice") return e ? dump_expr(as_node(e)) : error;
        Expr* again = analyse(q, raw_value(c.text, false, &error), &error);
        if (!again) return error;
        return (again == e ? "same " : "new ") + dump_expr(as_node(again));
    }

    // The tree written as text, analysed again, must be equal.
    void check_round_trip(const AnCase& c, Expr* e, const std::string& where) {
        std::string text, error;
        ASSERT_EQ(raised_level([&] { text = strof(as_node(e)); }), 0) << where << ": no text: " << error_text();
        Node* raw = raw_value(text, c.kind == "where", &error);
        ASSERT_TRUE(raw) << where << ": written back as " << text << " it does not parse: " << error;
        Query* q = an_test::round_trip_query(first);
        q->mode = first->mode;
        Expr* again = analyse(q, raw, &error);
        ASSERT_TRUE(again) << where << ": written back as " << text << " it does not analyse: " << error;
        EXPECT_TRUE(an_test::same_analysis(again, e))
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
            std::optional<BoundParams> bound;
            if (c.kind == "bound") bound.emplace();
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
