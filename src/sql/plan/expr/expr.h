// Expression planning: plan_expr compiles an analysed expression into an
// executable one (exec/eval/node.h) in a given context. An expression whose
// compiled form is set (a column reference compiled before, or any
// expression the planner bound to an operator's output column) compiles to
// that form; column references, ROWNUM and LEVEL keep what they compile to.
// Every other kind builds a new tree at each call. Errors: ERR_EXPR for a
// kind that is no value (a lone WHEN arm, a window call outside its
// operator), ERR_NO_SUPPORT for aggregates and sub-queries, whose
// operators do not exist yet.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

// Null for a null expression.
Eval* plan_expr(MemCtx* ctx, Expr* e);

// Binds e to column col of operator op: every later compilation of e reads
// that column.
void bind_expr(MemCtx* ctx, Expr* e, Scan* op, int32_t col);

}  // namespace zv::sql
