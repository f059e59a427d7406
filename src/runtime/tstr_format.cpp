// Formatting into texts of the current memory context: the length bound of a
// printf-style format and the formatter that allocates by it.
#include "runtime/tstr_format.h"

#include <cstdio>
#include <cstring>

#include "runtime/mem.h"

int rk_compute_vslen(const char* format, va_list args) {
    int n = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            ++n;
            continue;
        }
        ++p;
        if (*p == '-') ++p;
        if (*p == '*') {
            (void)va_arg(args, int);
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                (void)va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') ++p;
            }
        }
        bool is_long = false;
        if (*p == 'l') {
            is_long = true;
            ++p;
        }
        switch (*p) {
        case 's': {
            const char* s = va_arg(args, const char*);
            n += s ? static_cast<int>(std::strlen(s)) : 6;
            break;
        }
        case 'd':
        case 'u':
        case 'x':
            if (is_long) {
                (void)va_arg(args, long);
            } else {
                (void)va_arg(args, int);
            }
            n += 32;
            break;
        case 'p':
            (void)va_arg(args, void*);
            n += 32;
            break;
        case 'c':
            (void)va_arg(args, int);
            n += 2;
            break;
        case '\0':
            return n;  // a lone '%' at the end
        default:
            ++n;
        }
    }
    return n;
}

char* tstr_format(const char* format, ...) {
    va_list args, measure;
    va_start(args, format);
    va_copy(measure, args);
    int n = rk_compute_vslen(format, measure);
    va_end(measure);
    uint32_t size = static_cast<uint32_t>(n) + 2;
    char* out = static_cast<char*>(mc_alloc(curr_mem(), size < 4 ? 4 : size));
    std::vsnprintf(out, size, format, args);
    va_end(args);
    return out;
}
