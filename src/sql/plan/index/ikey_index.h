// The key columns of an access-layer index, as the planner's files read
// them: those files include the SQL records, which cannot meet the access
// layer's table header in one unit (both name the trigger constants).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::sql::nodes { struct Expr; }
namespace zv::access { struct Index; }



namespace zv::sql {

// The number of key columns of idx.
int32_t index_key_count(const Index* idx);
// The table column number (from 0) of key column k, 0 <= k < the count.
int32_t index_key_field(const Index* idx, int32_t k);
// The analysed expression of function key column k (a call over the
// table's columns and constants; its column references are the new row's),
// or null for a plain column. Owned by the cached index.
const Expr* index_key_expr(const Index* idx, int32_t k);

}  // namespace zv::sql
