// Formatting into texts of the current memory context: the length bound of a
// printf-style format and the formatter that allocates by it.
#pragma once

#include <cstdarg>

#include "runtime/ns.h"

namespace zv::runtime {

// The length vsnprintf gives for a format and its arguments, widths and
// precisions included (0 for a format it refuses). Reads its own copy of
// the arguments: args can be used again.
int rk_compute_vslen(const char* format, va_list args);
// Formats into a new text from the current memory context, sized by
// rk_compute_vslen, so never cut.
char* tstr_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zv::runtime
