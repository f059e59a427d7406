// Constructors of the analysed records: the Query of a statement or
// sub-query, the relation column descriptors, and the expression nodes
// that several analysers make (constants, truth values, null tests,
// connectives, casts, column references). Every record comes zero-filled
// from the current memory context and goes with it.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// A Query of kind (QueryKind) in mode (AnalysisMode) over the request's
// bound parameters. With a parent it is a sub-query: it takes the parent's
// request parameters, parameter count and lock wait; a top query takes
// lock_wait and parallel from its raw statement and counts parameters from
// 0. owner is the query itself, limit -1 (absent), offset 0.
Query* make_query(uint32_t kind, Query* parent, int mode, List* req_params, int32_t lock_wait, int32_t parallel);

// The outermost query of q (where parameters and procedure variables are
// kept).
Query* top_query(Query* q);

// A column descriptor of a relation.
RelColumn* make_rel_column(const TType* t, int32_t mod, Expr* e);

// Gives rel ncols columns: the descriptor array and the base and visible
// name arrays, all empty, for the caller to fill.
void alloc_rel_columns(Relation* rel, int32_t ncols);

// A constant of type t with a NULL value (the caller sets the cell).
ExprConst* make_expr_const(const TType* t, int32_t mod);
// A not-null one-byte BOOLEAN constant: 1 TRUE, 0 FALSE, -1 UNKNOWN.
ExprConst* make_const_bool(int truth);
// The truth held by a BOOLEAN constant: 1, 0, or -1 for unknown (also a
// NULL constant).
int const_truth(const ExprConst* c);

// IS NULL (is_not false) or IS NOT NULL over e.
ExprNullTest* make_null_test(bool is_not, Expr* e);
// AND (225), OR (226) or NOT (227, left null) over BOOLEAN operands.
ExprBool* make_expr_bool(uint32_t tag, Expr* left, Expr* right);
// A cast node over e to t with mod; its name is e's.
ExprCast* make_cast_node(Expr* e, const TType* t, int32_t mod);

// A reference to column attno of rel (negative: -1 ROWID, -2 ROWVER) made
// for the query owner, displayed as name when one is given. Marks rel
// referenced.
ExprAttr* make_expr_attr(Query* owner, Relation* rel, int32_t attno, const char* name);

// A record tag as a number, for switches over tags.
constexpr uint32_t tag_num(NodeTag t) { return static_cast<uint32_t>(t); }

// The analysed expression e seen as a Node and back.
inline Node* as_node(void* e) { return static_cast<Node*>(e); }
inline Expr* as_expr(void* n) { return static_cast<Expr*>(n); }

}  // namespace zv::sql
