// WITH CHECK OPTION on the rows written through a view: the planned
// condition reads the new row as the thread's NEW row.
#pragma once

#include "sql/ns.h"

namespace zv::exec { struct Eval; }
namespace zv::access { struct Record; }

namespace zv::sql {

// Raises ERR_VIEW_CHECK_FAIL unless cond is TRUE for row (FALSE and NULL
// both fail); a null cond passes.
void check_view_cond(const Eval* cond, const Record* row, char* state);

}  // namespace zv::sql
