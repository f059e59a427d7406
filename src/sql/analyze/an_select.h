// SELECT analysis: one raw SELECT block becomes a Query of kind SELECT.
// The clauses are analysed in a fixed order (FROM, the select list, WHERE,
// GROUP BY and HAVING, ORDER BY, INTO, FOR UPDATE), each clause under its
// phase so that column references and aggregates know where they stand;
// then the select list, WHERE and HAVING are checked against the grouping.
#pragma once

#include <cstdint>

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// The Query of a SELECT block that is not a set operation. parent is the
// enclosing query or null, mode the AnalysisMode, req_params the request's
// bound parameters. A missing FROM list receives DUAL in the raw record; in
// mode ANALYSE_VIEW_DEF the raw select list is replaced by the expanded
// one.
Query* parse_select(Query* parent, SelectStmt* s, int mode, List* req_params);
// The Query of a set operation (an_setop.cpp): its only FROM relation is
// the RSetOp tree, its targets that tree's columns. ERR_SEL_UPDATE_UNION
// for FOR UPDATE, ERR_INTO for an INTO on any but the first branch,
// ERR_COL_NUM_NO_MATCH when two inputs differ in column count,
// ERR_SETOP_TYPES when two columns have no common type.
Query* parse_setop(Query* parent, SelectStmt* s, int mode, List* req_params);
// parse_setop for a set operation, else parse_select.
Query* parse_query_stmt(Query* parent, SelectStmt* s, int mode, List* req_params);

// The select list into q's targets; for mode ANALYSE_VIEW_DEF the raw
// targets with '*' expanded, else null.
List* parse_targets(Query* q, List* raw);
// The GROUP BY clause into q's group keys; returns the grouping structure.
List* parse_group(Query* q, List* items);
// The ORDER BY clause into q's order items.
void parse_order(Query* q, List* items);
// FOR UPDATE [OF columns]: marks the relations whose rows are locked.
void parse_for_update(Query* q, List* cols);
// ERR_OUT_ITEM when a target of a grouped query uses a column that is
// neither grouped nor aggregated.
void check_target_list(Query* q);
// For a session logged in with RETURN_ROWID: appends to a client's SELECT
// (a block, not a set operation, without INTO, DISTINCT, aggregates or
// grouping) the ROWID column of each table of its FROM list, in order,
// flagged TARGET_ADDED_ROWID. Nothing for any other query.
void add_rowid_targets(Query* q);

}  // namespace zv::sql
