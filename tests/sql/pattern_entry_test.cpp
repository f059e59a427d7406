// A full-text search pattern parsed alone: the tree is the one the LEXER
// statement gives, and nothing but one pattern is accepted.
#include <string>

#include "sql/nodes/node_text.h"
#include "sql_util.h"

using namespace zv::sql;

namespace {

class PatternEntry : public SqlTest {};

TEST_F(PatternEntry, PatternAloneGivesTheStatementTree) {
    const struct {
        const char* pattern;
        int dialect;
    } cases[] = {{"a & b | c", DIALECT_DEFAULT}, {"[x] - (y, 12)", DIALECT_DEFAULT}, {"a - b ^ [c d]", DIALECT_TSQL}};
    for (const auto& c : cases) {
        StatementMem mem;
        const Node* alone = parse_text_pattern(c.pattern, c.dialect);
        List* stmts = parse_str(("lexer " + std::string(c.pattern) + ";").c_str(), false, c.dialect);
        ASSERT_TRUE(is_a<TextPattern>(alone)) << c.pattern;
        EXPECT_TRUE(equal(alone, lfirst(stmts))) << c.pattern << ": " << dump_node(alone);
    }
}

// A pattern cannot end early and carry a statement, nor be a statement.
TEST_F(PatternEntry, OnlyOnePatternIsAccepted) {
    const char* refused[] = {"a; DROP TABLE t", "a & b; SELECT 1", "lexer a", "a &", "", "@(a)"};
    for (const char* p : refused) {
        StatementMem mem;
        EXPECT_EQ(raised_row([&] { parse_text_pattern(p, DIALECT_DEFAULT); }), ERR_PARSE) << p;
        EXPECT_EQ(raised_row([&] { parse_text_pattern(p, DIALECT_TSQL); }), ERR_PARSE) << p;
    }
}

// A pattern parsed while a caller's errors are pending keeps them when it
// succeeds and reports its own when it fails.
TEST_F(PatternEntry, CallerStateKeptOnSuccess) {
    std::string error;
    parse("SELECT a FROM", DIALECT_DEFAULT, &error);
    ASSERT_TRUE(t.thd.err.parse_errors);
    const std::string outer = t.thd.err.parse_errors->text;
    EXPECT_TRUE(parse_text_pattern("a | b", DIALECT_DEFAULT));
    ASSERT_TRUE(t.thd.err.parse_errors);
    EXPECT_EQ(t.thd.err.parse_errors->text, outer);
    EXPECT_EQ(raised_row([] { parse_text_pattern("a |", DIALECT_DEFAULT); }), ERR_PARSE);
    ASSERT_TRUE(t.thd.err.parse_errors);
    EXPECT_EQ(std::string(t.thd.err.parse_errors->text), "unrecognised symbol; parsing cannot go on");
}

// A chain of terms longer than any stack can write is a statement error.
TEST_F(PatternEntry, LongChainTextStopsAtTheStackLimit) {
    StatementMem mem;
    std::string chain = "a";
    for (int i = 0; i < 300000; ++i) chain += " & a";
    const Node* p = parse_text_pattern(chain.c_str(), DIALECT_DEFAULT);
    EXPECT_EQ(raised_row([&] { stmt_text(p, DIALECT_DEFAULT); }), TANTO_NEST_LEVEL);
}

}  // namespace
