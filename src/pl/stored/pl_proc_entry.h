// The stored side of calls between compiled units (pl/pl_routine.h),
// bound into g_pl_routines by the server.
#pragma once

#include <cstdint>

#include "pl/pl_routine.h"

namespace zv::pl {

// The stored routine a called name (schema.name, or a bare name as names
// resolve) stands for, as one candidate: stand-alone routines have no
// overloads. The compiling unit records a dependency on it. A routine
// whose compile is in progress on this thread (the unit itself, or one
// that calls it back) is found by name too, its unit left null until the
// call opens it.
int32_t resolve_routine(const char* const* parts, int32_t part_count, RoutineCand* out, int32_t max);
// The unit CALL runs for ref: opened (compiled again when it was closed
// or marked invalid), the running code's right to execute it checked.
const Procedure* open_routine(RoutineRef* ref);

// DYNA_EXEC (pl/pl_routine.h): no routine of that name raises
// ERR_JOB_PROC_OPEN, a caller without the EXECUTE right ERR_NO_AUTH, before
// anything is pushed; another argument count ERR_CALL_ARG_COUNT; an
// argument without a conversion to its formal's type ERR_INTO_VALUE_TYPE.
// An OUT bind's reference is passed on to the formal.
void dyna_exec(const char* name, ZVVar* pairs, int32_t n, ZVVar* result);
// DYNA_TSQL (pl/pl_routine.h), in the current memory context, with the
// request's parameters hidden: a text that does not parse raises
// ERR_PARSE, one that does not compile ERR_DYN_TSQL_FAIL (its compile
// errors dropped); another argument count ERR_CALL_ARG_COUNT and a type id
// that is not the declared one ERR_CALL_ARG_TYPES, both naming
// SP_EXECUTESQL (no conversion is tried).
void exec_tsql(const char* sql, const char* decl, ZVVar* args, int32_t n);

}  // namespace zv::pl
