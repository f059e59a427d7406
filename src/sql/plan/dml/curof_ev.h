// The executor's side of WHERE CURRENT OF plans, for the planner, which
// sees the SQL records and so cannot include the executor's headers.
#pragma once

#include <cstdint>

#include "sql/ns.h"
#include "types/type_var.h"

namespace zv::exec { struct Eval; }
namespace zv::runtime { struct MemCtx; }

namespace zv::sql {

struct CurOfRows;

// count relations bound to the named cursor, each with its ROWID constant
// at the empty position until an execution sets it; tables are the
// caller's to fill.
CurOfRows* curof_rows(MemCtx* ctx, const char* cursor, int32_t count);
// Column col of relation i, read from the row its ROWID constant names.
Eval* curof_column(MemCtx* ctx, CurOfRows* r, int32_t i, int32_t col, TypeID type);

}  // namespace zv::sql
