// What the grammar actions of the user, role, schema, privilege and
// encryption statements build with, in both dialects.
#pragma once

#include "sql/grammar/gram_support.h"

namespace zv::sql {

// The options of CREATE USER and ALTER USER gathered into a CreateUserStmt;
// ALTER USER copies them with alter_user.
Node* make_user(char* user, char* login, char* password, List* default_roles, char* valid_until,
                int32_t account_lock, int32_t expired, char* trusted, List* quotas);
Node* alter_user(Node* options);
Node* rename_user(char* user, char* new_name, char* login);
// A quota: count, or a size n times unit bytes kept in kilobytes (an
// amount past 32 bits reports ERR_DATA_LEN), or -1 for UNLIMITED.
Node* make_quota(const char* resource, int32_t amount);
int32_t quota_kilobytes(int32_t n, int32_t unit, Report how, const SrcLoc& loc);

Node* make_role(char* role, List* users, int32_t direction);
Node* make_schema_stmt(char* schema, char* owner);
Node* alter_schema(char* schema, char* new_name, char* new_owner);
// DROP USER, ROLE and SCHEMA.
Node* make_drop(int32_t kind, char* name, int32_t cascade, int32_t keep, const SrcLoc& loc);

// GRANT and REVOKE of object privileges (object set) or system privileges.
Node* make_acl(int32_t grant, int32_t grant_option, uint32_t privileges, List* sys_privileges, int32_t kind,
               char* object, char* schema, List* grantees);
Node* make_attr_acl(int32_t grant, int32_t grant_option, uint32_t privileges, List* columns, char* object,
                    List* grantees);
Node* make_sys_privilege(uint32_t code, int32_t kind);
Node* make_grantee(char kind, char* name);

// ENCRYPT and DECRYPT: the tables, or a list of one null cell for ALL.
Node* make_encrypt(bool encrypt, List* tables);

}  // namespace zv::sql
