// CREATE [PUBLIC] DATABASE LINK and DROP DATABASE LINK over the catalog's
// links (catalog/link/link_cata.h). Links belong to a database: a public
// link and a private one share the database's names.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// Runs in the session's current transaction (the row is kept or lost with
// it). ERR_NO_AUTH without the right to create links, ERR_NO_PASSWORD
// without a password, then the catalog's errors.
void ddl_cre_dblink(Node* stmt);
// DROP DATABASE LINK inside the caller's DDL frame: ERR_NO_AUTH without the
// right to drop links; a name that does not exist drops nothing.
void ddl_drop_dblink(int32_t db, const char* name);

}  // namespace zv::sql
