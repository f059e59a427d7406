// Decimal text to binary floating point for FLOAT and DOUBLE: a strict
// reader of the decimal form, then a correctly rounding conversion.
#include <cstdlib>

#include "types/type_float.h"
#include "types/type_realops.h"

namespace zv::types {

int parse_real_text(const char* p, int32_t n, bool single, double* out) {
    const char* const start = p;
    const char* e = p + (n > 0 ? n : 0);
    while (p < e && (*p == ' ' || *p == '\t' || *p == '+')) ++p;
    // The clean text is never longer than the rest plus a terminator.
    char local[72];
    size_t need = static_cast<size_t>(e - p) + 2;
    char* buf = need <= sizeof local ? local : static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(need)));
    char* q = buf;
    bool digits = false, point = false, bad = false;
    if (p < e && *p == '-') *q++ = *p++;
    for (; p < e; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            *q++ = c;
            digits = true;
        } else if (c == '.') {
            // A second point makes no number: "2.5.1" is not read as 2.51.
            if (point) break;
            *q++ = c;
            point = true;
        } else {
            break;
        }
    }
    if (!digits && e > start) {
        // Blanks, signs, points or an exponent alone are no number.
        bad = true;
    } else if (p < e) {
        if (*p != 'e' && *p != 'E') {
            bad = true;
        } else {
            *q++ = *p++;
            if (p < e && (*p == '+' || *p == '-')) *q++ = *p++;
            if (p == e) bad = true;
            for (; p < e && !bad; ++p) {
                if (*p < '0' || *p > '9') {
                    bad = true;
                    break;
                }
                *q++ = *p;
            }
        }
    }
    *q = 0;
    // A float is read at its own width: narrowing a double would round twice.
    *out = bad ? 0.0 : single ? std::strtof(buf, nullptr) : std::strtod(buf, nullptr);
    if (buf != local) mc_free_owned(buf);
    return bad ? static_cast<int>((p < e ? p : e) - start) : -1;
}

double realops::read_real_text(const char* p, int32_t n, bool single) {
    double v;
    const int bad = parse_real_text(p, n, single, &v);
    if (bad >= 0) raise_format(bad);
    return v;
}

}  // namespace zv::types
