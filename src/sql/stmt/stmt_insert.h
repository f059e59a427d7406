// The INSERT driver: do_insert_table stores the rows of a planned INSERT
// with insert_table_row, which checks NOT NULL, lengths and the keys and
// fires the constraint checks. A column without a value takes its default
// (stmt_default.h). INSERT ... VALUES sends the id of each stored row
// ('I'); INSERT ... SELECT sends the number of stored rows ('U'). A
// failing row raises: the command's rollback undoes the rows before it.
#pragma once

#include "sql/ns.h"

namespace zv::sql {

struct InsertNode;

void do_insert_table(InsertNode* node, bool send);

}  // namespace zv::sql
