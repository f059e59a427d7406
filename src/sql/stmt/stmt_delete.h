// The DELETE driver: do_table_delete removes every row the plan's tree
// delivers with delete_table_row, RETURNING computed before each goes.
// The reply is the row count ('D') for clients of VERSION 200 and above.
#pragma once

struct DeleteNode;

void do_table_delete(DeleteNode* node, bool send);
