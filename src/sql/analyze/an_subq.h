// Sub-queries inside expressions: EXISTS, UNIQUE, IN, ANY/SOME, ALL, MATCH,
// comparisons with a sub-query and scalar sub-queries become ExprSubLink
// nodes over an analysed sub-query whose parent is the query that holds the
// expression. A correlated IN that stands as a conjunct of WHERE is turned
// into EXISTS with the comparison moved into the sub-query.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// The ExprSubLink of a raw sub-link, appended to q's sub-link list.
// ERR_SUB_ONE_VALUE for a scalar sub-query of more than one column,
// ERR_SUB_MORE_FIELD when the left row and the select list differ in
// length, ERR_SUB_MISMATCH or TYPE_NO_CMP_FUNC when a pair cannot be
// compared.
ExprSubLink* parse_sublink(Query* q, const SubLinkNode* raw);

// A WHERE condition of q: parse_expr, with the sub-links that stand as
// conjuncts of it (not under NOT or OR) allowed to become EXISTS.
Expr* parse_where_cond(Query* q, Node* raw);

// 0 when sub (with the sub-queries inside it) uses no column of an
// enclosing query, 1 when it uses columns of outer only, 2 when it uses
// columns of a query above outer or a sub-query inside it depends on outer.
int sub_depends_on(const Query* sub, const Query* outer);

}  // namespace zv::sql
