// The elements of CREATE TABLE: the mixed list of columns and constraints
// of the statement turned into a table definition, with the rules of the
// elements checked on the way (duplicate columns, NULL and NOT NULL,
// defaults, serial columns, deferrability clauses, key length, row size,
// duplicate constraints, the columns of foreign keys).
#pragma once

#include <cstdint>

#include <string>

#include "sql/ns.h"
#include "types/type_conver.h"

namespace zv::catalog { struct ColumnDef; }
namespace zv::sql::nodes { struct CreateTabStmt; }
namespace zv::runtime { struct List; }
namespace zv::runtime { struct Node; }

namespace zv::sql {

struct DdlColumn;
struct DdlTable;

// Fills d's columns, keys, checks and foreign keys from the statement.
// Column defaults are analysed in the thread's current schema; their text
// is kept. A serial column is NOT NULL, takes no default and gets a
// UNIQUE key of its own unless a key on exactly that column is written.
void process_table_elements(int32_t db, CreateTabStmt* s, DdlTable* d);
// The same for a list of elements (ALTER TABLE ... ADD and ALTER): key
// and foreign-key columns are also sought among d's existing columns.
void process_elements(int32_t db, List* elements, DdlTable* d);
// A DEFAULT expression analysed as the expression of a query without
// tables: ERR_DEF_VALUE when it cannot take the column's type or is a NULL
// constant, ERR_DEF_TYPE for a cast to an unknown type. Its text.
std::string check_default(Node* expr, const DType& col);
// The catalog's definition of column c, its serial sequence apart (the
// caller makes it, or keeps it with the session for a temporary table).
catalog::ColumnDef to_column_def(const DdlColumn& c);

}  // namespace zv::sql
