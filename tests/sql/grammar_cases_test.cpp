// The grammar case tables (tests/sql/cases/*.cases): each case is a text and
// what parsing it gives, as a dump of the records or as the error. Every
// case that parses is also written back as SQL text and parsed again, and
// copied: both must give an equal tree. A case file holds:
//
//   # a comment                 dialect default | dialect tsql
//   sql: <statements>           expects the dump of the statement list
//   where: <condition>          parses "SELECT 1 WHERE <condition>", dumps the condition
//   expr: <value>               parses "SELECT <value>", dumps the first target's value
//   type: <type name>           parses "SELECT CAST(1 AS <type name>)", dumps the type
//   from: <items>               parses "SELECT 1 FROM <items>", dumps the FROM list
//   <expected>                  the dump (lines are joined), or "! <code> <message>
//                               | [E<code> L<line> C<column>] <pending error> ..."
//
// Cases are separated by blank lines; "\n" in a text stands for a line feed.
// With ZV_UPDATE_CASES set the files are rewritten with what the parser
// gives (review the difference before committing it).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "sql/nodes/node_text.h"
#include "sql_util.h"

using namespace zv::sql;

namespace {

struct Case {
    std::string kind;
    std::string text;
    std::string expected;
    int dialect;
    int line;       // of the case's first line in its file
    size_t first;   // lines of the expected output, for rewriting
    size_t count;
};

std::string collapse(const std::string& s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\n' || c == '\t') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<Case> read_cases(const std::vector<std::string>& lines) {
    std::vector<Case> cases;
    int dialect = DIALECT_DEFAULT;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty() || l[0] == '#') continue;
        if (l.rfind("dialect ", 0) == 0) {
            dialect = l.substr(8) == "tsql" ? DIALECT_TSQL : DIALECT_DEFAULT;
            continue;
        }
        // "kind: text"; a line that ends at the colon has an empty text.
        const size_t colon = l.find(':');
        const size_t text = colon + 1 < l.size() && l[colon + 1] == ' ' ? colon + 2 : colon + 1;
        Case c{l.substr(0, colon), unescape(l.substr(text)), "", dialect, static_cast<int>(i + 1), i + 1, 0};
        while (i + 1 < lines.size() && !lines[i + 1].empty()) c.expected += lines[++i] + "\n", ++c.count;
        cases.push_back(c);
    }
    return cases;
}

// Breaks a dump into lines of about 100 bytes at spaces outside quotes.
std::vector<std::string> wrap(const std::string& s) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"' && (i == 0 || s[i - 1] != '\\')) quoted = !quoted;
        if (c == ' ' && !quoted && out.back().size() > 100) {
            out.emplace_back("    ");
            continue;
        }
        out.back() += c;
    }
    return out;
}

class GrammarCases : public SqlTest {
protected:
    // The text of a case as parsed, and the part of the result it checks.
    std::string statement(const Case& c) const {
        if (c.kind == "where") return "SELECT 1 WHERE " + c.text;
        if (c.kind == "expr") return "SELECT " + c.text;
        if (c.kind == "type") return "SELECT CAST(1 AS " + c.text + ")";
        if (c.kind == "from") return "SELECT 1 FROM " + c.text;
        return c.text;
    }

    static const Node* part(const Case& c, List* stmts) {
        // Whole statements are checked as they are; only the wrapped kinds
        // are a SELECT.
        if (c.kind != "where" && c.kind != "from" && c.kind != "expr" && c.kind != "type")
            return reinterpret_cast<const Node*>(stmts);
        const SelectStmt* s = as_a<SelectStmt>(static_cast<Node*>(lfirst(stmts)));
        if (c.kind == "where") return s->where;
        if (c.kind == "from") return reinterpret_cast<const Node*>(s->from);
        const Node* v = as_a<TargetNode>(static_cast<Node*>(lfirst(s->targets)))->value;
        return c.kind == "expr" ? v : reinterpret_cast<const Node*>(as_a<CastNode>(v)->type_name);
    }

    // Writes each statement back as text, parses it again and compares; and
    // compares the tree with its copy.
    void check_round_trip(const Case& c, List* stmts, const std::string& where) {
        Node* copy = clone_node(curr_mem(), reinterpret_cast<Node*>(stmts));
        EXPECT_TRUE(equal(copy, stmts)) << where << ": the copy differs";
        EXPECT_STREQ(dump_node(copy), dump_node(reinterpret_cast<Node*>(stmts))) << where;
        for (List* s = stmts; s; s = s->next) {
            const Node* stmt = static_cast<Node*>(lfirst(s));
            const std::string text = stmt_text(stmt, c.dialect);
            std::string error;
            List* again = parse(text, c.dialect, &error);
            ASSERT_TRUE(again) << where << ": written back as\n  " << text << "\nit does not parse: " << error;
            EXPECT_EQ(length(again), 1) << where << ": " << text;
            EXPECT_TRUE(equal(lfirst(again), stmt))
                << where << ": written back as\n  " << text << "\nit parses to\n  "
                << dump_node(static_cast<Node*>(lfirst(again))) << "\ninstead of\n  " << dump_node(stmt);
        }
    }
};

TEST_F(GrammarCases, EveryCaseFile) {
    const char* root = std::getenv("ZV_SOURCE_DIR");
    if (!root) root = ZV_SOURCE_DIR;
    const bool update = std::getenv("ZV_UPDATE_CASES") != nullptr;
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(root) / "tests/sql/cases")) {
        if (e.path().extension() != ".cases") continue;
        ++files;
        std::ifstream in(e.path());
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        std::vector<Case> cases = read_cases(lines);
        EXPECT_FALSE(cases.empty()) << e.path();
        // Rewritten from the last case up, so that earlier line numbers hold.
        std::vector<std::pair<const Case*, std::string>> results;
        for (const Case& c : cases) {
            const std::string where = e.path().filename().string() + ":" + std::to_string(c.line);
            StatementMem mem;
            std::string error;
            List* stmts = parse(statement(c), c.dialect, &error);
            const std::string actual = stmts ? std::string(dump_node(part(c, stmts))) : error;
            results.emplace_back(&c, actual);
            if (update) continue;
            EXPECT_EQ(collapse(actual), collapse(c.expected)) << where << ": " << c.kind << ": " << c.text;
            if (stmts) check_round_trip(c, stmts, where);
        }
        if (!update) continue;
        for (auto it = results.rbegin(); it != results.rend(); ++it) {
            const auto out = wrap(collapse(it->second));
            lines.erase(lines.begin() + static_cast<long>(it->first->first),
                        lines.begin() + static_cast<long>(it->first->first + it->first->count));
            lines.insert(lines.begin() + static_cast<long>(it->first->first), out.begin(), out.end());
        }
        std::ofstream outf(e.path());
        for (const std::string& l : lines) outf << l << "\n";
    }
    EXPECT_GT(files, 0);
}

}  // namespace
