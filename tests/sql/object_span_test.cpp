// The statement spans of stored code are their source texts: the grammar
// keeps the text of each CREATE of stored code as written (the catalog's
// copy), so it must run from CREATE to the end of the body (the end name
// included). The start of a trigger body also sets the thread's parse flag.
#include "runtime/dbc.h"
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
        EXPECT_STREQ(as_a<CreateTrigStmt>(static_cast<Node*>(lfirst(stmts)))->source, c.span);
        EXPECT_EQ(t.thd.in_parse, 1) << c.text;
    }
}

// Every CREATE of stored code keeps its own text as written (what the
// catalog stores), in UTF-8 whatever the client's set.
const char* source_of(const Node* n) {
    if (is_a<CreProcedureStmt>(n)) return as_a<CreProcedureStmt>(n)->source;
    if (is_a<PackDecl>(n)) return as_a<PackDecl>(n)->source;
    if (is_a<PackBody>(n)) return as_a<PackBody>(n)->source;
    if (is_a<UdtDecl>(n)) return as_a<UdtDecl>(n)->source;
    if (is_a<UdtBody>(n)) return as_a<UdtBody>(n)->source;
    return nullptr;
}

TEST_F(ObjectSpans, StoredCodeKeepsItsTextAsWritten) {
    const char* const texts[] = {
        "CREATE OR REPLACE PROCEDURE p(a INT) IS\n  x INT;\nBEGIN\n  x := a; -- c\nEND p",
        "FUNCTION f RETURN INT IS BEGIN\n RETURN 1; END",
        "CREATE PACKAGE k AS\n  v INT;\nEND k",
        "CREATE OR REPLACE PACKAGE BODY k AS\n  PROCEDURE q IS BEGIN NULL; END;\nEND k",
        "CREATE TYPE o AS OBJECT (\n  a INT)",
        "CREATE TYPE BODY o AS\n  MEMBER FUNCTION g RETURN INT IS BEGIN RETURN a; END;\nEND",
    };
    for (const char* text : texts) {
        StatementMem mem;
        std::string error;
        List* stmts = parse(std::string("  ") + text + " ;\nSELECT 1", DIALECT_DEFAULT, &error);
        ASSERT_TRUE(stmts) << text << ": " << error;
        EXPECT_STREQ(source_of(static_cast<Node*>(lfirst(stmts))), text);
    }
    // A GBK request: the text is kept in UTF-8.
    StatementMem mem;
    DBC session{};
    List* l = parse_request(&session, "CREATE PROCEDURE p IS BEGIN x := '\xB1\xED'; END");
    EXPECT_STREQ(source_of(static_cast<Node*>(lfirst(l))), "CREATE PROCEDURE p IS BEGIN x := '\xE8\xA1\xA8'; END");
}

TEST_F(ObjectSpans, OtherStatementsLeaveTheParseFlag) {
    StatementMem mem;
    std::string error;
    ASSERT_TRUE(parse("CREATE VIEW v AS SELECT 1; DROP TRIGGER trg", DIALECT_DEFAULT, &error)) << error;
    EXPECT_EQ(t.thd.in_parse, 0);
}

}  // namespace
