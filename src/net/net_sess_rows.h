// The rows of the virtual table SYS_SESSIONS: one per registered session,
// in ring order. The catalog calls it through g_sessions_rows, which the
// server binds at start-up. Who may read which rows is the catalog's
// matter: the table lists every session, the built-in view SV_SESSIONS
// only the reader's own unless the reader holds the administrator right.
#pragma once

#include "net/ns.h"
#include "access/row/row_fmt.h"

namespace zv::exec { struct VTable; }

namespace zv::net {

// SESSION_ID, USER_ID, IP (dotted, empty for sessions of other
// transports), USER_NAME, DB_ID, DB_NAME (empty when none), START_T (the
// login), STATUS (state + 10 with an open socket + 100 once logged in),
// CURR_TID and TRANS_START_T while a transaction is under way, CURR_CID
// and CMD_START_T while a command runs (else NULL), AUTO_COMMIT,
// ISO_LEVEL. Built in ctx.
TmpRow* net_sessions_rows(MemCtx* ctx, const VTable* vt);

}  // namespace zv::net
