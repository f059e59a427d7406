// Internal to pl/run: the frame stack and the published state, laid out in
// the thread's procedure frame area (Thd::call_frames).
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"
#include "runtime/dbc.h"
#include "runtime/thd.h"

namespace zv::pl {

// One frame per routine call and one per BEGIN ... END block.
struct CallFrame {
    const Procedure* proc;
    const uint32_t* code;
    const char* pool;
    uint32_t user_id;   // the ids the code runs as while this frame runs
    uint32_t schema_id;
    int32_t pc;         // the resume index, or where an error was taken
    int32_t local_base; // slot 0 of the routine (a block copies its routine's)
    int32_t saved_top;  // the stack top when the frame was pushed
    int32_t extab;      // the exception table (TSQL: the CATCH code); 0 none
    uint8_t in_handler; // one of the frame's handlers runs
    uint8_t is_call;    // a call frame (else a block frame)
    uint8_t autonomous; // a call frame whose routine runs its own transaction
};

// The user and schema the running code acts as: the thread's, which name
// resolution and the objects made follow, and the session's current ones,
// which every right is checked with. A routine with its definer's rights
// switches both to its owner's; the caller's come back when it is left.
// Other threads read a session's user (the debugger's attach): it is
// stored whole.
inline void set_session_ids(DBC* s, uint32_t user, uint32_t schema) {
    __atomic_store_n(&s->user_id, user, __ATOMIC_RELAXED);
    s->schema_id = schema;
}
inline void set_code_ids(Thd* thd, uint32_t user, uint32_t schema) {
    thd->user_id = user;
    thd->schema_id = schema;
    if (DBC* s = thd->session) set_session_ids(s, user, schema);
}

// What the innermost activation publishes before anything that may run
// procedural code on the same thread: a nested activation starts above it.
struct Executor {
    const Procedure* proc;
    int32_t frame_level;
    int32_t stack_top;
    int32_t local_base;
};

// The thread's request parameters, put back on leaving: a statement that
// code runs binds its own parameters or none.
struct ParamsBack {
    Thd* thd;
    ZVParam* params;
    uint32_t count;
    explicit ParamsBack(Thd* t) : thd(t), params(t->params), count(t->param_count) {}
    ~ParamsBack() {
        thd->params = params;
        thd->param_count = count;
    }
    ParamsBack(const ParamsBack&) = delete;
    ParamsBack& operator=(const ParamsBack&) = delete;
};

// Block frames may nest three times as deep as calls.
constexpr int32_t PL_MAX_FRAMES = 3 * static_cast<int32_t>(g_max_call_level);

struct PlArea {
    Executor ex;
    CallFrame frames[PL_MAX_FRAMES + 1];  // level 0 is never a running frame
};
static_assert(sizeof(PlArea) <= THD_CALL_FRAMES * THD_CALL_FRAME_SIZE, "the thread's frame area holds the frames");

inline PlArea* pl_area(const Thd* thd) { return static_cast<PlArea*>(thd->call_frames); }
inline ZVVar* pl_stack(const Thd* thd) { return static_cast<ZVVar*>(thd->value_stack); }

// The usable cells of the value stack.
constexpr int32_t PL_STACK_CELLS = static_cast<int32_t>(g_func_stack_size);

}  // namespace zv::pl
