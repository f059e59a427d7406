// The VALUES rows of literals of an INSERT (a ConstRowVals run): each
// constant is converted to its column's type once, as cast_expr converts a
// constant, and placed in one block of executable constants for the whole
// run; the rows are the same rows of slots the other VALUES rows compile to.
#pragma once

#include <vector>

#include "sql/nodes/sql_nodes.h"

namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

// rows with the run's rows behind them, in ctx, each of column_count slots
// (cols: the column of each item). ERR_VAL_NUM when the run's width is not
// the number of columns; the conversion errors of cast_expr.
List* plan_const_rows(MemCtx* ctx, List* rows, const ConstRowVals* run, const std::vector<int32_t>& cols,
                      const RTable* rel);

}  // namespace zv::sql
