// The parse entries: dialect and character set choice, the state of the
// caller that a parse keeps or replaces, and nesting that no stack can hold.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/dbc.h"
#include "sql/nodes/node_text.h"
#include "sql_util.h"
#include "test_files.h"
#include "types/type_alias.h"

using namespace zv::sql;

namespace {

class ParseEntry : public SqlTest {};

TEST_F(ParseEntry, EmptyTextHasNoStatement) {
    std::string error;
    EXPECT_EQ(parse("  -- nothing\n ; ;", DIALECT_DEFAULT, &error), nullptr);
    EXPECT_EQ(error, "! 19132 syntax error");
}

TEST_F(ParseEntry, SessionChoosesDialectAndCharacterSet) {
    DBC session{};
    session.sql_dialect = DIALECT_TSQL;
    List* l = parse_request(&session, "SELECT 1 SELECT 2");
    EXPECT_EQ(length(l), 2);
    session.sql_dialect = 7;
    EXPECT_EQ(raised_row([&] { parse_request(&session, "SELECT 1 SELECT 2"); }), ERR_PARSE);
    // Without a client set the text is GBK.
    session.sql_dialect = DIALECT_DEFAULT;
    l = parse_request(&session, "SELECT \xB1\xED");
    const SelectStmt* s = as_a<SelectStmt>(static_cast<Node*>(lfirst(l)));
    EXPECT_STREQ(as_a<Ident>(as_a<TargetNode>(static_cast<Node*>(lfirst(s->targets)))->value)->name, "\xE8\xA1\xA8");
}

// Password literals are marked for the logs and hidden in the error echo.
TEST_F(ParseEntry, PasswordLiteralsAreHidden) {
    DBC session{};
    List* secrets = nullptr;
    EXPECT_EQ(raised_row([&] { parse_request(&session, "SELECT CAST(PASSWORD 'secret' AS INT)", &secrets); }), ERR_PARSE);
    ASSERT_EQ(length(secrets), 1);
    EXPECT_EQ(static_cast<uint64_t>(lfirstl(secrets)), uint64_t{21} << 32 | 29);
    ASSERT_TRUE(t.thd.err.parse_errors);
    EXPECT_EQ(std::string(t.thd.err.parse_errors->text), "unexpected symbol '***'");
}

// The echo of a long unexpected token stops at 64 bytes, cut back to a
// whole character of the request's character set.
TEST_F(ParseEntry, LongTokenEchoKeepsWholeCharacters) {
    DBC session{};
    std::string text = "SELECT a.'x";
    for (int i = 0; i < 40; ++i) text += "\xB1\xED";  // GBK characters of two bytes
    text += "'";
    EXPECT_EQ(raised_row([&] { parse_request(&session, text.c_str()); }), ERR_PARSE);
    ASSERT_TRUE(t.thd.err.parse_errors);
    std::string expect = "unexpected symbol ''x";
    for (int i = 0; i < 31; ++i) expect += "\xE8\xA1\xA8";
    EXPECT_EQ(std::string(t.thd.err.parse_errors->text), expect + "'");
}

// A nested parse that succeeds leaves the outer errors and position alone; one
// that fails replaces them with its own.
// The texts of the literals of rows read whole, cut from shared blocks, are
// each whole and apart: longer ones than a block, and many short ones
// across the ends of blocks.
TEST_F(ParseEntry, TextsOfRowsOfLiteralsStandApart) {
    std::vector<std::string> want;
    std::string sql = "INSERT INTO t VALUES ";
    for (int r = 0; r < 400; ++r) {
        const std::string s(r % 97 == 3 ? 9000 + r : r % 13, static_cast<char>('a' + r % 26));
        const std::string num = std::to_string(r) + "." + std::to_string(r * 7);
        want.push_back(s);
        want.push_back(num);
        sql += (r ? ", ('" : "('") + s + "', " + num + ")";
    }
    const List* stmts = parse_str(sql, false, DIALECT_DEFAULT);
    const InsertStmt* s = as_a<InsertStmt>(static_cast<Node*>(lfirst(stmts)));
    ASSERT_EQ(length(s->rows), 1);
    const ConstRows* run = as_a<ConstRows>(static_cast<Node*>(lfirst(s->rows)));
    ASSERT_EQ(run->items->count, want.size());
    for (uint32_t i = 0; i < run->items->count; ++i)
        EXPECT_EQ(str_value(&run->items->items()[i].val), want[i]) << i;
}

// A row written plainly is read byte by byte, any other token by token, and
// both give the same items at the same positions, in both dialects: each row
// below is read as written and again with a tab for its first space, which
// only the token reader takes; a syntax error behind the rows is placed
// alike.
TEST_F(ParseEntry, PlainAndTokenReadRowsAgree) {
    const std::string rows[] = {
        "(1, -2, +3, - 4, 123456789, 1234567890, 0, 007, -0)",
        "( 0.5, -12.25 , 99999999999.000001, - 3.0,+7.5)",
        "('it''s', '', 'a b', '''', '\xC3\xA9t\xC3\xA9', ' x ')",
        "(NULL, null, TRUE, true, FALSE, fAlSe)",
        "(1, 'a', NULL, -2.5, TRUE)",
    };
    const auto items = [](const List* stmts) {
        std::string out;
        const InsertStmt* s = as_a<InsertStmt>(static_cast<Node*>(lfirst(stmts)));
        for (const List* r = s->rows; r; r = r->next) {
            const ConstRows* run = as_a<ConstRows>(static_cast<Node*>(lfirst(r)));
            for (uint32_t i = 0; i < run->items->count; ++i) {
                const RowConst& c = run->items->items()[i];
                out += std::to_string(c.negated) + "@" + std::to_string(c.minus_pos) + " ";
                out += dump_node(reinterpret_cast<const Node*>(&c.val)) + std::string("\n");
            }
        }
        return out;
    };
    for (const int dialect : {DIALECT_DEFAULT, DIALECT_TSQL}) {
        for (const std::string& row : rows) {
            std::string tabbed = row;
            tabbed[tabbed.find(' ')] = '\t';
            const std::string plain_sql = "INSERT INTO t VALUES " + row + ", " + row;
            const std::string token_sql = "INSERT INTO t VALUES " + tabbed + ", " + tabbed;
            const std::string plain = items(parse_str(plain_sql, false, dialect));
            EXPECT_EQ(plain, items(parse_str(token_sql, false, dialect))) << row;
            EXPECT_NE(plain.find('\n'), std::string::npos) << row;
            std::string errors[2];
            for (int k = 0; k < 2; ++k) {
                const std::string sql = (k ? token_sql : plain_sql) + " )";
                EXPECT_EQ(raised_row([&] { parse_str(sql, false, dialect); }), ERR_PARSE) << sql;
                ASSERT_TRUE(t.thd.err.parse_errors) << sql;
                errors[k] = std::to_string(t.thd.err.parse_errors->pos) + " " + t.thd.err.parse_errors->text;
            }
            EXPECT_EQ(errors[0], errors[1]) << row;
        }
    }
}

TEST_F(ParseEntry, NestedParseKeepsOuterState) {
    std::string error;
    parse("SELECT a FROM", DIALECT_DEFAULT, &error);
    ASSERT_TRUE(t.thd.err.parse_errors);
    const std::string outer = t.thd.err.parse_errors->text;
    t.thd.pos[2] = 77;
    EXPECT_TRUE(parse_str("SELECT 1", false, DIALECT_DEFAULT));
    ASSERT_TRUE(t.thd.err.parse_errors);
    EXPECT_EQ(t.thd.err.parse_errors->text, outer);
    EXPECT_EQ(t.thd.pos[2], 77u);
    EXPECT_EQ(raised_row([] { parse_str("SELECT ,", false, DIALECT_DEFAULT); }), ERR_PARSE);
    ASSERT_TRUE(t.thd.err.parse_errors);
    EXPECT_EQ(std::string(t.thd.err.parse_errors->text), "unexpected symbol ','");
    EXPECT_EQ(t.thd.err.parse_errors->next, nullptr);
}

// A text is taken whole: a NUL byte in it is refused where it stands, in a
// literal, a name or a comment as much as between tokens, never read as the
// end of the text.
TEST_F(ParseEntry, NulByteIsRefusedNotCut) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        int dialect;
        uint32_t at;  // offset of the NUL
    } cases[] = {
        {"SELECT 1\0 FROM t"s, DIALECT_DEFAULT, 8},
        {"SELECT 1 FROM t\0"s, DIALECT_DEFAULT, 15},
        {"SELECT 'a\0b'"s, DIALECT_DEFAULT, 9},
        {"SELECT \"a\0\" FROM t"s, DIALECT_DEFAULT, 9},
        {"SELECT 1 /* \0 */"s, DIALECT_DEFAULT, 12},
        {"SELECT 1 -- \0\nFROM t"s, DIALECT_DEFAULT, 12},
        {"SELECT [a\0] FROM t"s, DIALECT_TSQL, 9},
        {"SELECT ((\0SELECT 1))"s, DIALECT_TSQL, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(raised_row([&] { parse_str(c.text, false, c.dialect); }), ERR_PARSE_INFO) << c.at;
        EXPECT_STREQ(t.thd.err.text, "syntax error near (NUL byte)");
        EXPECT_EQ(t.thd.pos[0], c.at);
        EXPECT_EQ(t.thd.pos[1], c.at + 1);
    }
    DBC session{};
    EXPECT_EQ(raised_row([&] { parse_request(&session, "SELECT 1\0 FROM t"s); }), ERR_PARSE_INFO);
    // Without a NUL the whole text is read.
    EXPECT_EQ(length(parse_str("SELECT 1; SELECT 2"s, false, DIALECT_DEFAULT)), 2);
}

// Nesting past the parser's 10000 stack entries is a syntax error; below it
// the stacks grow.
TEST_F(ParseEntry, ParserStackOverflow) {
    const std::string deep = "SELECT " + std::string(4000, '(') + "1" + std::string(4000, ')');
    const std::string too_deep = "SELECT " + std::string(12000, '(') + "1" + std::string(12000, ')');
    // The error stands behind the last parenthesis the full stack took, which
    // differs by one between the grammars.
    const struct {
        int dialect;
        const char* column;
    } cases[] = {{DIALECT_DEFAULT, "10003"}, {DIALECT_TSQL, "10002"}};
    for (const auto& c : cases) {
        EXPECT_NE(dump(deep, c.dialect).substr(0, 1), "!") << c.dialect;
        EXPECT_EQ(dump(too_deep, c.dialect), std::string("! 19132 syntax error | [E19132 L1 C") + c.column +
                                                 "] missing symbol: (parser stack overflow)")
            << c.dialect;
    }
}

// A chain of operators is one level per operator without deepening the
// parser's stack: the tree routines raise before the thread's stack ends.
TEST_F(ParseEntry, DeepTreesRaiseInsteadOfCrashing) {
    std::string text = "SELECT 1";
    for (int i = 0; i < 100000; ++i) text += "+1";
    std::string error;
    List* l = parse(text, DIALECT_DEFAULT, &error);
    ASSERT_TRUE(l) << error;
    const Node* stmt = static_cast<Node*>(lfirst(l));
    EXPECT_EQ(raised_row([&] { clone_node(curr_mem(), stmt); }), TANTO_NEST_LEVEL);
    List* again = parse(text, DIALECT_DEFAULT, &error);
    EXPECT_EQ(raised_row([&] { equal(stmt, lfirst(again)); }), TANTO_NEST_LEVEL);
    EXPECT_EQ(raised_row([&] { strof(stmt); }), TANTO_NEST_LEVEL);
    EXPECT_EQ(raised_row([&] { dump_node(stmt); }), TANTO_NEST_LEVEL);
}

// A type written by an alias (the type-map file's INT, TEXT, ...) names its
// target; a name without an alias stays as written.
TEST_F(ParseEntry, ATypeAliasNamesItsTarget) {
    char tmpl[] = "/tmp/zv_alias_XXXXXX";
    const std::string top = ::mkdtemp(tmpl);
    for (const char* d : {"/bin", "/SETUP", "/none", "/none/SETUP"}) ::mkdir((top + d).c_str(), 0700);
    std::string why;
    ASSERT_TRUE(load_type_maps((top + "/bin").c_str(), &why)) << why;
    StatementMem m;
    std::string error;
    List* l = parse("CREATE TABLE t (a int, b Text, c my_type)", DIALECT_DEFAULT, &error);
    // Later tests of this process see no alias.
    zvt::spit(top + "/none/SETUP/type_map.ini", "");
    load_type_maps((top + "/none/bin").c_str(), &why);
    ASSERT_NE(l, nullptr) << error;
    const std::string dump = dump_node(static_cast<Node*>(lfirst(l)));
    EXPECT_NE(dump.find("name=\"INTEGER\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("name=\"CHAR\" varying=1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("name=\"MY_TYPE\""), std::string::npos) << dump;
    EXPECT_EQ(std::system(("rm -rf '" + top + "'").c_str()), 0);
}

}  // namespace
