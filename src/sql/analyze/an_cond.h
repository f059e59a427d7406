// Conditional and list expressions: CASE (DECODE, NULLIF and COALESCE come
// as CASE), NVL and NVL2, GREATEST and LEAST, and IN / NOT IN over a list.
// Each brings its branches or values to one type and reuses an equal node
// of the query's calls list.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

Expr* parse_case_when(Query* q, const CaseNode* c);
Expr* parse_nvl(Query* q, const NvlNode* n);
// GREATEST (greatest set) or LEAST over args.
Expr* parse_least(Query* q, List* args, bool greatest);
// IN: the constants as one ExprIn, OR the comparisons with the other values;
// NOT IN: AND of the ExprIn and the <> comparisons.
Expr* parse_expr_in(Query* q, const InListNode* in);

}  // namespace zv::sql
