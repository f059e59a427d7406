// CREATE INDEX on the statement's fields (the record is read in
// ddl_stmts.cpp).
#pragma once

#include <string>
#include <vector>

// A B-tree index of columns and function keys (funcs[k]: cols[k] is a
// function key's SQL text), built from the table's rows, in the DDL frame:
// the right to create an index on the table (ERR_NO_AUTH) before the table
// is locked in X mode; ERR_TAB_NO_EXIST, ERR_IDX_EXIST, ERR_NO_SUPPORT_IDX
// for other kinds, ERR_NO_SUPPORT for partitioning clauses. A unique index
// over duplicate keys fails and leaves nothing.
void ddl_create_index(const char* name, const char* table, const char* kind, const std::vector<std::string>& cols,
                      const std::vector<bool>& funcs, bool unique, bool unsupported);
