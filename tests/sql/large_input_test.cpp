// Inputs far larger than the fuzzers try: deep nesting, long lists, long
// chains and long tokens, generated. Each must parse, or fail with the clear
// error its case names (the parser's stack limit, a token too long), and
// never crash; it must stay within a time and a memory bound that only a
// growth faster than linear in its size can pass, loose enough for a loaded
// machine under the sanitizers. What parses also goes through the tree
// routines and its SQL text, which may refuse a tree too deep for the
// thread's stack (TANTO_NEST_LEVEL) and nothing else.
#include <time.h>

#include <functional>
#include <string>

#include "sql/nodes/node_text.h"
#include "sql_util.h"

using namespace zv::sql;

namespace {

// text repeated n times.
std::string times(const std::string& text, int n) {
    // One reservation of the final size keeps the appends from reallocating: times("NOT ", 100000)
    // reserves 400000 bytes. The count must not be negative, since the cast to size_t would turn
    // it into a huge size that reserve refuses with an exception.
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// "item0, item1, ..." with the index in each.
std::string numbered(const std::string& prefix, int n) {
    std::string out;
    // The separator goes in front of every item but the first, so none trails: numbered("a", 3)
    // gives "a0, a1, a2", and an empty prefix gives the plain integers "0, 1, 2". No items give an
    // empty text, which would not be a valid list in the cases below.
    for (int i = 0; i < n; ++i) out += (i ? ", " : "") + prefix + std::to_string(i);
    return out;
}

// The unit of size for the table: cases use N repeats, N / 4 = 25000 where the repeated piece is a
// longer construct that nests or chains, and 10 * N = 1000000 characters for single long tokens
// and the comment.
constexpr int N = 100000;
// Must stay above the table and stay constant: the rows keep the pointer from c_str(), so the
// string has to be constructed before them, which definition order within one source file ensures,
// and its buffer must not move while tests run.
const std::string STACK_FULL = "missing symbol: (parser stack overflow)";

// A row holds a generator instead of the text, so the table itself stays small and each large text
// exists only while its own test runs.
struct LargeCase {
    const char* name;
    int dialect;
    std::function<std::string()> make;
    // Compared directly with the result of raised_row, so -1 stands for a run that raised nothing.
    int error_row;        // -1: the text parses
    // Null for the lexer errors, where the row number alone identifies the failure and the list of
    // pending parse errors is not looked at.
    const char* message;  // the first pending parse error, when error_row is ERR_PARSE
    // Not read for a failing case, because the test returns before it counts statements; those
    // rows carry 0.
    int statements;       // statements expected when it parses
};

// The "deep" rows nest one construct inside itself, so the parser has to stack every open level,
// and they expect STACK_FULL. Most other rows repeat a piece side by side and expect a parse. The
// minus signs of "deep unary minus" are kept apart by blanks, as "--" would start a comment. The
// row comparison that fails has 100000 columns on the left and 99999 on the right. A new row needs
// a name that stays unique after case_name has rewritten it.
const LargeCase cases[] = {
    {"deep parentheses", DIALECT_DEFAULT,
     [] { return "SELECT " + std::string(N, '(') + "1" + std::string(N, ')'); }, ERR_PARSE, STACK_FULL.c_str(), 0},
    {"deep parentheses tsql", DIALECT_TSQL,
     [] { return "SELECT " + std::string(N, '(') + "1" + std::string(N, ')'); }, ERR_PARSE, STACK_FULL.c_str(), 0},
    {"deep NOT", DIALECT_DEFAULT, [] { return "SELECT a FROM t WHERE " + times("NOT ", N) + "a = 1"; },
     ERR_PARSE, STACK_FULL.c_str(), 0},
    {"deep unary minus", DIALECT_DEFAULT, [] { return "SELECT " + times("- ", N) + "1"; }, ERR_PARSE,
     STACK_FULL.c_str(), 0},
    {"deep CASE", DIALECT_DEFAULT,
     [] { return "SELECT " + times("CASE WHEN a = 1 THEN ", N / 4) + "1" + times(" ELSE 0 END", N / 4); },
     ERR_PARSE, STACK_FULL.c_str(), 0},
    {"deep sub-queries", DIALECT_DEFAULT,
     [] { return times("SELECT (", N / 4) + "SELECT 1" + std::string(N / 4, ')'); }, ERR_PARSE,
     STACK_FULL.c_str(), 0},
    {"long IN list", DIALECT_DEFAULT, [] { return "SELECT a FROM t WHERE a IN (" + numbered("", N) + ")"; }, -1,
     nullptr, 1},
    {"long IN list tsql", DIALECT_TSQL, [] { return "SELECT a FROM t WHERE a IN (" + numbered("", N) + ")"; }, -1,
     nullptr, 1},
    {"long row comparison =", DIALECT_DEFAULT,
     [] { return "SELECT a FROM t WHERE (" + numbered("a", N) + ") = (" + numbered("b", N) + ")"; }, -1, nullptr,
     1},
    {"long row comparison <", DIALECT_DEFAULT,
     [] { return "SELECT a FROM t WHERE (" + numbered("a", N) + ") < (" + numbered("b", N) + ")"; }, -1, nullptr,
     1},
    {"long row comparison <> tsql", DIALECT_TSQL,
     [] { return "SELECT a FROM t WHERE (" + numbered("a", N) + ") <> (" + numbered("b", N) + ")"; }, -1, nullptr,
     1},
    {"long row comparison of unequal rows", DIALECT_DEFAULT,
     [] { return "SELECT a FROM t WHERE (" + numbered("a", N) + ") >= (" + numbered("b", N - 1) + ")"; },
     ERR_PARSE, "wrong row expression", 0},
    {"many adjacent literals", DIALECT_DEFAULT, [] { return "SELECT " + times("'ab' ", N); }, -1, nullptr, 1},
    {"many adjacent literals tsql", DIALECT_TSQL, [] { return "SELECT " + times("'ab' ", N); }, -1, nullptr, 1},
    {"long string literal", DIALECT_DEFAULT, [] { return "SELECT '" + std::string(10 * N, 'x') + "'"; }, -1,
     nullptr, 1},
    {"long identifier", DIALECT_DEFAULT, [] { return "SELECT " + std::string(N, 'a'); }, ERR_LEX_IDENT_LEN, nullptr,
     0},
    {"long quoted identifier", DIALECT_TSQL, [] { return "SELECT [" + std::string(N, 'a') + "]"; },
     ERR_LEX_IDENT_LEN, nullptr, 0},
    {"long number", DIALECT_DEFAULT, [] { return "SELECT " + std::string(N, '7'); }, -1, nullptr, 1},
    {"long comment", DIALECT_DEFAULT, [] { return "/*" + std::string(10 * N, '*') + "*/ SELECT 1"; }, -1, nullptr,
     1},
    {"long AND chain", DIALECT_DEFAULT, [] { return "SELECT a FROM t WHERE a = 0" + times(" AND a = 1", N); }, -1,
     nullptr, 1},
    {"long OR chain tsql", DIALECT_TSQL, [] { return "SELECT a FROM t WHERE a = 0" + times(" OR a = 1", N); }, -1,
     nullptr, 1},
    {"wide select list", DIALECT_DEFAULT, [] { return "SELECT " + numbered("c", N) + " FROM t"; }, -1, nullptr, 1},
    {"long argument list", DIALECT_DEFAULT, [] { return "SELECT f(" + numbered("", N) + ")"; }, -1, nullptr, 1},
    {"long CASE arm list", DIALECT_DEFAULT,
     [] { return "SELECT CASE" + times(" WHEN a = 1 THEN 2", N) + " END FROM t"; }, -1, nullptr, 1},
    {"long COALESCE", DIALECT_DEFAULT, [] { return "SELECT COALESCE(" + numbered("c", N) + ") FROM t"; }, -1,
     nullptr, 1},
    {"long UNION chain", DIALECT_DEFAULT, [] { return "SELECT 1" + times(" UNION SELECT 1", N / 4); }, -1, nullptr,
     1},
    {"long dotted name", DIALECT_DEFAULT, [] { return "SELECT a" + times(".b", N) + " FROM t"; }, -1, nullptr, 1},
    {"long dotted star", DIALECT_DEFAULT, [] { return "SELECT a" + times(".b", N) + ".* FROM t"; }, -1, nullptr,
     1},
    {"long qualified table name", DIALECT_DEFAULT, [] { return "SELECT a FROM s" + times(".t", N); }, ERR_PARSE,
     "name too long (more than (384) bytes)", 0},
    {"long call chain", DIALECT_DEFAULT, [] { return "SELECT f" + times("(1)", N) + " FROM t"; }, -1, nullptr, 1},
    {"deep function calls", DIALECT_DEFAULT, [] { return "SELECT " + times("f(", N) + "1" + std::string(N, ')'); },
     ERR_PARSE, STACK_FULL.c_str(), 0},
    {"deep blocks", DIALECT_DEFAULT, [] { return times("BEGIN ", N / 4) + "NULL;" + times(" END;", N / 4); },
     ERR_PARSE, STACK_FULL.c_str(), 0},
    {"deep IF", DIALECT_DEFAULT,
     [] { return "BEGIN " + times("IF a THEN ", N / 4) + "NULL;" + times(" END IF;", N / 4) + " END"; }, ERR_PARSE,
     STACK_FULL.c_str(), 0},
    {"deep IF tsql", DIALECT_TSQL, [] { return times("IF @a > 0 ", N / 4) + "PRINT 'x'"; }, ERR_PARSE,
     STACK_FULL.c_str(), 0},
    {"long block", DIALECT_DEFAULT, [] { return "BEGIN " + times("x := x + 1; ", N) + "END"; }, -1, nullptr, 1},
    {"long declaration list", DIALECT_DEFAULT,
     [] {
         // Each variable gets its own name, x0 to x99999, so the case measures a long list and not
         // a clash of names. The whole text is one block, hence one expected statement.
         std::string s = "DECLARE ";
         for (int i = 0; i < N; ++i) s += "x" + std::to_string(i) + " INT; ";
         return s + "BEGIN NULL; END";
     },
     -1, nullptr, 1},
    {"long column list", DIALECT_DEFAULT,
     [] {
         // Every column after the first brings its own comma, giving "CREATE TABLE t (c0 INT, c1
         // INT, ...)" with none before the closing parenthesis.
         std::string s = "CREATE TABLE t (";
         for (int i = 0; i < N; ++i) s += (i ? ", c" : "c") + std::to_string(i) + " INT";
         return s + ")";
     },
     -1, nullptr, 1},
    {"long VALUES list", DIALECT_DEFAULT, [] { return "INSERT INTO t VALUES (1, 2)" + times(", (1, 2)", N); }, -1,
     nullptr, 1},
    {"long FROM list", DIALECT_DEFAULT, [] { return "SELECT 1 FROM " + numbered("t", N); }, -1, nullptr, 1},
    {"long JOIN chain", DIALECT_DEFAULT, [] { return "SELECT 1 FROM t" + times(" JOIN t ON 1 = 1", N / 4); }, -1,
     nullptr, 1},
    {"long ORDER BY list", DIALECT_DEFAULT, [] { return "SELECT a FROM t ORDER BY " + numbered("c", N); }, -1,
     nullptr, 1},
    {"long concatenation", DIALECT_DEFAULT, [] { return "SELECT 'a'" + times(" || 'a'", N); }, -1, nullptr, 1},
    {"many parameters", DIALECT_DEFAULT, [] { return "SELECT f(?" + times(", ?", N) + ")"; }, -1, nullptr, 1},
    {"long bit string", DIALECT_DEFAULT, [] { return "SELECT X'" + std::string(10 * N, 'f') + "'"; }, -1, nullptr,
     1},
    {"many lines", DIALECT_DEFAULT, [] { return "SELECT" + std::string(N, '\n') + "1 ,"; }, ERR_PARSE,
     "unrecognised symbol; parsing cannot go on", 0},
    {"many statements", DIALECT_DEFAULT, [] { return times("SELECT 1; ", N); }, -1, nullptr, N},
    {"many statements tsql", DIALECT_TSQL, [] { return times("SELECT 1 ", N); }, -1, nullptr, N},
};

// Joins the SQL fixture with the table: each LargeCase becomes a separate test, so one failing
// input is reported under its own name and does not keep the others from running.
class LargeInput : public SqlTest, public ::testing::WithParamInterface<LargeCase> {};

// Seconds of the thread's processor time (so that a loaded machine does not
// count) and bytes of memory a case may take: far above what a linear parse
// needs under the sanitizers, far below what a quadratic one needs at these
// sizes.
constexpr double MAX_SECONDS = 30;
// Multiplied by the length of the text, with 1 MiB added for fixed costs. "many statements" is 10
// * 100000 = 1000000 bytes long, so its limit is 256000000 + 1048576 bytes.
constexpr uint64_t MAX_BYTES_PER_TEXT_BYTE = 256;

// The clock counts from a point of its own, so only the difference of two calls made on the same
// thread means anything. Work handed to another thread would not be counted.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Copy, equality, SQL text and its parse again; a tree too deep for the
// thread's stack may refuse with TANTO_NEST_LEVEL.
void round_trip(const Node* stmt, int dialect) {
    // One try covers all the steps, since the copy, the comparison, the text and the second parse
    // each go through the whole tree. A refusal at any of them skips the rest. The function
    // returns void because the ASSERT macros leave it with a plain return; they end this function
    // and not the test that called it.
    try {
        ASSERT_TRUE(equal(clone_node(curr_mem(), stmt), stmt));
        const std::string back = stmt_text(stmt, dialect);
        // Parsed in the dialect the text was written for; the other dialect could read the same
        // text differently or refuse it.
        List* again = parse_str(back, false, dialect);
        ASSERT_EQ(length(again), 1);
        // Comparing the trees, not the texts, shows that writing and reading back lost nothing,
        // whatever the layout of the generated SQL.
        EXPECT_TRUE(equal(lfirst(again), stmt));
    } catch (const RkError&) {
        // Any error lands here, but just the one row is accepted, so a text that fails to parse
        // again is reported as a failure along with its message.
        EXPECT_EQ(curr_thd()->err.row, TANTO_NEST_LEVEL) << curr_thd()->err.text;
    }
}

TEST_P(LargeInput, ParsesOrFailsClearlyInBoundedTimeAndMemory) {
    const LargeCase& c = GetParam();
    // Built before the clock starts, so the cost of generating the input does not count against
    // the parser.
    const std::string text = c.make();
    StatementMem mem;
    const double start = thread_seconds();
    List* stmts = nullptr;
    // The check below reads the first pending parse error; one left by earlier work on the same
    // thread would be taken for the one of this case.
    clear_parse_errors(&t.thd);
    const int row = raised_row([&] { stmts = parse_str(text, false, c.dialect); });
    // Taken straight after the parse, so neither the checks nor the round trip add to the measured
    // time.
    const double seconds = thread_seconds() - start;
    EXPECT_EQ(row, c.error_row) << t.thd.err.text;
    if (c.message) {
        // Must stop the test here when nothing is pending, as the next line dereferences the
        // pointer.
        ASSERT_TRUE(t.thd.err.parse_errors);
        EXPECT_EQ(std::string(t.thd.err.parse_errors->text), c.message);
    }
    EXPECT_LT(seconds, MAX_SECONDS);
    // Read before round_trip, whose copy, text and second tree would otherwise raise the peak and
    // blur the bound on the parse.
    EXPECT_LT(mem_stats(as_ctx(mem.mem)).peak, MAX_BYTES_PER_TEXT_BYTE * text.size() + (1u << 20));
    // Failing cases leave only at this point, after both bounds, so a clear error that takes too
    // long or too much memory still fails the test.
    if (c.error_row != -1) return;
    EXPECT_EQ(length(stmts), c.statements);
    // The cases with 100000 statements are only counted; the round trip is for cases that give a
    // single statement.
    if (c.statements == 1) round_trip(static_cast<const Node*>(lfirst(stmts)), c.dialect);
}

// GoogleTest accepts only letters, digits and underscores in these names and refuses duplicates.
// Were the comparison signs replaced by "_" like other characters, "long row comparison =" and
// "long row comparison <" would end up the same; spelled out they become long_row_comparison_Eq
// and long_row_comparison_Lt, and "<>" becomes LtGt.
std::string case_name(const ::testing::TestParamInfo<LargeCase>& info) {
    std::string s;
    for (const char* p = info.param.name; *p; ++p) {
        const char ch = *p;
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) s += ch;
        else if (ch == '<') s += "Lt";
        else if (ch == '=') s += "Eq";
        else if (ch == '>') s += "Gt";
        else s += '_';
    }
    return s;
}

// The rows become tests named like
// Generated/LargeInput.ParsesOrFailsClearlyInBoundedTimeAndMemory/deep_parentheses, which is the
// form a test filter needs to run one of them.
INSTANTIATE_TEST_SUITE_P(Generated, LargeInput, ::testing::ValuesIn(cases), case_name);

class LargeLiterals : public SqlTest {};

// The adjacent literals are one literal holding every piece in order.
TEST_F(LargeLiterals, AdjacentLiteralsJoinInOrder) {
    // The pieces are the numbers 0 to 999, nearly all different from their neighbours' text, so a
    // lost, doubled or swapped piece changes the joined value, which is 10 + 180 + 2700 = 2890
    // characters long.
    std::string text = "SELECT ", expect;
    for (int i = 0; i < 1000; ++i) {
        text += "'" + std::to_string(i) + "' ";
        expect += std::to_string(i);
    }
    // Declared before the parse and alive until the end of the test, because the tree is read down
    // to the last check.
    StatementMem mem;
    std::string error;
    List* l = parse(text, DIALECT_DEFAULT, &error);
    ASSERT_TRUE(l) << error;
    // Walks from the list of statements to the first one, then to its first select target; all the
    // literals must have ended up in this single target's value.
    const auto* target = as_a<TargetNode>(static_cast<Node*>(lfirst(as_a<SelectStmt>(static_cast<Node*>(lfirst(l)))->targets)));
    const auto* value = as_a<ConstNode>(target->value);
    // A string constant keeps the address of its text in the integer field of the value, hence the
    // cast back to a pointer.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value->val.val)), expect);
}

}  // namespace
