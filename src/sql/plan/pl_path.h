// Access-path search of one query block: the path of each FROM relation
// (a stored table read sequentially or by ROWID values) and the path of
// the whole block, cached in the Query by path_and_plan. Several FROM
// items and joins written in FROM are joined by join/join.h, FROM
// sub-queries planned by pl_from.h; the other relation kinds are refused
// (ERR_NO_SUPPORT) until their paths exist.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct Path;

// The block's path; null without FROM.
Path* path_one_qry(MemCtx* ctx, Query* q);

// The path of one FROM relation given the columns the query needs of it.
Path* path_one_rel(MemCtx* ctx, Query* q, Relation* rel, List* exports);

// The distinct column references of q itself in its targets, WHERE,
// GROUP BY, ORDER BY, HAVING, RETURNING and join conditions, in order of
// first use.
List* pick_qry_export_expr_list(Query* q);

// The relation's restriction: the conditions the rewriting handed to it.
Expr* rel_restriction(Relation* rel);

}  // namespace zv::sql
