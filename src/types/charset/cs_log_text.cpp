// Text for the logs: a conversion to UTF-8 that replaces what does not
// convert instead of raising.
#include "types/charset/cs_log_text.h"

#include <cstdint>
#include <cstring>

#include "types/charset/cs_sets.h"

namespace zv::types {

size_t cs_to_utf8_for_log(const CharSet* cs, const char* text, size_t len, char* out, size_t cap, size_t* used) {
    size_t i = 0, n = 0;
    if (!cs) {
        i = n = len < cap ? len : cap;
        std::memcpy(out, text, n);
    }
    const CharSet* utf8 = cs_utf8();
    while (cs && i < len) {
        uint32_t wc = 0;
        int r = cs->cset->mb_wc(cs, &wc, text + i, text + len);
        if (r == CS_TOOSMALL || r == CS_TOOSMALL2) break;  // cut by the end of the text
        // A malformed unit is passed over whole: one byte, two in UCS-2.
        size_t take = r > 0 ? static_cast<size_t>(r) : cs->mbminlen;
        if (take > len - i) break;
        char one[4];
        int w = r > 0 ? utf8->cset->wc_mb(utf8, wc, one, one + sizeof one) : 0;
        if (w <= 0) {
            one[0] = '?';
            w = 1;
        }
        if (n + static_cast<size_t>(w) > cap) break;
        std::memcpy(out + n, one, static_cast<size_t>(w));
        n += static_cast<size_t>(w);
        i += take;
    }
    if (used) *used = i;
    return n;
}

}  // namespace zv::types
