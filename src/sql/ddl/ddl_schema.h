// CREATE SCHEMA and ALTER SCHEMA, each run in the DDL frame (ddl_frame.h).
#pragma once

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// CREATE SCHEMA name [AUTHORIZATION owner]: ERR_USER_NO_EXIST for an
// unknown owner, ERR_NO_AUTH without the right, ERR_SCHEMA_EXIST when a
// schema or a user has the name.
void ddl_cre_schema(Node* stmt);
// ALTER SCHEMA name RENAME TO new_name or OWNER TO new_owner:
// SCHEMA_NOT_EXIST, ERR_SCHEMA_EXIST, ERR_NO_AUTH, ERR_RENAME_DEF_SCHEMA (a
// user's own schema keeps its name), ERR_USER_NO_EXIST. A new owner takes
// every object of the schema, which needs the administrator right
// (ERR_NO_AUTH).
void ddl_alter_schema(Node* stmt);

}  // namespace zv::sql
