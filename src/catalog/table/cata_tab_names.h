// Tables' qualified names ("schema.table") read from SYS_TABLES, in the
// caller's current memory context.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::runtime { struct List; }

namespace zv::catalog {

// The qualified name of the table's row, or null when there is none.
char* get_table_name(int32_t db, int32_t table_id);
// The qualified name of every table row of the database, in scan order: a
// List of texts.
List* get_all_tab_name(int32_t db);

}  // namespace zv::catalog
