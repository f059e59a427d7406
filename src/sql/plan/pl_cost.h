// Costs and estimates of the planner: the cost constants, the share of a
// table's rows a condition keeps, a column's rows per distinct value, the
// ROWID values a condition names, and the evaluation weights by which the
// cheaper operand of every AND and OR is put first.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::access { struct Table; }

namespace zv::sql {

struct Path;

constexpr double ISCAN_INI_COST = 200;
constexpr double ISCAN_ONE_COST = 8;
constexpr double SSCAN_INI_COST = 10;
constexpr double SSCAN_ONE_COST = 1;
constexpr double HASH_ONE_COST = 10;  // per row hashed or probed

// The table's row-count estimate.
double table_rows(const Table* t);

// The share of t's rows that pass cond: 1.0 without a condition or rows.
double compute_select_rate(const Table* t, Expr* cond);

// Average rows per distinct value of column f (1.0 for pseudo columns).
double get_field_rep_rate(const Table* t, int32_t f);

// True when cond restricts ROWID to constants, which are appended to
// *values (ExprConst records).
bool pick_tidscan_keys(Expr* cond, List** values);

// The AND conjuncts of e, left to right (null for null).
List* and_to_list(Expr* e);
// The AND of the list's conjuncts, null for an empty list.
Expr* list_to_and(List* conjuncts);

// The evaluation weight of e (the AND and OR within it reordered first).
int adjust_expr(Expr* e);
// Reorders the conditions of every path of the tree.
void adjust_path_expr(Path* p);

}  // namespace zv::sql
