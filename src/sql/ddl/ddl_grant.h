// GRANT and REVOKE of object, column and system privileges. The handlers
// check every grantee, every privilege against the kind of object and the
// session's right to give or take it before anything is stored; the
// privilege store (catalog/auth/auth_grant.h) then keeps the SYS_ACLS rows
// and the shared privilege cache, so a change is seen at once by every
// session and undone with the statement's transaction. They run in the DDL
// frame (ddl_frame.h) and take no object lock but the shared one that
// reading a table's columns needs, after the privilege test.
#pragma once

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// GRANT and REVOKE of object and system privileges (ChangeACLStmt).
void ddl_grant(Node* stmt);
// GRANT and REVOKE of privileges on columns of a table or view
// (ChangeAttrACLStmt).
void ddl_field_grant(Node* stmt);

}  // namespace zv::sql
