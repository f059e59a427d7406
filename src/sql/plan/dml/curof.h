// WHERE CURRENT OF plans: instead of a tree that finds rows, the
// statement's relations are bound to the cursor, each by its table, and
// every column reference of a relation reads the row the cursor stands on
// (as the transaction sees it when the statement runs).
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct CurOfRows;

// Binds q's FROM relations to q's cursor. strict (UPDATE): a relation
// that is no table, or whose table the cursor keeps no row of, raises
// ERR_CURSOR_NO_REL with the cursor's name and the relation's alias (or
// name); otherwise (DELETE) such a relation makes the execution change
// nothing.
CurOfRows* bind_current_of(MemCtx* ctx, Query* q, bool strict);

}  // namespace zv::sql
