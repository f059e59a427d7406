// libFuzzer entry: random text through the parser and then the expression
// analysis, over the analysis tests' FROM list (sql/analyze_fixture.h).
// Every select-list value and WHERE condition of a SELECT that parses is
// analysed; analysis may refuse it with any statement error, never crash.
// What it accepts is held to the round trip: its text parses and analyses
// again to an equal tree. A tree too deep for the tree routines may refuse
// (TANTO_NEST_LEVEL) at any step, and a constant of a type without a text
// form yet has no text (ERR_NODE_TEXT). The catalog stands in as a database
// without schemas: its cache, as the server makes it, and no users.
#include <strings.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>

#include "catalog/cache/cata_cache.h"
#include "runtime/upcall.h"
#include "sql/analyze_fixture.h"
#include "sql/nodes/node_text.h"
#include "types/numeric.h"
#include "sql_fuzz_env.h"

using namespace zv::sql;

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

// A NUMERIC constant folded to more digits than a literal holds (38;
// quotients reach scale 63), and a DOUBLE or FLOAT one folded to an
// infinity or NaN, have no text that reads back the same.
signed char finds_unwritable_const(Expr* e, void*, void*) {
    if (!is_a<ExprConst>(e) || !e->ttype) return -1;
    const ZVVar* v = &as_a<ExprConst>(e)->value;
    if (var_is_null(v)) return -1;
    if (e->ttype->type_id == TypeID::Double) return std::isfinite(var_get<double>(v)) ? -1 : 1;
    if (e->ttype->type_id == TypeID::Float) return std::isfinite(var_get<float>(v)) ? -1 : 1;
    if (e->ttype->type_id != TypeID::Numeric) return -1;
    const Decimal* d = reinterpret_cast<const Decimal*>(var_data(v));
    char buf[NUMERIC_STR_SIZE];
    numeric2str(d, static_cast<int32_t>(var_len(v)), buf);
    int digits = 0;
    for (const char* p = buf; *p; ++p) digits += *p >= '0' && *p <= '9';
    const char* dot = std::strchr(buf, '.');
    const int written = dot ? static_cast<int>(std::strlen(dot + 1)) : 0;
    return digits + (dec_scale(d) - written) > DEC_MAX_DIGITS ? 1 : -1;
}

void check(const std::string& input, Node* raw, bool where, int dialect) {
    if (!raw) return;
    Query* q = an_test::fixture_query();
    Expr* e = analyse_or_null(q, raw);
    if (!e || traver_check_expr(e, finds_unwritable_const, nullptr, nullptr) == 1) return;
    std::string text;
    Node* again_raw = nullptr;
    try {
        text = strof(as_node(e), dialect);
        // As a query's text puts it: a condition in the select list stands
        // in parentheses.
        if (!where && !is_a<ExprAttr>(e) && e->ttype && e->ttype->type_id == TypeID::Bool) text = "(" + text + ")";
        again_raw = raw_of(text, where, dialect);
    } catch (const RkError&) {
        // A value of a type without a text form yet (the intervals) has
        // none to write.
        if (curr_thd()->err.row == TANTO_NEST_LEVEL || curr_thd()->err.row == ERR_NODE_TEXT) return;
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

// The catalog of a database that has no schemas: names looked up as
// schemas (s.t.c, s.f(x), s.t.*) find none, in the cache the server always
// has, and no user lends one its name.
void start_schema_stand_in() {
    zv::catalog::init_catalog_cache();
    zv::runtime::g_catalog_up.schema_user_id = [](int32_t, const char*) { return 0; };
}

// Whether the text holds a second SELECT: a sub-query's FROM (DUAL when it
// names none) is looked up in the catalog, which this fuzzer does not start.
// Sub-queries are analysed by the analysis case files and the link tests.
bool has_subquery(const std::string& t) {
    int selects = 0;
    for (size_t i = 0; i + 6 <= t.size(); ++i) {
        if (strncasecmp(t.c_str() + i, "SELECT", 6) == 0) ++selects;
    }
    return selects >= 2;
}

// Whether the text names a sequence value (a sequence is looked up in the
// catalog, which this fuzzer does not start); the sequence tests cover it.
bool has_sequence_value(const std::string& t) {
    for (size_t i = 0; i + 7 <= t.size(); ++i)
        if (strncasecmp(t.c_str() + i, "NEXTVAL", 7) == 0 || strncasecmp(t.c_str() + i, "CURRVAL", 7) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The thread record and the memory manager first: the registries are
    // made in the catalog's memory.
    SqlFuzzEnv& env = fuzz_env();
    static bool started = (start_registry_once(), start_schema_stand_in(), true);
    (void)started;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (has_subquery(text) || has_sequence_value(text)) return 0;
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
