// Expression analysis: parse_expr turns one raw expression into a typed
// tree, dispatching on the raw record; operators (with operand unification,
// implicit conversions, lookup in the operator registry, reuse of equal
// nodes and folding of constant operands), null tests and the connectives
// AND, OR and NOT (folded in three-valued logic, NOT pushed into its
// operand) are analysed here.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::types { struct Operator; }

namespace zv::sql {

// The analysed form of raw, made for q; null when the node leaves no
// expression behind (an outer-join comparison). Errors point at the
// innermost node; a tree too deep for the stack is a statement error.
Expr* parse_expr(Query* q, Node* raw);

// An operator application or its folded constant.
Expr* parse_oper(Query* q, const A_Expr* a);
// AND (tag 225, absorbing FALSE) or OR (226, absorbing TRUE) of two analysed
// conditions, folded where either is a constant, else reused from calls.
Expr* fold_connective(Query* q, uint32_t tag, Expr* l, Expr* r);
// A new operator node of text over the operands, converted to the chosen
// row's operand types; neither registered nor reused. "+" and "*" try the
// swapped operands when no row fits. ERR_OP_NO_EXIST when none does.
ExprOp* make_expr_op(const char* text, Expr* left, Expr* right, Expr* third);
// The constant an operator gives over constant operands (left null for a
// prefix operator; third the ESCAPE of LIKE, or null).
ExprConst* compute_const_op(const char* text, ExprConst* left, ExprConst* right, ExprConst* third);
// Converts both operands to their common type (NUMERIC at precision 38 and
// the larger scale); nothing when there is none.
void unify_operand_dtype(Expr** left, Expr** right);
// Whether two analysed operands may share one node: the same node, equal
// constants, or the same conversion of such operands.
bool same_operand(const Node* a, const Node* b);
// Whether e is a constant with the type and bytes of other.
bool const_equals(const Expr* e, const Expr* other);

// AND, OR or NOT.
Expr* parse_bool_expr(Query* q, const A_Expr* a);
// The negation of a BOOLEAN expression, pushed into it.
Expr* push_not(Query* q, Expr* e);
// The BOOLEAN constant of a connective (225 AND, 226 OR, 227 NOT, left
// null) over constants.
ExprConst* compute_const_bool(uint32_t tag, const ExprConst* left, const ExprConst* right);

}  // namespace zv::sql
