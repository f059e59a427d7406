// Condition normalisation of the planner: before the access-path search a
// query's search condition is rewritten in place. Terms common to every
// branch of an OR are factored out, simple constraints (a column against a
// constant, an IN list) are gathered, merged per column and checked for
// contradictions, further constraints are derived along chains of
// equalities and inequalities, column equalities are collected into sets,
// and every conjunct is handed to where the path search reads it: a
// relation's own filter (`cons_cond`), a join's ON condition or filter, the
// query's join conditions (`JoinCond`), or the WHERE that stays.
//
// Identity: "the same column" always means the same node; the analyser
// shares one node per column of a query, two spellings of a column in
// different places of a rewrite are not merged.
//
// Memory: new nodes come from the current memory context, which must live
// as long as the statement's plan; nothing is freed one by one. All of it
// runs on the planning thread and changes only the statement's own trees.
//
// Errors: a contradiction is no error (the condition becomes the constant
// FALSE). make_expr_op may raise ERR_OP_NO_EXIST; redir_expr_to raises
// ERR_FIELD_NO_EXIST for a pseudo column of a join or sub-query.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// A new AND of a (left) and b (right); b when a is null, a when b is null,
// null when both are.
Expr* make_and_expr(Expr* a, Expr* b);

// The disjuncts of an OR chain, left to right; a disjunct that is an AND is
// itself a List of its conjuncts (flattened), any other node one item.
List* or_to_list(Expr* e);

// OR factoring: (A AND B) OR (A AND C) becomes A AND (B OR C), A OR (A AND
// B) becomes A; AND nodes are rebuilt in place below. Returns the new
// condition, which replaces e (null for null).
Expr* rebuild_cond_expr(Expr* e);

// Moves the simple constraints of cond (a comparison with a constant
// operand, an IN list, an OR of equalities of one column with constants,
// turned into an IN list) onto *out in walk order; returns what remains,
// null when nothing does.
Expr* split_constraint(Expr* cond, List** out);

// Pairwise merge rule of two comparisons of one column with constants:
// 0 unrelated, 1 keep the first, 2 keep the second, 3 both become an
// equality, -1 contradiction. Comparisons are only merged when both
// constants are not NULL and of the column's type.
int test_merge_cons(ExprOp* first, ExprOp* second);

// Merges the constraints of cons on the same column (the list is rebuilt;
// entries are replaced in place of the first of their column). On a
// contradiction sets *contradiction and returns null.
List* merge_constraints(List* cons, bool* contradiction);

// Constraint merging on q's WHERE alone; a contradiction makes WHERE FALSE.
void merge_qry_constraints(Query* q);

// The transfer list of column over cond: column first, then the
// expressions found equal (direction 0), at least as large (1) or at most
// as large (-1) through chains of comparisons in cond's AND chain.
// append_transfor_list adds at most one and says whether it did.
List* get_transfor_list(Expr* cond, int direction, Expr* column);
bool append_transfor_list(Expr* cond, int direction, List** list);

// Derives "c symbol value" for each listed expression c that belongs to one
// relation of q, into that relation's filter. A column with no operator
// for the types, or whose constant would need a narrowing conversion, gets
// none.
void push_down_constraint(Query* q, List* columns, const char* symbol, ExprConst* value);

// Moves the column equalities of cond into equality sets (*sets, a List of
// Lists of column references); returns the rest.
Expr* pretreat_equal(Expr* cond, List** sets);

// The whole treatment of one condition of q: constraints gathered, merged
// and placed on their relations (FALSE on a contradiction), constraints
// derived along comparisons, equalities regrouped. Returns what stays.
Expr* pretreat_cond_expr(Query* q, Expr* cond);

// Hands each conjunct of cond to one relation's filter, a join, or q's join
// conditions; returns the conjuncts that stay.
Expr* split_where_clause(Query* q, Expr* cond);

// Treats the ON conditions of inner joins under the FROM entry rel.
void pretreat_join(Query* q, Relation* rel);

// Adds e to join's ON condition (inner) or filter (outer), references to
// the join's own columns redirected; returns the new condition.
Expr* push_down_join_expr(Query* q, RSubJoin* join, Expr* e);

// A column reference of rel (a join or sub-query relation) replaced by the
// expression that supplies it; any other node unchanged.
Expr* redir_expr_to(Expr* node, Query* q, Relation* rel);

// The whole rewriting of one query block. Afterwards WHERE holds only what
// no relation, join or join condition took.
void pretreat_qry(Query* q);

// The base-table column reference behind e, or null.
Expr* get_basic_attr(Expr* e);

}  // namespace zv::sql
