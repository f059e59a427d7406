// INSERT plans: plan_insert maps the statement's columns onto its target
// table and compiles every VALUES row, or the sub-query of INSERT ...
// SELECT with one row of readers over its result, into an InsertNode
// (pl_stmt.h); a column given no value gets an empty slot and its
// compiled default. A view target writes its base table (view_dml.h).
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct InsertNode;

// ERR_INSERT_SYS_TAB for a system table or a table that keeps no rows of
// its own; ERR_VAL_NUM when a row's values do not match the columns;
// ERR_TARG_SRC when the SELECT reads the target at its top level;
// ERR_FIELD_NO_EXIST for an unknown column.
InsertNode* plan_insert(MemCtx* ctx, Query* q);

}  // namespace zv::sql
