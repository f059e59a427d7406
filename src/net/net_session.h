// The session manager's shared state: net_mem, the locked memory that
// sessions, keystream states and login buffers come from; and what the
// transaction manager asks of a session (bound by the server).
#pragma once

#include "runtime/mem.h"
#include "txn/trans/trans.h"

// Null until init_session_mgr.
extern MemCtx* net_mem;

// Start-up: makes net_mem (4 MB chunks, locked).
void init_session_mgr();

// The session operations of the transaction manager, read from the
// session record. Sessions hold no cursors, current objects or temporary
// tables yet, so those operations have nothing to do.
TransSessionOps net_trans_session_ops();
