#include "sql/ddl/ddl_session.h"

#include "catalog/auth/auth_check.h"
#include "runtime/dbc.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

void ddl_kill_session(Node* node) {
    const auto id = static_cast<uint32_t>(as_a<DropSessionStmt>(node)->session_id);
    const DdlFrame f = ddl_begin();
    const DBC* own = curr_thd()->session;
    if (!own || static_cast<uint32_t>(own->session_id) != id) ddl_check_auth(0, 0, 0, AOBJ_NONE, AUTH_END_SESSION);
    ddl_end(f);
    // Ending a busy session waits for its request to stop: nothing of this
    // statement is held meanwhile.
    up_or_unsupported(g_net_up.end_session)(id);
}

}  // namespace zv::sql
