// The DELETE driver: do_table_delete removes every row the plan's tree
// delivers with delete_table_row, RETURNING computed before each goes; a
// row met again through a join goes once (stmt_multi.h). WHERE CURRENT OF
// removes the row the cursor stands on, when it still exists.
// The reply is the row count ('D') for clients of VERSION 200 and above.
#pragma once

#include "sql/ns.h"

namespace zv::sql {

struct DeleteNode;

void do_table_delete(DeleteNode* node, bool send);

}  // namespace zv::sql
