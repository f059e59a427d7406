// The binary event trace file "./ZVLOG/TRACE.DAT": while the setting tracer
// is on, one record per traced event (logins, failed logins, logouts,
// requests, errors, rollbacks, deadlocks). A record is a packed row of seven
// values framed by its u16 length before and after, so that the file reads
// in both directions. Switching tracing off renames the file with the date
// and time, so each run of tracing has a file of its own. Writers and the
// switch serialise on the file's own mutex.
#pragma once

#include <cstdint>

#include "runtime/thd.h"

namespace zv::runtime {

enum TraceKind : int32_t {
    TRACE_LOGIN = 1,
    TRACE_LOGIN_FAILED = 2,
    TRACE_LOGOUT = 3,
    TRACE_QUERY = 4,
    TRACE_ERROR = 5,
    TRACE_ROLLBACK = 8,
    TRACE_DEADLOCK = 9,
};

// Longest text kept in a record, in bytes; longer texts are cut on a
// character boundary.
constexpr uint32_t TRACE_TEXT_MAX = 1024;

// Start-up, after the logs are open: opens the file when tracer is on
// (tracer goes off when it cannot be opened), and sets set_trace_on as what
// a change of the setting tracer does.
void init_event_trace_mgr();

// Run-time switch of the setting tracer: on opens the file (creating it,
// mode 0600); off closes it and renames it to
// "./ZVLOG/TRACE_yy_mm_dd_hh_mm_ss.DAT".
void set_trace_on(bool on);

// Appends one record when tracer is on. The text is kept only when the
// calling thread serves a session; a request text (kind 4) is converted from
// the session's client character set to UTF-8. Password clauses are hidden.
void reg_trace_info(int32_t kind, int32_t session_id, int32_t db_id, int32_t user_id, const char* text,
                    uint64_t trans_id);

// The error record (kind 5) of a raised error, with the thread's session,
// database and user ids (all 0 for a thread without a session) and
// transaction; what rk_raise writes when trace_error is on (nothing while
// the trace file is closed).
void trace_error_record(const Thd* thd, const char* text);

}  // namespace zv::runtime
