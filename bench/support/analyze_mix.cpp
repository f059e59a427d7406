/*
 * Runs the benchmark's statements through the parser and, on request, the analyser, one at a time
 * in a single memory context, stopping at the first error.
 */
#include "support/analyze_mix.h"

#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "sql/analyze/an_dml.h"
#include "sql/analyze/an_select.h"
#include "sql/grammar/parse_entry.h"

using namespace zv::sql;

namespace {

void parse_one(const std::string& text, bool analyse) {
    Node* raw = static_cast<Node*>(lfirst(parse_str(text, false, DIALECT_DEFAULT)));
    if (!analyse) return;
    // Whatever is not one of the three DML kinds is taken as a SELECT, so with analyse set the
    // caller must leave out kinds 13 (table definition) and 15 (routine).
    if (is_a<InsertStmt>(raw)) parse_insert(as_a<InsertStmt>(raw), ANALYSE_STATEMENT, nullptr);
    else if (is_a<UpdateStmt>(raw)) parse_update(as_a<UpdateStmt>(raw), ANALYSE_STATEMENT, nullptr);
    else if (is_a<DeleteStmt>(raw)) parse_delete(as_a<DeleteStmt>(raw), ANALYSE_STATEMENT, nullptr);
    else parse_query_stmt(nullptr, as_a<SelectStmt>(raw), ANALYSE_STATEMENT, nullptr);
}

}  // namespace

bool parse_mix_all(MemCtx* mem, const std::vector<const parse_mix::Statement*>& stmts, bool analyse,
                   std::string* err) {
    MemSwitch sw(mem);
    ExFrame fr;
    // Declared outside the try so that the handler can name the statement that failed.
    const parse_mix::Statement* at = nullptr;
    try {
        for (const parse_mix::Statement* s : stmts) {
            at = s;
            parse_one(s->ours, analyse);
            mem->reset(mem);
        }
    } catch (const RkError& e) {
        fr.caught(e);
        *err = (at ? at->ours : std::string()) + ": " + curr_thd()->err.text;
        clear_parse_errors(curr_thd());
        // The throw skipped the reset, so mem may still hold the failed statement's allocations.
        return false;
    }
    return true;
}
