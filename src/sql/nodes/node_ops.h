// Copy, equality, expression walks and the test dump of the SQL layer's
// records. All of them follow the descriptor table (node_info.h), so a field
// added to a record's definition is copied, compared, walked and dumped
// without further code. Deep trees raise TANTO_NEST_LEVEL (runtime/stack_check.h).
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

// A deep copy of a raw tree (records of the grammars, value nodes and lists)
// into ctx; texts are copied, referenced records shared. The copy's source
// locations are zero. Null for null and for analysed records, which are
// graphs and are not deep-copied.
Node* clone_node(MemCtx* ctx, const Node* n);
template <class T>
inline T* clone_as(MemCtx* ctx, const T* n) {
    return static_cast<T*>(static_cast<void*>(clone_node(ctx, reinterpret_cast<const Node*>(n))));
}

// A copy of one analysed expression node in ctx, its children shared; any
// other record is returned unchanged.
Expr* dup_expr(MemCtx* ctx, Expr* e);

// 1 when two trees say the same thing: same tags and equal fields (source
// locations and the fields marked noequal left out; name fields follow the
// catalog case rule; referenced records must be the same record). Allocates
// nothing.
int equal(const void* a, const void* b);
// equal, but the display names of the two top expression records are left
// out: a select-list alias is written on a copy of its expression.
int equal_but_name(const void* a, const void* b);

// Walks of analysed expressions; the children of each kind are its node
// fields in definition order (node_info.h). Callbacks see every node but the
// leaves' nothing below.
using ExprVisitFn = signed char (*)(Expr* e, void* a, void* b);
using ExprModifyFn = Expr* (*)(Expr* e, void* a, void* b);
// Pre-order: cb on each node; a result of 0 skips the node's children.
void traver_expr(Expr* e, ExprVisitFn cb, void* a, void* b);
// Pre-order search: the first result of 0 or more ends the walk and is
// returned; -1 when none. Casts and WHEN arms are walked through without a
// callback; the operand lists of a sub-link and its query's targets are
// handed to the callback without descending.
signed char traver_check_expr(Expr* e, ExprVisitFn cb, void* a, void* b);
// cb first: a different node replaces the subtree; the same node has each
// child replaced by the result of walking it. Returns the new root.
Expr* traver_modify_expr(Expr* e, ExprModifyFn cb, void* a, void* b);
// traver_expr over every expression of the SELECT q and of the queries
// inside it: select list, WHERE, GROUP BY, HAVING, ORDER BY, windows,
// CONNECT BY and START WITH, the ON conditions of its joins, the branches
// of its set operation, its FROM sub-selects and the queries of its
// sub-links. An expression may be visited more than once.
void traver_query_exprs(Query* q, ExprVisitFn cb, void* a, void* b);
// Bit 1: e uses a column of q; bit 2: a column of a query enclosing q. A
// sub-link counts the columns read anywhere in its sub-query.
int qry_expr_relevancy(Query* q, Expr* e);

// The tree as one line of text for tests and traces: (Name field=value ...)
// with zero fields left out, lists in [ ], texts quoted, value nodes as
// tag:value and references as @. With locs, raw records show their source
// span as <start-end>. A new text in the current context.
char* dump_node(const Node* n, bool locs = false);

}  // namespace zv::sql
