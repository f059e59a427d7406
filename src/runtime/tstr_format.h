// Formatting into texts of the current memory context: the length bound of a
// printf-style format and the formatter that allocates by it.
#pragma once

#include <cstdarg>

// An upper bound of the length vsnprintf gives for a format and its
// arguments (%s counts its text, 6 for a null pointer; %d, %u, %x and %p 32;
// %c 2; widths and precisions nothing). Reads the arguments as the
// formatter does.
int rk_compute_vslen(const char* format, va_list args);
// Formats into a new text from the current memory context, sized by
// rk_compute_vslen.
char* tstr_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
