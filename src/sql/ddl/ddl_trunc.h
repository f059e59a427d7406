// TRUNCATE TABLE (see ddl_trunc.cpp for how the rows go).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::catalog { struct CataTable; }

namespace zv::sql {

// The statement on a table name, bare or "schema.name", in the DDL frame:
// the drop right on the table (ERR_NO_AUTH), then the table's lock in X
// mode; ERR_TAB_NO_EXIST for no table, ERR_MODI_SYS_TAB for a system one.
void ddl_truncate(const char* name);
// Gives the table (locked X by the caller) new empty stores, frees the old
// ones at commit, clears its column histories and closes its cached copy
// and its dependants.
void truncate_table(int32_t db, CataTable* t);

}  // namespace zv::sql
