// The spans of the statements of routine bodies: the procedure compiler cuts
// the text of an SQL statement out of the routine's source by its record's
// byte offsets (start, and one past the last byte), so they must cover the
// statement exactly: in the default dialect up to and including its
// semicolon, in TSQL the statement's own words. TSQL blocks carry no span.
#include <vector>

#include "sql_util.h"

using namespace zv::sql;

namespace {

struct SpanCase {
    int dialect;
    const char* text;
    std::vector<const char*> spans;  // of the body's statements, in order; "" for none
};

const SpanCase span_cases[] = {
    {DIALECT_DEFAULT,
     "CREATE PROCEDURE p IS BEGIN DROP PROCEDURE q;\n  SELECT a INTO x FROM t WAIT 5 ;x := 1; p(1, 2);"
     " <<l>> NULL; IF a THEN NULL; END IF; BEGIN NULL; END; EXECUTE IMMEDIATE 'x' INTO y; END p;",
     {"DROP PROCEDURE q;", "SELECT a INTO x FROM t WAIT 5 ;", "x := 1;", "p(1, 2);", "<<l>> NULL;", "NULL;",
      "IF a THEN NULL; END IF;", "BEGIN NULL; END", "EXECUTE IMMEDIATE 'x' INTO y;"}},
    {DIALECT_DEFAULT, "DECLARE x INT; BEGIN CALL q(1);\nRETURN; END", {"CALL q(1);", "RETURN;"}},
    {DIALECT_TSQL,
     "CREATE PROCEDURE p AS SELECT 1 DROP PROCEDURE q;;\n EXEC r 1, @a = 2 OUTPUT BEGIN TRY SELECT 2 END TRY"
     " BEGIN CATCH PRINT 'e' END CATCH again: SET @i = 1",
     {"SELECT 1", "DROP PROCEDURE q", "EXEC r 1, @a = 2 OUTPUT", "", "again:", "SET @i = 1"}},
};

class PlSpans : public SqlTest {};

TEST_F(PlSpans, SqlStatementsOfABodyCoverTheirText) {
    for (const SpanCase& c : span_cases) {
        StatementMem mem;
        std::string error;
        List* stmts = parse(c.text, c.dialect, &error);
        ASSERT_TRUE(stmts) << c.text << ": " << error;
        const Node* first = static_cast<Node*>(lfirst(stmts));
        const ProcDef* d = is_a<CreProcedureStmt>(first) ? as_a<CreProcedureStmt>(first)->routine : as_a<ProcDef>(first);
        std::vector<std::string> got;
        for (const List* s = d->stmts; s; s = s->next) {
            const SrcLoc& loc = reinterpret_cast<const StmtBlock*>(lfirst(s))->loc;
            got.emplace_back(std::string(c.text + loc.start_off, loc.end_off - loc.start_off));
        }
        EXPECT_EQ(got, std::vector<std::string>(c.spans.begin(), c.spans.end())) << c.text;
    }
}

// A routine's span runs from its first word to the end of its end name, and
// the position words give line and column of both ends.
TEST_F(PlSpans, RoutineSpanAndPositions) {
    StatementMem mem;
    const char* text = "CREATE PROCEDURE p IS\nBEGIN NULL; END p;";
    std::string error;
    List* stmts = parse(text, DIALECT_DEFAULT, &error);
    ASSERT_TRUE(stmts) << error;
    const CreProcedureStmt* c = as_a<CreProcedureStmt>(static_cast<Node*>(lfirst(stmts)));
    const SrcLoc& r = c->routine->loc;
    EXPECT_EQ(std::string(text + r.start_off, r.end_off - r.start_off), "PROCEDURE p IS\nBEGIN NULL; END p");
    EXPECT_EQ(r.start_pos, 7u);
    EXPECT_EQ(r.end_pos, (1u << 16) + 17);
    EXPECT_EQ(c->loc.start_off, 0u);
}

}  // namespace
