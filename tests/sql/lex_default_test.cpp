// The lexer of the default dialect: tokens, values, literals, comments,
// positions, errors and the keyword table.
#include <cstring>

#include "lex_util.h"
#include "sql/grammar/psql_gram.h"
#include "sql/lex/lex_scan.h"
#include "sql_util.h"

namespace zv::sql {
// The table is declared without its size, so sizeof cannot give the number of rows and the
// separate count has to be passed wherever the table is used.
extern const Keyword psql_keywords[];
extern const int psql_keyword_count;
}  // namespace zv::sql

namespace {

// The groups follow the fields of LexNames: tokens shown with their text, tokens shown by name
// alone, the keyword set, and the integer token. TK_ICONST stands apart because its value is in
// ival and not in str. A token in none of the groups is printed as a character, so a new
// multi-character token must be added here or its output is meaningless. Built on first use, the
// names do not depend on the order in which static objects are initialized.
const LexNames& default_names() {
    static const LexNames n = {
        {{TK_IDENT, "IDENT"}, {TK_FCONST, "FCONST"}, {TK_SCONST, "SCONST"}, {TK_BITCONST, "BITCONST"},
         {TK_Op, "Op"}, {TK_LE, "LE"}, {TK_GE, "GE"}, {TK_NE, "NE"}},
        {{TK_TYPECAST, "TYPECAST"}, {TK_ASSIGN, "ASSIGN"}, {TK_TWO_DOT, "TWO_DOT"}, {TK__O_JOIN, "O_JOIN"},
         {TK_UNIONJOIN, "UNIONJOIN"}},
        keyword_tokens(psql_keywords, psql_keyword_count),
        TK_ICONST};
    return n;
}

class DefaultLexer : public SqlTest {};

// Several rows mark a boundary. Nine digits still make an ICONST while ten make an FCONST, and
// "1..10" must not be split into "1." and ".10". A dot inside a quoted name becomes the byte 1,
// which keeps it apart from the dot between names. Some expected strings are written in two
// pieces, as in "a\x01" "b", because a hexadecimal escape takes in every hex digit that follows
// and would swallow the b.
TEST_F(DefaultLexer, Tokens) {
    struct Case {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"select SeLeCt", "KW(SELECT) KW(SELECT)"},
        {"caf\xC3\xA9 x_1", "IDENT(CAF\xC3\x89) IDENT(X_1)"},
        {"\"MiXed\" \"a.b\" \"  ab  \"", "IDENT(MiXed) IDENT(a\x01" "b) IDENT(ab)"},
        {"\"say \"\"hi\"\"\"", "IDENT(say \"hi\")"},
        {"123456789 1234567890 007", "ICONST(123456789) FCONST(1234567890) ICONST(7)"},
        {"1.5e-3 1e+-5 .5 1e 1.", "FCONST(1.5e-3) FCONST(1e+-5) FCONST(.5) FCONST(1e) FCONST(1.)"},
        {"1..10", "ICONST(1) TWO_DOT ICONST(10)"},
        {"1...", "ICONST(1) TWO_DOT"},
        {"1.x", "FCONST(1.) IDENT(X)"},
        {"123abc", "ICONST(123) IDENT(ABC)"},
        {"a--b\nc", "IDENT(A) IDENT(C)"},
        {"a -- to the end", "IDENT(A)"},
        {"a/* x\n y */b", "IDENT(A) IDENT(B)"},
        {"N'x' M'y' n'z'", "SCONST(x) SCONST(y) IDENT(N) SCONST(z)"},
        {"X'0aFh' H'12' B'ff'", "BITCONST(0aF) BITCONST(12) BITCONST(ff)"},
        {"'it''s' ''", "SCONST(it's) SCONST()"},
        {"'line\nfeed'", "SCONST(line\nfeed)"},
        {"!= <> <= >= || :: := (+) ( + )",
         "NE(<>) NE(<>) LE(<=) GE(>=) Op(||) TYPECAST ASSIGN O_JOIN '(' '+' ')'"},
        {"% & * , ; = ? @ [ \\ ] ^ { } ~ ! | : . < > / -",
         "'%' '&' '*' ',' ';' '=' '?' '@' '[' '\\' ']' '^' '{' '}' '~' '!' '|' ':' '.' '<' '>' '/' '-'"},
        {"UNION JOIN", "UNIONJOIN"},
        {"union select", "KW(UNION) KW(SELECT)"},
        {"EXEC exec ANALYSE", "KW(EXEC) KW(EXEC) KW(ANALYSE)"},
        {"a\xA1" "b", "IDENT(A) IDENT(B)"},
        // errors
        {"a # b", "IDENT(A) !584"},
        {"$", "!584"},
        {"`", "!584"},
        {"X'0G'", "!93"},
        {"'abc", "!592"},
        {"\"abc", "!591"},
        {"\"   \"", "!588"},
        {"/* open", "!585"},
    };
    // An error row compares the whole list, so tokens read before the error count too: "a # b"
    // must give IDENT(A) and then !584.
    for (const Case& c : cases) EXPECT_EQ(scan_all(yylex_psql, default_names(), c.text), c.tokens) << c.text;
}

TEST_F(DefaultLexer, IdentifierLengthLimit) {
    // The two sides of the limit: 128 characters pass and 129 raise error 586, whether the name is
    // bare or quoted.
    const std::string ok(128, 'a'), long_one(129, 'a');
    EXPECT_EQ(scan_all(yylex_psql, default_names(), ok), "IDENT(" + std::string(128, 'A') + ")");
    EXPECT_EQ(scan_all(yylex_psql, default_names(), long_one), "!586");
    EXPECT_EQ(scan_all(yylex_psql, default_names(), "\"" + long_one + "\""), "!586");
}

// Tokens that two spellings share, and words that keep their own spelling.
TEST_F(DefaultLexer, KeywordTokens) {
    struct Case {
        const char* word;
        int token;
    } cases[] = {
        {"EXEC", TK_EXECUTE},    {"EXECUTE", TK_EXECUTE}, {"ANALYSE", TK_ANALYZE}, {"CHAR", TK_CHARACTER},
        {"ELSEIF", TK_ELSIF},    {"TOPOVERLAPS", TK_AOVERLAPS}, {"CONTEXT", TK__CONTXT},
        {"DOMAIN", TK__DOMAIN_}, {"NULL", TK__NULL},     {"SIZE", TK__SIZE_},      {"RAW", TK__RAW_},
        {"COLUMNS", TK_COLUMNS},
    };
    // The lookup is tried without any lexer; the table, its count and the final flag, false here
    // and true for the TSQL table, are enough for it.
    LexDialect d{nullptr, psql_keywords, psql_keyword_count, false};
    for (const Case& c : cases) {
        const Keyword* k = find_keyword(d, c.word);
        ASSERT_TRUE(k) << c.word;
        EXPECT_EQ(k->token, c.token) << c.word;
        // Words that share a token still have rows of their own: EXEC and EXECUTE both give
        // TK_EXECUTE, yet the row found keeps the spelling that was asked for.
        EXPECT_STREQ(k->word, c.word);
    }
    // PROC is a keyword in the TSQL table only; here it has to stay usable as an ordinary name.
    EXPECT_EQ(find_keyword(d, "PROC"), nullptr);
}

// Every row is found by the binary search, which needs the table in its
// order: letters folded to lower case, so "_" sorts before them.
TEST_F(DefaultLexer, EveryKeywordIsFound) {
    LexDialect d{nullptr, psql_keywords, psql_keyword_count, false};
    // The fixed count makes adding or dropping a keyword a deliberate act: the number has to be
    // changed along with the table.
    EXPECT_EQ(psql_keyword_count, 531);
    for (int i = 0; i < psql_keyword_count; ++i) {
        const Keyword* k = find_keyword(d, psql_keywords[i].word);
        // Compares addresses and not words, so a word entered twice is caught as well: the search
        // can return only one of the two rows.
        ASSERT_EQ(k, &psql_keywords[i]) << psql_keywords[i].word;
    }
}

// Lines and columns count from 0; a line feed anywhere starts a new line.
TEST_F(DefaultLexer, Positions) {
    LexInfo li;
    // Offsets in this text: a is 0, the line feed 1, the opening quote 4, the line feed inside the
    // literal 6, the closing quote 8 and bc starts at 10.
    init_lex_info(&li, cs_utf8(), "a\n  'x\ny' bc");
    SemVal v;
    SrcLoc l;
    ASSERT_EQ(yylex_psql(&v, &l, &li), TK_IDENT);
    EXPECT_EQ(l.start_pos, 0u);
    ASSERT_EQ(yylex_psql(&v, &l, &li), TK_SCONST);
    EXPECT_EQ(l.start_off, 4u);
    EXPECT_EQ(l.start_pos, (1u << 16) | 2);
    EXPECT_EQ(l.end_pos, (2u << 16) | 2);
    ASSERT_EQ(yylex_psql(&v, &l, &li), TK_IDENT);
    EXPECT_EQ(l.start_pos, (2u << 16) | 3);
    // prev_end still holds the end of the token before the current one, here the literal.
    EXPECT_EQ(li.prev_end, (2u << 16) | 2);
}

// The look-ahead after UNION is scanned again with the same positions.
TEST_F(DefaultLexer, UnionLookAheadRestoresPositions) {
    LexInfo li;
    init_lex_info(&li, cs_utf8(), "union\n select");
    SemVal v;
    SrcLoc l;
    ASSERT_EQ(yylex_psql(&v, &l, &li), TK_UNION);
    // To tell UNION from UNION JOIN the lexer has to read the next word first. The end must still
    // be 5, directly after "union", and not 13, where that next word ends.
    EXPECT_EQ(l.end_off, 5u);
    ASSERT_EQ(yylex_psql(&v, &l, &li), TK_SELECT);
    EXPECT_EQ(l.start_off, 7u);
    EXPECT_EQ(l.start_pos, (1u << 16) | 1);
}

// A GBK text: its multi-byte characters are letters, converted to UTF-8.
TEST_F(DefaultLexer, ClientCharacterSet) {
    const CharSet* gbk = load_charset("GBK");
    // Has to stop the test when the set cannot be loaded: scan_all takes a null set as UTF-8, so
    // the lines below would run against the wrong set.
    ASSERT_TRUE(gbk);
    EXPECT_EQ(scan_all(yylex_psql, default_names(), "\xB1\xED a", gbk), "IDENT(\xE8\xA1\xA8) IDENT(A)");
    EXPECT_EQ(scan_all(yylex_psql, default_names(), "'\xB1\xED'", gbk), "SCONST(\xE8\xA1\xA8)");
}

// With a database, a string literal becomes its text in the database's set:
// as written (quotes undone) when the statement's set is that one, else
// converted.
TEST_F(DefaultLexer, StringLiteralsInTheDatabaseSet) {
    const CharSet* gbk = load_charset("GBK");
    ASSERT_TRUE(gbk);
    Thd* thd = curr_thd();
    // The destructor puts the thread's settings back however the test is left, by a failed
    // assertion or an exception too. The old values are captured here, before the changes below,
    // so the object must stay ahead of them.
    struct Restore {
        Thd* t;
        uint32_t db;
        const CharSet* cs;
        ~Restore() {
            t->db_id = db;
            t->charset = cs;
        }
    } restore{thd, thd->db_id, thd->charset};
    thd->db_id = 1;
    thd->charset = nullptr;  // UTF-8
    EXPECT_EQ(scan_all(yylex_psql, default_names(), "'it''s \xE8\xA1\xA8'"), "SCONST(it's \xE8\xA1\xA8)");
    EXPECT_EQ(scan_all(yylex_psql, default_names(), "'\xB1\xED'", gbk), "SCONST(\xE8\xA1\xA8)");
    // The database set is now GBK, so the roles swap: the UTF-8 statement is converted to B1 ED,
    // while the GBK one keeps its bytes and only has its doubled quote undone.
    thd->charset = gbk;
    EXPECT_EQ(scan_all(yylex_psql, default_names(), "'\xE8\xA1\xA8'"), "SCONST(\xB1\xED)");
    EXPECT_EQ(scan_all(yylex_psql, default_names(), "'''\xB1\xED'", gbk), "SCONST('\xB1\xED)");
}

// The token after IDENTIFIED BY or PASSWORD is recorded as a secret.
TEST_F(DefaultLexer, PasswordLiteralsAreMarked) {
    LexInfo li;
    init_lex_info(&li, cs_utf8(), "x IDENTIFIED BY 'pw' PASSWORD = s3 y");
    SemVal v;
    SrcLoc l;
    // The spans are recorded while tokens are read, so the whole text has to be scanned before
    // is_secret is asked.
    while (yylex_psql(&v, &l, &li) != 0) {
    }
    EXPECT_FALSE(is_secret(&li, 0, 1));
    // Spans are byte offsets with an exclusive end and take in the quotes: 'pw' covers 16 to 20.
    // The unquoted s3 at 32 to 34 is marked too, with the equals sign in between passed over,
    // while x and y stay unmarked.
    EXPECT_TRUE(is_secret(&li, 16, 20));
    EXPECT_TRUE(is_secret(&li, 32, 34));
    EXPECT_FALSE(is_secret(&li, 35, 36));
}

}  // namespace
