// Client texts for the logs, through the types layer's conversion.
#include "runtime/log_text.h"

#include <cstring>

#include "runtime/upcall.h"

namespace zv::runtime {

size_t log_text_utf8(const CharSet* cs, const char* text, size_t len, char* out, size_t cap, size_t* used) {
    if (cs && g_types_up.cs_to_utf8_log) return g_types_up.cs_to_utf8_log(cs, text, len, out, cap, used);
    const size_t n = len < cap ? len : cap;
    std::memcpy(out, text, n);
    if (used) *used = n;
    return n;
}

}  // namespace zv::runtime
