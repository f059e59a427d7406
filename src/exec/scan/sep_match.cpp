/*
 * Builds the shift table by comparing the separator with itself, trying each shift from 1 up.
 */
#include "exec/scan/sep_match.h"

#include <cstring>

#include "runtime/zv_assert.h"

namespace zv::exec {

void make_sep_shift(const char* s, uint32_t len, uint8_t* shift) {
    ZV_ASSERT(len >= 1 && len <= SEP_MAX);
    shift[0] = 0;
    if (len > 1) shift[1] = 1;
    // For "aab", shift[2] is 1, as the first byte equals the second.
    for (uint32_t k = 2; k < len; ++k) {
        uint32_t d = 1;
        while (d < k && std::memcmp(s, s + d, k - d) != 0) ++d;
        shift[k] = static_cast<uint8_t>(d);
    }
}

}  // namespace zv::exec
