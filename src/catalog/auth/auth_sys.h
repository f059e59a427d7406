// The built-in principals every database starts with: four users (the
// administrator ADMIN, the security officer SECADMIN, the auditor AUDITOR,
// GUEST), each owning a system schema of its name, and six roles that
// carry their rights (DB_ADMIN, DB_POLICY_ADMIN, DB_POLICY_OPER,
// DB_AUDIT_ADMIN, DB_AUDIT_OPER, PUBLIC). Their first passwords are the
// settings admin_password, secadmin_password, auditor_password and
// guest_password; only their hashes are stored.
#pragma once

#include <cstdint>

#include "catalog/ns.h"

namespace zv::catalog {

constexpr const char* SYS_ADMIN_NAME = "ADMIN";

// Creates the built-in principals of a new database in the caller's
// transaction; afterwards user and role ids go on above 101. Ids come out
// 1 to 10 in a new database. admin_name is user 1's alias (SYS_ADMIN_NAME
// for both callers). Errors of the steps pass through.
void init_sys_auths(int32_t db, const char* admin_name);
// Caches the database's roles with their privileges and the built-in users
// whose accounts are usable now (when the database is first opened).
void load_sys_auths(int32_t db);
// Writes a warning to the console and EVENT.LOG for each built-in user of
// the database that still has its default password (a database other than
// the system database is named by db_name); returns how many were named.
int warn_default_passwords(int32_t db, const char* db_name = nullptr);

}  // namespace zv::catalog
