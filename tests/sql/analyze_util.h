// The analysis test fixture: a thread, the types and the registries, and
// statements parsed and analysed into one expression (analyze_fixture.h
// has the FROM list and the dump).
#pragma once

#include <string>

#include "analyze_fixture.h"
#include "sql_util.h"

using namespace zv::sql;

namespace an_test {

// The analysis fixture: a thread, the types and the registries.
class AnalyzeTest : public SqlTest {
protected:
    AnalyzeTest() { start_registry_once(); }

    // The first select-list value of "SELECT <text>" (or the WHERE condition
    // of "SELECT 1 WHERE <text>" when where is set), raw.
    Node* raw_value(const std::string& text, bool where, std::string* error, int dialect = DIALECT_DEFAULT) {
        List* stmts = parse(where ? "SELECT 1 WHERE " + text : "SELECT " + text, dialect, error);
        if (!stmts) return nullptr;
        const SelectStmt* s = as_a<SelectStmt>(static_cast<Node*>(lfirst(stmts)));
        return where ? s->where : as_a<TargetNode>(static_cast<Node*>(lfirst(s->targets)))->value;
    }

    // Analyses raw for q; null with *error set when it raised.
    Expr* analyse(Query* q, Node* raw, std::string* error) {
        Expr* e = nullptr;
        if (raised_level([&] { e = parse_expr(q, raw); })) {
            *error = error_text();
            return nullptr;
        }
        return e;
    }
};

}  // namespace an_test
