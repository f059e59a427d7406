// Helpers shared by the condition rewriting files (cond*.cpp,
// merge.cpp); not part of the planner's interface.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

inline bool is_and_node(const void* e) { return e && tag_of(e) == 225; }
inline bool is_or_node(const void* e) { return e && tag_of(e) == 226; }

// Whether a condition that holds for every row of scope (a join whose ON
// condition it comes from; null: q's whole FROM list) may be moved to rel's
// own filter: rel is reached from there through inner joins or the kept side
// of outer joins. A filter on the side an outer join pads with NULLs would
// change which rows it pads.
bool in_scope(const Query* q, const Relation* scope, const Relation* rel);

// The relation of e's only column reference, when that relation is one of
// q's own (a reference to an enclosing query, or to a sub-query's relation,
// is never a place to move a condition of q to) and within scope; null
// otherwise.
Relation* cond_relation(Query* q, Expr* e, const Relation* scope);

// Internal forms of the interface functions, for conditions of scope.
Expr* treat_cond(Query* q, Expr* cond, const Relation* scope);
Expr* split_where_in(Query* q, Expr* cond, const Relation* scope);
void derive_constraints(Query* q, const Relation* scope, List* columns, const char* symbol, ExprConst* value);

// Whether the column reference a belongs to a relation of q.
bool owned_by(const ExprAttr* a, const Query* q);

// Adds e to rel's own filter; a join takes it through push_down_join_expr,
// so that every condition a join holds refers to its members' columns.
void add_rel_cons(Query* q, Relation* rel, Expr* e);

// The constant k as a value of type t, or null when that needs a
// conversion that may fail or lose information (such a derived condition
// is left out rather than raising or changing the meaning).
Expr* cast_const_exact(Expr* k, const TType* t);

}  // namespace zv::sql
