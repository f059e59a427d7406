// The registered text conversions (see text_hooks.h); null until the
// character-set layer starts.
#include "runtime/text_hooks.h"

#include <cstring>

TextConvFn g_cs_to_utf8 = nullptr;
TextConvFn g_utf8_to_cs = nullptr;
LogConvFn g_cs_to_utf8_log = nullptr;

size_t log_text_utf8(const CharSet* cs, const char* text, size_t len, char* out, size_t cap, size_t* used) {
    if (cs && g_cs_to_utf8_log) return g_cs_to_utf8_log(cs, text, len, out, cap, used);
    const size_t n = len < cap ? len : cap;
    std::memcpy(out, text, n);
    if (used) *used = n;
    return n;
}
