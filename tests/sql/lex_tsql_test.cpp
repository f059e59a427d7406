// The lexer of the TSQL dialect: its differences from the default one, its
// token merges and its keyword table.
#include "lex_util.h"
#include "sql/grammar/tsql_gram.h"
#include "sql/lex/lex_scan.h"
#include "sql_util.h"

namespace zv::sql {
extern const Keyword tsql_keywords[];
extern const int tsql_keyword_count;
}  // namespace zv::sql

namespace {

// LINE_LABEL is listed with the valued tokens because it carries the label's name. LPAREN is a
// token of its own, shown apart from the character '('. As in the default list, a token missing
// here would be printed as a meaningless character.
const LexNames& tsql_names() {
    static const LexNames n = {
        {{TK_IDENT, "IDENT"}, {TK_FCONST, "FCONST"}, {TK_SCONST, "SCONST"}, {TK_BITCONST, "BITCONST"},
         {TK_Op, "Op"}, {TK_LE, "LE"}, {TK_GE, "GE"}, {TK_NE, "NE"}, {TK_LINE_LABEL, "LINE_LABEL"}},
        {{TK_TYPECAST, "TYPECAST"}, {TK_UNIONJOIN, "UNIONJOIN"}, {TK_LPAREN, "LPAREN"}, {TK_TAB_WITH, "TAB_WITH"},
         {TK_WITH_CUBE, "WITH_CUBE"}, {TK_WITH_ROLLUP, "WITH_ROLLUP"}},
        keyword_tokens(tsql_keywords, tsql_keyword_count),
        TK_ICONST};
    return n;
}

class TsqlLexer : public SqlTest {};

// A semicolon gives no token of its own. An opening parenthesis becomes LPAREN when only further
// parentheses stand between it and SELECT, so the one before 1+2 stays '('. A name followed by a
// colon is a label, even across a semicolon, but "x:;" and "x::int" are not. "1..2" has no two-dot
// token and ends in .2, and "5." is an error here although the default dialect reads "1." as a
// number.
TEST_F(TsqlLexer, Tokens) {
    struct Case {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"a;b ;", "IDENT(A) IDENT(B)"},
        {"#tmp ##tmp a$b @@x", "IDENT(#TMP) IDENT(##TMP) IDENT(A$B) '@' '@' IDENT(X)"},
        {"[  My Name ] [a.b] [x\"y]", "IDENT(My Name) IDENT(a\x01" "b) IDENT(x\"y)"},
        {"(SELECT ((select (1+2)", "LPAREN KW(SELECT) LPAREN LPAREN KW(SELECT) '(' ICONST(1) '+' ICONST(2) ')'"},
        {"lbl:\nx", "LINE_LABEL(LBL) IDENT(X)"},
        {"lbl ; :x", "LINE_LABEL(LBL) IDENT(X)"},
        {"x:;", "IDENT(X) ':'"},
        {"x::int", "IDENT(X) TYPECAST IDENT(INT)"},
        {"WITH ROLLUP WITH cube WITH (x) WITH ties", "WITH_ROLLUP WITH_CUBE TAB_WITH '(' IDENT(X) ')' KW(WITH) KW(TIES)"},
        {"UNION JOIN", "UNIONJOIN"},
        {".5 1.5 1..2", "FCONST(.5) FCONST(1.5) ICONST(1) '.' FCONST(.2)"},
        {"a(+)", "IDENT(A) '(' '+' ')'"},
        {"a:=b", "LINE_LABEL(A) '=' IDENT(B)"},
        {"BACKUP BADFILE READS READ_ONLY PROC procedure CHAR",
         "KW(BACKUP) KW(BADFILE) KW(READS) KW(READ_ONLY) KW(PROC) KW(PROCEDURE) KW(CHAR)"},
        {"current_date", "IDENT(CURRENT_DATE)"},
        // errors
        {"5.", "!594"},
        {"1e", "!594"},
        {"1e+", "!594"},
        {"]", "!584"},
        {"[abc", "!591"},
        {"[ ]", "!588"},
    };
    for (const Case& c : cases) EXPECT_EQ(scan_all(yylex_tsql, tsql_names(), c.text), c.tokens) << c.text;
}

TEST_F(TsqlLexer, KeywordTokens) {
    // The final flag is true for this table and false for the default one; it has to match the
    // order in which the table is sorted.
    LexDialect d{nullptr, tsql_keywords, tsql_keyword_count, true};
    struct Case {
        const char* word;
        int token;
    } cases[] = {{"PROC", TK_PROCEDURE}, {"PROCEDURE", TK_PROCEDURE}, {"CHAR", TK__CHAR},
                 {"CHARACTER", TK_CHARACTER}, {"EXEC", TK_EXECUTE}, {"ANALYSE", TK_ANALYZE}};
    for (const Case& c : cases) {
        const Keyword* k = find_keyword(d, c.word);
        ASSERT_TRUE(k) << c.word;
        EXPECT_EQ(k->token, c.token) << c.word;
    }
    // These words must stay ordinary names in this dialect, which is why the token test sees
    // current_date come out as IDENT.
    for (const char* absent : {"ELSIF", "CURRENT_DATE", "OVER", "MINUS", "NVL2"})
        EXPECT_EQ(find_keyword(d, absent), nullptr) << absent;
}

// The TSQL table is in plain byte order: "_" after the letters.
TEST_F(TsqlLexer, EveryKeywordIsFound) {
    LexDialect d{nullptr, tsql_keywords, tsql_keyword_count, true};
    // Pins the number of rows, so that a keyword added or dropped by accident shows up.
    EXPECT_EQ(tsql_keyword_count, 488);
    for (int i = 0; i < tsql_keyword_count; ++i)
        ASSERT_EQ(find_keyword(d, tsql_keywords[i].word), &tsql_keywords[i]) << tsql_keywords[i].word;
}

// A long run of parentheses is scanned once, not once per parenthesis.
TEST_F(TsqlLexer, LongParenthesisRunIsLinear) {
    // Whether a parenthesis is an LPAREN depends on what follows the whole run. Looking ahead
    // afresh from each one would take about 100000 * 100000 / 2 = 5 billion steps.
    const std::string text = std::string(100000, '(') + "SELECT";
    LexInfo li;
    init_lex_info(&li, cs_utf8(), text);
    SemVal v;
    SrcLoc l;
    int lparens = 0;
    // Token 0 ends the loop. The comparison adds 1 for each LPAREN and 0 for the closing SELECT,
    // so every parenthesis of the run must have been given that token.
    for (int t; (t = yylex_tsql(&v, &l, &li)) != 0;) lparens += t == TK_LPAREN;
    EXPECT_EQ(lparens, 100000);
}

}  // namespace
