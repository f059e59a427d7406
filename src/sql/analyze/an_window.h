// Windowed function calls: a call with an OVER clause becomes an
// ExprWindow on the query's window list, with its kind, arguments,
// partition and order keys and frame.
#pragma once

#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// Window kinds, as ExprWindow.kind holds them.
enum WindowKind : uint32_t {
    WINDOW_ROW_NUMBER = 1,
    WINDOW_RANK = 2,
    WINDOW_DENSE_RANK = 3,
    WINDOW_NTILE = 4,
    WINDOW_LEAD = 5,
    WINDOW_LAG = 6,
    WINDOW_FIRST_VALUE = 7,
    WINDOW_LAST_VALUE = 8,
    WINDOW_AGGR = 9,
};

// Frame offsets in rows from the current row; 0 is the current row.
constexpr int32_t WINDOW_UNBOUNDED_PRECEDING = -2147483647;
constexpr int32_t WINDOW_UNBOUNDED_FOLLOWING = 2147483647;

// The analysed call, appended to q's windows. FROM, WHERE, GROUP BY, HAVING
// and ORDER BY cannot hold one; a malformed call raises EXPR_ERR with its
// text.
Expr* parse_window_func(Query* q, const WindowNode* w);

}  // namespace zv::sql
