// Internal to pl/debug: the record two sessions share while one debugs the
// other, the mutex that guards it, and the helpers the debugger's files
// share.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "pl/code/pl_code.h"
#include "runtime/dbc.h"
#include "runtime/guard.h"

namespace zv::pl {

using zv::runtime::DBC;
using zv::runtime::MutexGuard;
using zv::runtime::Node;

// A statement a breakpoint or RUN TO names: its routine, the index of its
// first instruction and its start and end position words (line << 16 |
// column, from 0).
struct BrkInfo {
    const Procedure* routine;
    int32_t first;
    uint32_t start;
    uint32_t end;
};

constexpr int32_t TRACE_MAX_BREAKS = 200;

// Kinds of a recorded stop.
enum TraceStatus : int32_t {
    TS_SAME_LEVEL = 0,
    TS_DEEPER = 1,
    TS_BREAK = 2,
    TS_TARGET = 3,
    TS_RETURNED = 4,
    TS_ENDED = 6,  // the traced session ended or was released: no stop
};

// Run modes of a traced session (its close_reason word).
enum TraceMode : int32_t {
    TM_FREE = 0,
    TM_STOP_NEXT = 1,
    TM_TO_BREAK = 2,
    TM_OVER = 3,
    TM_INTO = 4,
    TM_TO_TARGET = 6,
    TM_OUT = 7,
    TM_RUN_BREAK = 8,
    TM_OUT_BREAK = 9,
};

// Every field is read and written under g_trace_mutex only.
struct Tracer {
    DBC* traced;                    // null once it ended or was released
    const Procedure* stop_routine;  // null before the first stop and after an end
    int32_t stop_level;             // 0 before the first stop
    int32_t stop_instr;             // instruction number of the stop
    ZVVar* stop_locals;             // the stopped frame's variable slots
    uint64_t stop_serial;           // counts the stops: a look at one sees if it still stands
    uint32_t stop_start;
    uint32_t stop_end;
    int32_t stop_first;             // instruction indexes of the stopped statement
    int32_t stop_last;
    // Stepping has run an instruction outside the stopped statement, so a
    // loop that comes back to it stops there again.
    bool left_stmt;
    int32_t stop_pending;           // a stop (or the end) recorded, not yet resumed
    bool unreported;                // the debugger was not told of that stop yet
    int32_t status;                 // TraceStatus
    BrkInfo target;                 // of RUN TO
    int32_t brk_count;
    BrkInfo brks[TRACE_MAX_BREAKS];
};

// Guards every Tracer and both sessions' links; taken after net_mutex when
// both are held.
extern pthread_mutex_t g_trace_mutex;

// Wakes every waiter of either side; g_trace_mutex held.
void trace_wake();

// Resolves name (as written, dotted parts allowed) and pos (line << 16 |
// column, both from 1; column 0: the line) to the statement there, for the
// traced session's user; false when no statement is there. Raises
// OBJ_NAME_ERR or SCHEMA_NOT_EXIST for a wrong name. Called without the
// mutex: it reads the catalog.
bool get_brk_info(uint32_t traced_user, const char* name, uint32_t pos, BrkInfo* out);

// The one-row answers, to the debugging session: where the traced session
// stopped, and where a breakpoint was put.
void send_stop_report(DBC* s, const Tracer* t);
void send_brk_report(DBC* s, const BrkInfo& b, int32_t status);
// The stop TRACE GET looks at, taken under g_trace_mutex: the tracer, the
// stop's serial, its routine (read only under the mutex while the stop
// stands: the traced session's code may be freed once it moves on) and
// instruction index, and the routine's database, schema and holder.
struct StopView {
    Tracer* t;
    uint64_t serial;
    const Procedure* routine;
    int32_t pc;
    int32_t db;
    int32_t schema;
    int32_t obj_type;
    int32_t obj_id;
};

// The rows of TRACE GET: each expression evaluated in the debugging
// session's own context, the names of the stopped routine's variables (and
// of package variables) standing for their values at the stop.
void send_watch(DBC* s, const StopView& at, Node* const* exprs, int32_t n);

// One watch expression evaluated at the stop, as text, into *value, its
// type's name in *type; false when it does not analyse or plan (an error
// below level 19 is dropped: its row stays empty). A name the stopped
// routine sees as a variable reads that variable's value at the stop.
bool eval_watch(const StopView& at, Node* raw, const char** type, ZVVar* value);

}  // namespace zv::pl
