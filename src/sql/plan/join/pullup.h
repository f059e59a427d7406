// Query blocks flattened before the access-path search: plain FROM
// sub-queries merged into the query (pullup_subqry), and sub-query links
// taken out of WHERE and joined as relations of the query.
//
// A link that stands as a conjunct of a query's WHERE (EXISTS, NOT EXISTS,
// IN, NOT IN, a quantified comparison) is read once into a hash table and
// met by the rows of the rest of the query, a semi-join or anti-join,
// instead of being run for every row. It qualifies when:
// - its sub-query refers to no enclosing query and it is IN or a
//   one-column NOT IN: the compared columns are the keys (NOT IN keeps
//   the SQL rule for NULLs);
// - or its sub-query refers to the query alone, through at least one
//   equality of one of its own expressions with one of the query's, and is
//   a plain filter over its FROM items (no grouping, aggregates, DISTINCT
//   for the kinds that care, ROWNUM, limits): the equalities become key
//   pairs, the conditions on the sub-query alone stay in it, the other
//   conditions are checked on each key match.
// Anything else stays in WHERE and is evaluated per row.
//
// The join search (join.h) gives each such link a relation bit after
// the FROM items and attaches it above a path that supplies every outer
// column it reads (path_sublk); pl_build.h makes the HashLink operator.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::exec { class Scan; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Path;
namespace ev {
struct HashLinkSpec;
}

// One link joined as a relation. Its sub-query's rows start with the
// inner keys; outer_keys are their partners over the query's rows.
struct SubLinkRel {
    ExprSubLink* link;
    uint64_t mask;       // its relation bit, set by the join search
    List* outer_keys;    // expressions of the query, one per key
    List* sub_targets;   // the sub-query columns the operator reads, keys first
    Expr* residual;      // checked on each key match; null when none
    List* residual_cols; // the sub-query's own columns residual reads
    List* col_map;       // ints: per compared column its place in sub_targets
    bool null_aware;     // NOT IN on its compared column
};

// Merges the plain FROM sub-queries of q (select-project-join blocks
// without sub-queries of their own) into q: their FROM items take their
// place, their WHERE joins q's, and q reads their select-list expressions
// directly. Others stay as they are.
void pullup_subqry(Query* q);

// Moves the qualifying link conjuncts of q's WHERE onto q's sub-link
// relation list (Query::subplans, a list of SubLinkRel); the rest stays.
void pullup_sublinks(MemCtx* ctx, Query* q);

// Whether a part of sub-query sq other than its WHERE (its select list,
// the ON conditions of its joins, ...) reads a column of a query around
// it: its outer columns cannot then all be keys or conditions checked on
// each key match.
bool reads_outer_beyond_where(Query* sq);

// The expressions over q's own rows that q's sub-link relations read.
List* sublink_rel_exprs(Query* q);

// Gives q's sub-link relations their bits after the FROM relations' and
// finds each sub-query's path.
void init_sublink_rels(MemCtx* ctx, Query* q);

// The cheapest sub-link path of link over outer: hashed, or through an
// index of either side (ilink.h); null when outer lacks a column the
// link reads.
Path* path_sublk(MemCtx* ctx, Query* q, Path* outer, SubLinkRel* link);

// The HashLink operator of a sub-link path.
Scan* plan_hash_link(MemCtx* ctx, Query* q, Path* p);

// Parts shared by the hash and index link operators. The sub-query input:
// a SubQry computing the link's sub-query columns over sub_plan (the
// sub-query's plan), the residual condition's columns bound to it.
Scan* link_sub_input(MemCtx* ctx, SubLinkRel* link, Scan* sub_plan);
// The link's kind, comparison, compared columns, keys and key filter.
void fill_link_spec(MemCtx* ctx, SubLinkRel* link, Scan* outer, Scan* sub, ev::HashLinkSpec* spec);
// Sets op's estimates from p, binds the outer path's columns to op (it
// returns the outer rows as they are) and puts p's filter above it.
Scan* finish_link(MemCtx* ctx, Path* p, Scan* op);

}  // namespace zv::sql
