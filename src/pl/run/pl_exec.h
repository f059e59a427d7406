// The interpreter: call_user_func runs one compiled routine on the calling
// thread, with the thread's value stack and frame stack (runtime/thd.h
// allocates them when a service thread starts). One entry is one
// activation; blocks push frames of the same activation.
//
// Calls from procedural code to procedural code (LCALL of a nested
// routine, CALL of a stored unit, pl/pl_routine.h) push a call frame in the
// same activation; only nested activations recurse.
//
// Errors are C++ exceptions (runtime/error.h) caught by the activation:
// an error below level 19 raised by any instruction (the interpreter's own
// checks, conversions, built-in functions, NUMERIC arithmetic, RAISE) is
// offered to the exception tables of the activation's frames, innermost
// first, skipping a frame whose handler runs (TSQL: to the first enclosing
// CATCH), and leaves the activation when none takes it; levels of 19 and
// above, and the refusals of a CALL, always leave. A frame left by an
// error rolls back its autonomous transaction. After an error leaves, the
// caller finds the thread's ids and the stack top as they were before the
// call (less the pushed arguments).
#pragma once

#include <cstdint>

#include "pl/code/pl_code.h"

namespace zv::runtime { struct Thd; }

namespace zv::pl {

// The limits, process globals with fixed initial values: value-stack cells
// (a push that leaves the top at cells - 1 or more raises
// ERR_FUNC_STACK_OV), call depth (ERR_FRAME_STACK_OV; block frames may
// reach three times it), and back edges of loops per activation (the
// loop guard: ERR_ABORT at level 19 when reached; 0 or less: unbounded).
// Tests and the fuzzer lower the loop limit; nothing else writes it.
extern int64_t g_max_loop_num;

// Runs p. The caller has pushed one cell per parameter at the thread's
// stack top (none for a block) and sets the top back after the call. On a
// normal return the routine's value (NULL for a procedure) is moved into
// result when given. mode 0 runs with the thread's ids, mode 1 switches
// to the routine's owner and schema; either way the session's current ids,
// which its statements' rights are checked with, are the same while the
// code runs, and both come back as they were on every way out. Raises level 11 ERR_PROC_INVALID for a
// routine that is not valid, ERR_NO_SUPPORT on a thread without the
// procedure stacks.
void call_user_func(const Procedure* p, ZVVar* result, int mode);

// The thread's run-time state as a nested activation or the procedure
// debugger finds it: the stack top and frame level published by the
// innermost running activation (both 0 on an idle thread).
int32_t pl_stack_top(const Thd* thd);
int32_t pl_frame_level(const Thd* thd);

}  // namespace zv::pl
