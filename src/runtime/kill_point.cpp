/*
 * Exits the process at the one point chosen by name.
 */
#include "runtime/kill_point.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace zv::runtime {

void kill_point(const char* name) {
    // Read once, on the first call; later changes go unseen.
    static const char* const wanted = std::getenv("ZV_KILL_POINT");
    if (!wanted || std::strcmp(wanted, name) != 0) return;
    std::fflush(stdout);
    ::_exit(9);
}

}  // namespace zv::runtime
