// The user and role statements: CREATE USER, ALTER USER (with RENAME TO and
// SET LOGIN), CREATE ROLE, GRANT ROLE and REVOKE ROLE, and DROP USER and
// DROP ROLE. Each runs in the DDL frame (ddl_frame.h), checks its options
// and the session's right before any lock or cache change, and hands the
// work to the user store (catalog/auth/auth_user.h).
#pragma once

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// CREATE USER: ERR_NO_PASSWORD without IDENTIFIED BY; the officer roles
// among the default roles only from their own officer (ERR_NEED_DBO,
// ERR_NEED_SSO, ERR_NEED_AUDITOR), at most one of them
// (ERR_OFFICER_ROLES), never DB_POLICY_ADMIN or DB_AUDIT_ADMIN
// (ERR_GRANT_SYS_ROLE); ERR_TRUST_IP, ERR_TIME_CONST; ERR_NO_AUTH without
// the right to create users.
void ddl_cre_user(Node* stmt);
// ALTER USER: a user may change its own password alone without a right;
// anything else needs the right to alter users (ERR_NO_AUTH).
void ddl_alt_user(Node* stmt);
// CREATE ROLE: ERR_NO_AUTH without the right to create roles.
void ddl_cre_role(Node* stmt);
// GRANT ROLE and REVOKE ROLE. DB_POLICY_OPER and DB_AUDIT_OPER are given
// and taken by the security officer and the auditor under their own
// administration right; DB_ADMIN by the DBO; the other roles need the
// right to alter roles.
void ddl_alt_role(Node* stmt);
// DROP USER (KEEP OBJECT: hand its objects to the DBO, which needs the
// administrator right) and DROP ROLE, for ddl_drop_obj. ERR_NO_AUTH
// without the drop right on users or roles; ERR_DROP_SELF for the
// session's own user.
void ddl_drop_principal(Node* stmt);

}  // namespace zv::sql
