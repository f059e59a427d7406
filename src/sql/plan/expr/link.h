// Sub-query links in expressions: the sub-query is planned into the
// statement's own state buffer and wrapped in a link that the executor
// evaluates wherever the expression stands (exec/link/link.h).
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

// The link of s, made once and kept as s's compiled form. A sub-query
// that refers to its enclosing query is run again for each evaluation;
// the outer columns it reads are bound, while it is planned, to a holder
// the link fills from the outer row.
Eval* plan_sublink(MemCtx* ctx, ExprSubLink* s);

}  // namespace zv::sql
