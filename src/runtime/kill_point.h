// Test tooling for crash tests: a process started with the environment
// variable ZV_KILL_POINT set to a point's name ends at once when it reaches
// kill_point(name), with status 9 and no clean-up, as a kill would end it
// (buffered console output is flushed first so the test can read it).
// Without the variable it does nothing.
#pragma once

#include "runtime/ns.h"

namespace zv::runtime {

void kill_point(const char* name);

}  // namespace zv::runtime
