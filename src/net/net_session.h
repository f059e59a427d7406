// The session manager's shared state: net_mem, the locked memory that
// sessions, keystream states and login buffers come from; and what the
// transaction manager asks of a session (bound by the server).
#pragma once

#include "net/ns.h"
#include "runtime/mem.h"
#include "runtime/upcall.h"

namespace zv::runtime { struct DBC; }

namespace zv::net {

// Null until init_session_mgr.
extern MemCtx* net_mem;

// Start-up: makes net_mem (4 MB chunks, locked).
void init_session_mgr();

// What statement execution keeps in a session, dropped when it ends or
// (cursors only) when one of its requests fails.
void end_session_stmts(DBC* s);  // and what stored code left open
// The session's temporary tables, dropped when it ends: called with the
// session's transaction attached, after its rollback.
void end_session_temps(DBC* s);

// Binds the session entries the transaction manager calls (up's
// close_all_cursor, close_trans_cursors, end_trans_temp, auto_commit, strict_commit and
// session_id), read from the session record: the end of a transaction
// closes the session's cursors and empties its temporary tables that
// delete their rows; and end_session, for DROP SESSION.
void set_trans_session_ups(NetUpcalls& up);

}  // namespace zv::net
