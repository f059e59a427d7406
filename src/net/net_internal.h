// Internal sessions: the session of work that runs without a client (a
// scheduled job, the in-process SQL test runner), which statement execution
// and stored code still reach through the thread's current session. An
// internal session has no connection and is never in the session registry.
// Two variants differ in their send operation: the null session discards
// every reply, the memory session appends the reply bytes to a buffer in
// its session memory, where the caller reads them.
//
// Each session takes its own transaction control block (isolation READ
// COMMITTED), as a client session does. The caller makes the session the
// thread's current one (thd_set_session), attaches its block
// (attach_trans), sets its database and user ids, and ends it with
// end_internal_conn before it drops the memory context it was made in.
// An internal session belongs to the thread that made it.
#pragma once

#include <cstdint>

#include "net/ns.h"
#include "runtime/dbc.h"

namespace zv::net {

// A null session from ctx, or from net_mem when ctx is null. Raises the
// memory error.
DBC* new_null_conn(MemCtx* ctx);
// A session whose replies collect in memory; otherwise as new_null_conn.
DBC* new_mem_conn(MemCtx* ctx);

// The reply bytes a memory session collected since it was made or last
// emptied; valid until the next send or empty. Null session: nothing.
const uint8_t* mem_conn_replies(DBC* session, uint32_t* len);
void mem_conn_empty(DBC* session);

// Rolls back the session's transaction when it is still active, returns
// its control block, frees its variables and its session memory. The
// calling thread is detached from the block when attached to it (it is
// then attached to its own block again). The record itself goes with the
// context it was made in.
void end_internal_conn(DBC* session);

}  // namespace zv::net
