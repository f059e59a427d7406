// TRUNCATE TABLE (see ddl_trunc.cpp for how the rows go).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::catalog { struct CataTable; }
namespace zv::runtime { struct Node; }

namespace zv::sql {

// TRUNCATE TABLE on a table name, bare or "schema.name", in the DDL frame:
// the drop right on the table (ERR_NO_AUTH), then the table's lock in X
// mode; ERR_TAB_NO_EXIST for no table, ERR_MODI_SYS_TAB for a system one.
// New empty stores take the place of the table's, its indexes' and its
// large-object columns' in the catalog; the old ones are freed at commit,
// so a TRUNCATE rolled back keeps every row.
void ddl_truncate_table(Node* stmt);
// Gives the table (locked X by the caller) new empty stores, frees the old
// ones at commit, clears its column histories and closes its cached copy
// and its dependants.
void truncate_table(int32_t db, CataTable* t);

}  // namespace zv::sql
