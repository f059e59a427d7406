// The procedure debugger. One session (the debugger) attaches to another
// of the same server (the traced session) with TRACE SESSION and then
// steps the stored code that session runs: each TRACE command that
// resumes it waits until the traced session stops before a statement
// again and answers with one row telling where (lines and columns from 1).
//
// The two sides share one Tracer record, reached from both sessions'
// `tracer` field, and meet through the traced session's run mode (its
// close_reason word, 1 to 9 while it is stepped) under one mutex. The
// interpreter tests that word before every instruction and calls
// tracer_ctl only when it is not 0, so a session nobody debugs pays one
// load and one branch per instruction.
//
// Every wait has a time-out: a resuming command fails with
// ERR_TRACE_TIMEOUT after trace_wait_time seconds without a stop; a
// stopped session waits at most trace_stop_time seconds for its debugger
// and is then released to run on. The Tracer belongs to the debugging
// session alone: only that session frees it (TRACE STOP, a new TRACE
// SESSION, its end), after clearing the traced session's link under the
// mutex, so no side ever reaches a freed record.
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"

namespace zv::runtime { struct DBC; struct Node; }

namespace zv::pl {

using zv::runtime::DBC;
using zv::runtime::Node;

// The TRACE statement (every sub-command), on the calling thread's
// session.
void dml_do_trace(Node* stmt);

// The interpreter's hook, on the session's own thread, before the
// instruction at index pc of routine p whose frame is at call depth level
// (1 for the outermost routine of the request) and whose variable slots
// start at locals: returns when the instruction may run, after a stop when
// the run mode asks for one. While it is stopped the debugger reads the
// slots. Raises ERR_ABORT (level 19) when the session is to close, or has
// a run mode but no debugger.
void tracer_ctl(DBC* s, const Procedure* p, int32_t level, int32_t pc, ZVVar* locals);

// The session ends: a debugger it holds releases its traced session and is
// freed; a debugger that traces it sees the end (status 6) at its next
// look. Thread-safe.
void trace_session_end(DBC* s);

// The position entry of the statement that holds instruction number n
// (the instruction's index plus 1) of p; null when none.
const CodeSrcPos* get_pos_by_ip(const Procedure* p, int32_t n);

}  // namespace zv::pl
