// The UPDATE driver: do_update changes every row the plan's tree delivers
// in each target table with update_table_row, the new row being the old
// one with the SET columns replaced (and marked assigned); a row met again
// through a join is changed once (stmt_multi.h). WHERE CURRENT OF changes
// the row the cursor stands on in each target, when it still exists. The
// reply is the row count ('U') for clients of VERSION 200 and above.
#pragma once

#include "sql/ns.h"

namespace zv::sql {

struct UpdateNode;

void do_update(UpdateNode* node, bool send);

}  // namespace zv::sql
