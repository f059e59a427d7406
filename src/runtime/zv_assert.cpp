// The failure path of ZV_ASSERT.
#include "runtime/zv_assert.h"

#include <cstdio>
#include <cstdlib>

namespace zv::runtime {

void zv_assert_fail(const char* expr, const char* file, int line) {
    std::fprintf(stderr, "Internal error: %s failed at %s:%d.\n", expr, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace zv::runtime
