// AUDIT and NOAUDIT, run in the DDL frame (ddl_frame.h) with the auditor's
// right at database level (ERR_NO_AUTH): which actions are recorded, for
// all users or the users named, on the whole database, on every statement
// of a kind or on one object, and on success, failure or both. The
// definitions and the audit rows are the security layer's
// (catalog/auth/auth_audit.h).
#pragma once

namespace zv::runtime { struct Node; }

#include "sql/ns.h"

namespace zv::sql {

void ddl_audit_stmt(Node* stmt);

}  // namespace zv::sql
