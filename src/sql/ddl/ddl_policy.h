// The label-policy statements, each run in the DDL frame (ddl_frame.h)
// with the security officer's right at database level (ERR_NO_AUTH):
// CREATE POLICY and ALTER POLICY (levels and categories), ALTER USER
// POLICY (a user's label) and ALTER TABLE POLICY (a table's label column).
// The definitions themselves are the security layer's
// (catalog/auth/auth_policy.h, auth_tab_policy.h); DROP POLICY comes
// through ddl_drop_obj.
#pragma once

#include <cstdint>

namespace zv::runtime { struct Node; }

#include "sql/ns.h"

namespace zv::sql {

void ddl_cre_policy(Node* stmt);
void ddl_alt_policy(Node* stmt);
void ddl_set_user_policy(Node* stmt);
void ddl_set_tab_policy(Node* stmt);
// DROP POLICY name: refused while a user label or a table uses it.
void ddl_drop_policy(int32_t db, const char* name);

}  // namespace zv::sql
