// User and role administration: the work of CREATE, ALTER and DROP USER,
// CREATE and DROP ROLE, and GRANT and REVOKE of roles, on the rows of
// SYS_USERS and SYS_ROLE_MEMBERS in the caller's transaction (nothing here
// commits). Every cache change is paired with an undo action, so the caches
// equal the rows again after a rollback. The caller has checked the
// session's right (sys_check_auth, or alter_user_allowed).
//
// CREATE, ALTER and DROP USER take the user-name lock of the name (and of a
// new name) exclusively, waiting; CREATE releases it when it returns, the
// others hold it to the end of the transaction. Errors are statement
// errors (level 11) raised before any row is written, except the role
// cycle test of a role grant, made for each grantee just before its row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/auth/auth_cache.h"

namespace zv::runtime { struct DBC; }

namespace zv::catalog {

using NameList = std::vector<std::string>;

// The quota block of CREATE USER without quota options: every quota -1.
QuotaCtl default_quota();

// Returns the new user's id. Passwords are given in the clear and stored
// as hashes; test_complexity applies the password rule. start and until
// of 0: now and ten years after the start. trust_ip: null for any address.
int32_t sys_create_user(int32_t db, const char* name, const char* alias, const char* password, bool test_complexity,
                        const NameList* roles, int64_t start, int64_t until, bool locked, bool expired,
                        const char* trust_ip, const QuotaCtl& quota);
// Returns the user's id. Nulls and zeros leave their column; lock 0
// leaves LOCKED, positive locks, negative unlocks; a quota word of -2
// leaves its column.
int32_t sys_alter_user(int32_t db, const char* name, const char* new_name, const char* new_alias,
                       const char* new_password, int64_t start, int64_t until, int32_t lock, bool expire,
                       const char* trust_ip, const QuotaCtl& quota);
// Whether the session may ALTER the user: with the ALTER right on users,
// or for its own password alone.
bool alter_user_allowed(int32_t db, const DBC* session, const char* name, bool only_password);
// The user's objects go to the database owner (user 1) with hand_over;
// else they are dropped, which without cascade is DEPEND_USER_OBJ when an
// object of another user depends on one of them. Its privileges,
// memberships, labels and audit definitions go; grants it made stay in
// force as grants of the database owner.
void sys_drop_user(int32_t db, const char* name, bool hand_over, bool cascade);
// The id of the user (not a role) named name, as USER_NAME or ALIAS, read
// from its row whatever the state of its account; 0 when none. Reads no
// cache and fills none.
int32_t user_row_id(int32_t db, const char* name);
void sys_cre_role(int32_t db, const char* name, const NameList* members);
void sys_drop_role(int32_t db, const char* name);
// GRANT and REVOKE of a role to users or roles. The officer roles
// DB_ADMIN, DB_POLICY_OPER and DB_AUDIT_OPER exclude each other: granting
// one to a holder of another raises ERR_OFFICER_ROLES.
void sys_add_user_to_role(int32_t db, const char* role, const NameList& users);
void sys_drop_user_from_role(int32_t db, const char* role, const NameList& users);

}  // namespace zv::catalog
