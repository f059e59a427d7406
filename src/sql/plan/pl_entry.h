// The one-call entry from text to plan: parse_and_plan parses a DML
// statement, analyses it and plans it, for callers that keep statement
// texts (procedures, dynamic SQL, cursors).
#pragma once

#include "sql/ns.h"

namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

// The planned statement of the text's first statement (the SelectNode of
// a SELECT); null for a statement that is no SELECT, INSERT, UPDATE or
// DELETE, which is not analysed. Later statements of the text are parsed
// and ignored. dialect: 1 TSQL, else the default. A syntax error, or a
// text without a statement, raises ERR_PARSE; analysis and planning
// errors pass on unchanged.
void* parse_and_plan(MemCtx* ctx, const char* text, int dialect);

}  // namespace zv::sql
