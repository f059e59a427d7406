// The trigger statement's span is the trigger's source text: the DDL that
// stores a trigger cuts it out of the request by the record's byte offsets,
// so it must run from CREATE to the end of the body (the end name included).
// The start of a trigger body also sets the thread's parse flag.
#include "sql_util.h"

using namespace zv::sql;

namespace {

struct TriggerSpan {
    int dialect;
    const char* text;
    const char* span;
};

const TriggerSpan trigger_spans[] = {
    {DIALECT_DEFAULT, "CREATE OR REPLACE TRIGGER s.trg AFTER INSERT ON t\nBEGIN NULL; END trg;\n SELECT 1",
     "CREATE OR REPLACE TRIGGER s.trg AFTER INSERT ON t\nBEGIN NULL; END trg"},
    {DIALECT_DEFAULT, "  CREATE TRIGGER trg BEFORE DELETE ON t FOR EACH ROW BEGIN NULL; END ;",
     "CREATE TRIGGER trg BEFORE DELETE ON t FOR EACH ROW BEGIN NULL; END"},
    {DIALECT_TSQL, "CREATE TRIGGER trg ON t FOR INSERT, UPDATE AS SELECT 1 PRINT 'x'",
     "CREATE TRIGGER trg ON t FOR INSERT, UPDATE AS SELECT 1 PRINT 'x'"},
};

class ObjectSpans : public SqlTest {};

TEST_F(ObjectSpans, TriggerSpanCoversItsSourceAndMarksTheBody) {
    for (const TriggerSpan& c : trigger_spans) {
        StatementMem mem;
        std::string error;
        List* stmts = parse(c.text, c.dialect, &error);
        ASSERT_TRUE(stmts) << c.text << ": " << error;
        const SrcLoc& loc = as_a<CreateTrigStmt>(static_cast<Node*>(lfirst(stmts)))->loc;
        EXPECT_EQ(std::string(c.text + loc.start_off, loc.end_off - loc.start_off), c.span);
        EXPECT_EQ(t.thd.in_parse, 1) << c.text;
    }
}

TEST_F(ObjectSpans, OtherStatementsLeaveTheParseFlag) {
    StatementMem mem;
    std::string error;
    ASSERT_TRUE(parse("CREATE VIEW v AS SELECT 1; DROP TRIGGER trg", DIALECT_DEFAULT, &error)) << error;
    EXPECT_EQ(t.thd.in_parse, 0);
}

}  // namespace
