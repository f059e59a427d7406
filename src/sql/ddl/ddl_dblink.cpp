// Database-link statements: the right, then the catalog.
#include "sql/ddl/ddl_dblink.h"

#include "catalog/auth/auth_check.h"
#include "catalog/link/link_cata.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

namespace {

constexpr int32_t DBLINK_AUDIT_ACTION = 30;

}  // namespace

void ddl_cre_dblink(Node* node) {
    const auto* s = as_a<CreateLinkStmt>(node);
    ddl_check_auth(0, 0, 0, DBLINK_AUTH_KIND, AUTH_CREATE);
    if (!s->password) rk_throw(LV_ERROR, ERR_NO_PASSWORD);
    reg_db_link(static_cast<int32_t>(curr_thd()->db_id), s->name, s->connect, s->user, s->password, nullptr);
}

void ddl_drop_dblink(int32_t db, const char* name) {
    ddl_audit(DBLINK_AUDIT_ACTION, 0, 0, name, DBLINK_AUTH_KIND, AUTH_DROP);
    // Dropping takes the drop right: the right to make links is not enough.
    ddl_check_auth(0, 0, 0, DBLINK_AUTH_KIND, AUTH_DROP);
    drop_db_link(db, name);
}

}  // namespace zv::sql
