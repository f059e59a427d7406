// Finding a separator of one or more bytes in a stream read byte by byte,
// in one pass: after a mismatch the match falls back by the separator's
// shift table instead of reading bytes again, so a separator whose first
// bytes repeat ("aab" met in "aaab") is still found where it ends.
#pragma once

#include <cstdint>

#include "exec/ns.h"

namespace zv::exec {

// Longest separator.
constexpr uint32_t SEP_MAX = 128;

// The shift table of separator s of len bytes (1 to SEP_MAX) into shift
// (len entries): entry 0 is 0, entry 1 is 1, and entry k (2 <= k < len) the
// smallest d (1 <= d <= k) for which the first k - d bytes of s equal the
// k - d bytes of s that end at position k.
void make_sep_shift(const char* s, uint32_t len, uint8_t* shift);

// The separator bytes matched after byte c follows a match of m bytes
// (m < the separator's length); the whole separator was found when the
// answer is its length.
inline uint32_t sep_step(const char* s, const uint8_t* shift, uint32_t m, char c) {
    while (m > 0 && c != s[m]) m -= shift[m];
    return c == s[m] ? m + 1 : 0;
}

}  // namespace zv::exec
