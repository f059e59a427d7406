// libFuzzer entry: random text through the parser and then the expression
// analysis, over the analysis tests' FROM list (sql/analyze_fixture.h).
// Every select-list value and WHERE condition of a SELECT that parses is
// analysed; analysis may refuse it with any statement error, never crash.
// What it accepts is held to the round trip: its text parses and analyses
// again to an equal tree. A tree too deep for the tree routines may refuse
// (TANTO_NEST_LEVEL) at any step.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sql/analyze_fixture.h"
#include "sql/nodes/node_text.h"
#include "sql_fuzz_env.h"

namespace {

// The analysis of raw for q, or null when it raised a statement error.
Expr* analyse_or_null(Query* q, Node* raw) {
    try {
        return parse_expr(q, raw);
    } catch (const RkError& e) {
        if (e.level >= LV_ABORT) throw;
        return nullptr;
    }
}

// The raw value of "SELECT <text>" or the condition of "SELECT 1 WHERE
// <text>", or null.
Node* raw_of(const std::string& text, bool where, int dialect) {
    List* l = parse_str(where ? "SELECT 1 WHERE " + text : "SELECT " + text, false, dialect);
    if (length(l) != 1 || !is_a<SelectStmt>(lfirst(l))) return nullptr;
    const SelectStmt* s = as_a<SelectStmt>(static_cast<Node*>(lfirst(l)));
    if (where) return s->where;
    return s->targets ? as_a<TargetNode>(static_cast<Node*>(lfirst(s->targets)))->value : nullptr;
}

void check(const std::string& input, Node* raw, bool where, int dialect) {
    if (!raw) return;
    Query* q = an_test::fixture_query();
    Expr* e = analyse_or_null(q, raw);
    if (!e) return;
    std::string text;
    Node* again_raw = nullptr;
    try {
        text = strof(as_node(e), dialect);
        again_raw = raw_of(text, where, dialect);
    } catch (const RkError&) {
        if (curr_thd()->err.row == TANTO_NEST_LEVEL) return;
        fuzz_fail("an analysed tree has a text that parses", input, text + "\n" + curr_thd()->err.text);
    }
    Expr* again = analyse_or_null(an_test::round_trip_query(q), again_raw);
    if (!again) {
        if (curr_thd()->err.row == TANTO_NEST_LEVEL) return;
        fuzz_fail("the text of an analysed tree analyses", input, text + "\n" + curr_thd()->err.text);
    }
    const std::string before = an_test::dump_expr(as_node(e));
    try {
        if (!an_test::same_analysis(again, e))
            fuzz_fail("the text analyses to an equal tree", input,
                      text + "\n" + before + "\n" + an_test::dump_expr(as_node(again)));
    } catch (const RkError&) {
        if (curr_thd()->err.row != TANTO_NEST_LEVEL) throw;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = (start_registry_once(), true);
    (void)started;
    SqlFuzzEnv& env = fuzz_env();
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzInputMem mem;
    List* stmts = nullptr;
    try {
        stmts = parse_str(text, false, env.dialect);
    } catch (const RkError&) {
        return 0;
    }
    for (List* c = stmts; c; c = c->next) {
        if (!is_a<SelectStmt>(lfirst(c))) continue;
        const SelectStmt* s = as_a<SelectStmt>(static_cast<Node*>(lfirst(c)));
        for (List* t = s->targets; t; t = t->next) {
            const TargetNode* target = as_a<TargetNode>(static_cast<Node*>(lfirst(t)));
            try {
                check(text, target->value, false, env.dialect);
            } catch (const RkError&) {
                fuzz_fail("analysis raises only statement errors", text, curr_thd()->err.text);
            }
        }
        try {
            check(text, s->where, true, env.dialect);
        } catch (const RkError&) {
            fuzz_fail("analysis raises only statement errors", text, curr_thd()->err.text);
        }
    }
    return 0;
}
