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

}  // namespace zv::pl
