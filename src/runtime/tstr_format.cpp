// Formatting into texts of the current memory context: the exact length of
// a printf-style format, and the formatter that allocates by it.
#include "runtime/tstr_format.h"

#include <cstdio>

#include "runtime/mem.h"

namespace zv::runtime {

int rk_compute_vslen(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return n < 0 ? 0 : n;
}

char* tstr_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = rk_compute_vslen(format, args);
    uint32_t size = static_cast<uint32_t>(n) + 2;
    char* out = static_cast<char*>(mc_alloc(curr_mem(), size < 4 ? 4 : size));
    std::vsnprintf(out, size, format, args);
    va_end(args);
    return out;
}

}  // namespace zv::runtime
