// Table-level changes of ALTER TABLE that rewrite the table's own rows:
// switching it online or offline and giving it to another user. Both run
// in the caller's transaction and need the owner or the server
// (ERR_NO_AUTH); the cached table is closed, also on a rollback.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

// ONLINE of the table's SYS_TABLES row (ERR_TAB_NO_EXIST for no table).
void set_table_online(int32_t db, const char* name, bool online);
// Moves the table to the schema of the user named user (created when the
// user has none yet) and makes the user its owner: its SYS_TABLES and
// SYS_OBJECTS rows and its privileges. ERR_USER_NO_EXIST;
// ERR_OWNER_HAS_TAB when that schema already has a table of the name.
void chg_table_owner(int32_t db, const char* name, const char* user);

}  // namespace zv::catalog
