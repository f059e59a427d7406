// The statement dispatcher: every parsed statement, from a client request,
// the database-creation script, a job or stored code, is carried out by
// run_command, which prepares the transaction for the kind of statement and
// hands the record to its handler. Failures unwind through rk_raise to the
// caller's frame; the dispatcher sets none and keeps no state.
#pragma once

#include "sql/ns.h"

namespace zv::runtime { struct DBC; }
namespace zv::runtime { struct Node; }

namespace zv::sql {

// Carries out one statement on the calling thread, in its current
// transaction. A tag without a handler raises ERR_NO_SUPPORT (level 11).
void run_command(Node* stmt);

// Parses text (UTF-8, NUL-terminated) in the dialect (1 TSQL, else the
// default) and runs its first statement with run_command; further
// statements are parsed and not run. Runs inside the caller's transaction
// and command. The thread's statement text is text meanwhile and the
// previous one again afterwards, also when an error passes on (every
// error is raised again in the caller's frame, after the resources taken
// since the call are released).
void exec_sql(DBC* session, const char* text, int dialect);

}  // namespace zv::sql
