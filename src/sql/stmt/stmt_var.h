// Session and system variables: SET, SHOW and RESET by name. Session
// variables live in the session record and shape how its statements run;
// system variables are server-wide (most of them settings of the setup
// file); a name that is neither is a setting key. SHOW also answers the
// report names (stmt_show.h). All three run on the session's own thread
// and raise a level-11 error on any refusal, before anything is changed.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct DBC; }

namespace zv::sql {

// SET: value is the text of the new value (null: the variable's default
// text, as DEFAULT); it may be upper-cased in place. The trace switches,
// the trace file and the debug session need the administrator right; the
// trace file must lie in the server's log directory.
void set_variable(DBC* session, const char* name, char* value);
// SHOW: one result set, nothing else.
void show_variable(DBC* session, const char* name);
// RESET: the server-wide default back into the session.
void reset_variable(DBC* session, const char* name);

// The value of a variable of the variable table as text ("TRUE"/"FALSE",
// decimal, the text, the isolation level's name), into out (size bytes);
// false when name is no such variable.
bool variable_value_text(DBC* session, const char* name, char* out, int size);

// Server-wide values that only SET changes.
extern const char* g_trace_info;   // the trace file's name
extern bool g_enable_audit;        // $ENABLE_AUDIT, only the auditor sets it
extern int32_t g_filter_policy;    // label filter policy of the server (0 at start)
extern bool g_maintenance_mode;    // system objects may be dropped or replaced

// The name of an isolation level 0-3, or null.
const char* iso_level_name(int32_t level);

}  // namespace zv::sql
