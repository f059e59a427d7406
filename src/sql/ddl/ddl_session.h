// DROP SESSION n, run in the DDL frame (ddl_frame.h): ends a client
// session by its id. Another user's session needs the right to end
// sessions (ERR_NO_AUTH); one's own may always be ended, and closes once
// this request has been answered. The ended session's open transaction
// rolls back and its connection closes; an id that names no session is
// no error.
#pragma once

namespace zv::runtime { struct Node; }

#include "sql/ns.h"

namespace zv::sql {

void ddl_kill_session(Node* stmt);

}  // namespace zv::sql
