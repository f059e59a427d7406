// The session manager's shared state: net_mem, the locked memory that
// sessions, keystream states and login buffers come from; and what the
// transaction manager asks of a session (bound by the server).
#pragma once

#include "runtime/mem.h"

struct DBC;
#include "txn/trans/trans.h"

// Null until init_session_mgr.
extern MemCtx* net_mem;

// Start-up: makes net_mem (4 MB chunks, locked).
void init_session_mgr();

// What statement execution keeps in a session, dropped when it ends or
// (cursors only) when one of its requests fails.
void end_session_stmts(DBC* s);

// The session operations of the transaction manager, read from the
// session record. The end of a transaction closes the session's cursors;
// sessions hold no current objects or temporary tables yet, so those
// operations have nothing to do.
TransSessionOps net_trans_session_ops();
