// GRANT and REVOKE of object, column and system privileges. The handlers
// check every grantee, every privilege against the kind of object and the
// session's right to give or take it before anything is stored; the
// privilege store (catalog/auth/auth_grant.h) then keeps the SYS_ACLS rows
// and the shared privilege cache, so a change is seen at once by every
// session and undone with the statement's transaction. They run in the DDL
// frame (ddl_frame.h) and take no object lock but the shared one that
// reading a table's columns needs, after the privilege test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/ns.h"

namespace zv::runtime { struct Node; }

namespace zv::sql {

// One system privilege: its mask and the object kind it is bound to (0 for
// DBA, SSO, AUDITOR, BACKUP, RESTORE and TRACE).
struct GrantSysItem {
    uint32_t mask;
    int32_t kind;
};

// A privilege statement's fields. object set: an object (or, with
// columns, a column) statement; else a system one, limited to schema when
// that is set.
struct GrantReq {
    bool grant = true;
    bool option = false;   // WITH GRANT OPTION, or REVOKE GRANT OPTION FOR
    bool cascade = false;  // REVOKE ... CASCADE: also what the grantees passed on
    std::string schema;
    std::string object;
    int32_t kind = 0;      // the kind word after ON, 0 when none
    uint32_t privileges = 0;  // object bits; every bit for ALL
    std::vector<std::string> columns;
    std::vector<GrantSysItem> sys;
    std::vector<std::string> grantees;
};

// GRANT and REVOKE of object and system privileges.
void ddl_change_acl(const GrantReq& r);
// GRANT and REVOKE of privileges on columns of a table or view.
void ddl_change_col_acl(const GrantReq& r);

// The statement records read into a GrantReq (ChangeACLStmt and
// ChangeAttrACLStmt).
void ddl_grant(Node* stmt);
void ddl_field_grant(Node* stmt);

}  // namespace zv::sql
