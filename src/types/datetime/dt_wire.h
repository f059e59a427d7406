// Internal to the date and time type files: big-endian words on the client
// wire, each value preceded by its 4-byte length.
#pragma once

#include <cstdint>

#include "types/ns.h"
#include "runtime/dbc.h"

namespace zv::types {

namespace dtwire {

inline void put_be(unsigned char* p, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// The length and the value's text, without a terminator.
inline void send_text(DBC* s, const char* text, int n) {
    dbc_send_u32(s, static_cast<uint32_t>(n));
    dbc_send(s, text, static_cast<uint32_t>(n));
}

}  // namespace dtwire

}  // namespace zv::types
