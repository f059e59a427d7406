/*
 * Turns a statement text into a plan in one pass: the first parsed node's tag picks the analyser,
 * and the Query it returns goes to the planner. Only the planning step is handed the caller's
 * context.
 */
#include "sql/plan/pl_entry.h"

#include <cstring>

#include "runtime/error.h"
#include "sql/analyze/an_dml.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/grammar/parse_entry.h"
#include "sql/plan/pl_select.h"

namespace zv::sql {

void* parse_and_plan(MemCtx* ctx, const char* text, int dialect) {
    // The length comes from strlen, so text must be non-null and end in a zero byte.
    List* stmts = parse_str(std::string_view(text, std::strlen(text)), false, dialect);
    // A text of blanks and comments holds no statement to plan.
    if (!stmts) rk_throw(LV_ERROR, ERR_PARSE);
    // The null check above guarantees a first cell to read here.
    Node* stmt = static_cast<Node*>(lfirst(stmts));
    Query* q = nullptr;
    switch (tag_of(stmt)) {
    case tag_num(InsertStmt::TAG): q = parse_insert(as_a<InsertStmt>(stmt), ANALYSE_PREPARED, nullptr); break;
    case tag_num(SelectStmt::TAG): q = parse_query_stmt(nullptr, as_a<SelectStmt>(stmt), ANALYSE_PREPARED, nullptr); break;
    case tag_num(UpdateStmt::TAG): q = parse_update(as_a<UpdateStmt>(stmt), ANALYSE_PREPARED, nullptr); break;
    case tag_num(DeleteStmt::TAG): q = parse_delete(as_a<DeleteStmt>(stmt), ANALYSE_PREPARED, nullptr); break;
    default: return nullptr;
    }
    return plan(ctx, q);
}

}  // namespace zv::sql
