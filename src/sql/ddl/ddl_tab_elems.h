// The elements of CREATE TABLE: the mixed list of columns and constraints
// of the statement turned into a table definition, with the rules of the
// elements checked on the way (duplicate columns, NULL and NOT NULL,
// defaults, serial columns, deferrability clauses, key length, row size,
// duplicate constraints, the columns of foreign keys).
#pragma once

#include <cstdint>

struct CreateTabStmt;
struct DdlTable;

// Fills d's columns, keys, checks and foreign keys from the statement.
// Column defaults are analysed in the thread's current schema; their text
// is kept. Serial columns are checked, then refused as not supported.
void process_table_elements(int32_t db, CreateTabStmt* s, DdlTable* d);
