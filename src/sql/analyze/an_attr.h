// Column references: a name of up to three parts (schema, relation,
// column) resolved to an ExprAttr of a query, or of an enclosing one. The
// select list is searched before the FROM list (after it in WHERE, GROUP BY
// and HAVING), joins into their inputs; every candidate gets a match score
// (lower is better), a tie at the best score is ambiguous, and a column
// referred to twice gives the same node.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// "Not found" of get_rela_field_no1.
constexpr int32_t NO_MATCH_SCORE = 10001;
constexpr int32_t NO_MATCH_COLUMN = -1001;

struct FieldMatch {
    int32_t score;
    int32_t column;
};

// Column c of relation r (either may be null for "any") in q: the
// reference, or null with ERR_FIELD_NO_EXIST recorded as the thread's soft
// error. An ambiguous name raises ERR_FIELD_AMBIGUOUS. schema 0: any.
ExprAttr* parse_attr(Query* q, int32_t db, int32_t schema, const char* r, const char* c);
// parse_attr on q, then on each enclosing query; a column found above is
// recorded on the outer-reference list of every query in between.
ExprAttr* pqry_parse_attr(Query* q, int32_t db, int32_t schema, const char* r, const char* c);
// The select-list column reference that r.c names, or null.
ExprAttr* find_parsed_attr(List* targets, int32_t schema, const char* r, const char* c);
// The score and column number of r.c in rel, {NO_MATCH_SCORE,
// NO_MATCH_COLUMN} when it has none.
FieldMatch get_rela_field_no1(Relation* rel, int32_t schema, const char* r, const char* c);
// How well e stands for r.c: 0 no match, else lower is better.
int32_t is_rela_field(const Expr* e, int32_t schema, const char* r, const char* c);
// Records on q's outer-reference list the enclosing queries whose columns
// the tree e uses.
void pick_above_qry(Query* q, Expr* e);

// Whether a soft error is pending, and clearing it.
bool soft_error_pending();
void clear_soft_error();

}  // namespace zv::sql
