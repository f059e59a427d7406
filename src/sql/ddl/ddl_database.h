// CREATE DATABASE (a statement handler) and DROP DATABASE (the drop kind
// of ddl_drop_obj), each run in the DDL frame (ddl_frame.h).
#pragma once

namespace zv::runtime { struct Node; }

#include "sql/ns.h"

namespace zv::sql {

void ddl_cre_db(Node* stmt);
// Refused outside the system database and for the system database itself;
// takes the database offline, closes its sessions and removes it with
// everything made in it.
void ddl_drop_database(const char* name);

}  // namespace zv::sql
