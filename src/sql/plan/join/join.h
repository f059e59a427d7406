// Join paths: how two paths and the conditions linking them are joined
// (hash join on equality keys, else nested loop), the join order search of
// a query block over its FROM items (join_order.cpp), and the path of a
// join written in FROM.
//
// The search is exhaustive up to EXHAUSTIVE_JOIN_RELS items: it keeps, per
// level k, the cheapest path for every set of k items that join conditions
// connect, which is exact but grows with the number of such sets (for a
// star of n items, 2 to the n - 1). Past that size it is greedy: each step
// makes the join of two partial paths that gives the fewest rows.
//
// Sub-link relations (WHERE sub-queries pulled up into the query) take
// part as the inner side of sub-link paths over a path that supplies the
// columns they read: in the exhaustive search every path of one item
// fewer meets them; in the greedy one they are joins like the others.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::runtime { struct MemCtx; }
namespace zv::exec { class Scan; }

namespace zv::sql {

struct Path;

// Most relations one query block may join: stored tables and sub-queries
// in FROM, inside written joins too, and sub-link relations. Each takes a
// bit of a 64-bit set.
constexpr int MAX_JOIN_RELS = 64;
// Most FROM items and sub-link relations the exhaustive search orders: a
// star of 8 takes it tens of milliseconds, one of 10 over a second.
constexpr int EXHAUSTIVE_JOIN_RELS = 8;

// The cheapest way to join a and b under conditions (a list of conjuncts)
// with join kind jt (JType, relative to a as the left operand). exports:
// the column references the paths above need; the join delivers those of
// its relations.
Path* path_join(MemCtx* ctx, Query* q, Path* a, Path* b, List* conditions, uint32_t jt, List* exports);

// Hash join of a and b on the equality conjuncts that compare an
// expression of one with an expression of the other; null without one.
Path* make_hash_join_path(MemCtx* ctx, Query* q, Path* a, Path* b, List* conditions, uint32_t jt, List* outputs);
Path* make_nest_join_path(MemCtx* ctx, Query* q, Path* a, Path* b, List* conditions, uint32_t jt, List* outputs);

// Splits conditions: the equality keys go pairwise to *keys_a and *keys_b
// (the operand of each side, in conjunct order); returns the others.
List* get_join_keys(const Query* q, List* conditions, Path* a, Path* b, List** keys_a, List** keys_b);

// The share of row pairs that satisfy condition, seen from p.
double compute_join_match_rate(const Query* q, Path* p, Expr* condition);

// The stored tables of a FROM list, through joins and FROM sub-queries.
int compute_qry_tab_num(List* from);

// Whether every column of q that e references belongs to one of p's
// relations (an expression without such columns belongs to every path).
bool is_path_expr(const Query* q, const Path* p, Expr* e);

// The conjuncts of q's join conditions that link a relation of a with one
// of b, in list order.
List* pick_join_cond_exprs(Query* q, Path* a, Path* b);

// Numbers the relations of q's FROM list (inside joins depth first, left
// to right; a join's mask is its members'); returns the count of FROM
// items. More than MAX_JOIN_RELS relations raise ERR_TOO_MANY_RELATIONS.
int init_join_masks(Query* q);
// The relations of a FROM list that take a bit each (a written join
// counts its members).
int count_join_leaves(List* from);

// The path of a join written in FROM (tag 307).
Path* path_join_rel(MemCtx* ctx, Query* q, RSubJoin* join, List* exports);

// The path joining every FROM item and sub-link relation of q: the
// cheapest one up to EXHAUSTIVE_JOIN_RELS of them, a greedy order past it.
Path* path_scan(MemCtx* ctx, Query* q, List* exports);

// The operators of join paths (join_build.cpp): each plans its inputs,
// compiles its conditions and outputs over theirs, then binds its outputs
// to its own columns.
Scan* plan_nest_join(MemCtx* ctx, Query* q, Path* p);
Scan* plan_hash_join(MemCtx* ctx, Query* q, Path* p);
Scan* plan_sub_join(MemCtx* ctx, Query* q, Path* p);

}  // namespace zv::sql
