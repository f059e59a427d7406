// The handlers of DROP, CREATE SCHEMA and ALTER SCHEMA, on the statements'
// fields (the records are read in ddl_stmts.cpp).
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::sql {

// DROP of kind (the grammar's drop kind) name: databases, schemas, tables,
// sequences, views, indexes ("table.index"), synonyms and label policies;
// every other kind (DROP TABLESPACE among them) raises ERR_NO_SUPPORT.
void ddl_drop(int32_t kind, const char* name, bool cascade);
// CREATE SCHEMA name [AUTHORIZATION owner]: ERR_USER_NO_EXIST for an
// unknown owner, ERR_NO_AUTH without the right, ERR_SCHEMA_EXIST when a
// schema or a user has the name.
void ddl_create_schema(const char* name, const char* owner);
// ALTER SCHEMA name RENAME TO new_name or OWNER TO new_owner (either may
// be null): SCHEMA_NOT_EXIST, ERR_SCHEMA_EXIST, ERR_NO_AUTH,
// ERR_RENAME_DEF_SCHEMA (a user's own schema keeps its name),
// ERR_USER_NO_EXIST. A new owner takes every object of the schema, which
// needs the administrator right (ERR_NO_AUTH).
void ddl_alter_schema(const char* name, const char* new_name, const char* new_owner);

}  // namespace zv::sql
