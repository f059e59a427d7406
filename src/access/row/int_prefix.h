// One integer key field of a sort prefix. Values compared by an integer
// type's own compare order as their bits with the sign bit flipped do, read
// as an unsigned number; a NULL sets the bit above them, after every value.
// Up to 128 bits of such fields, packed field after field, order rows or
// keys exactly as those fields do, so a sort compares the prefixes first
// and calls the full compare only where they tie.
#pragma once

#include <cstdint>
#include <cstring>

#include "access/ns.h"
#include "types/type_int.h"

namespace zv::access {

// The width in bytes of a key field whose values compare by cmp when cmp
// is an integer type's own compare; 0 for any other.
inline uint32_t int_prefix_width(RawCmpFn cmp) {
    if (cmp == tiny_cmp) return 1;
    if (cmp == short_cmp) return 2;
    if (cmp == int_cmp) return 4;
    if (cmp == long_cmp) return 8;
    return 0;
}

// The 8 * w + 1 bits of one field: f its w bytes, nullptr for NULL.
inline unsigned __int128 int_prefix_bits(const void* f, uint32_t w) {
    const uint32_t bits = 8 * w;
    if (!f) return static_cast<unsigned __int128>(1) << bits;
    int64_t v;
    switch (w) {
    case 1: v = *static_cast<const int8_t*>(f); break;
    case 2: {
        int16_t x;
        std::memcpy(&x, f, 2);
        v = x;
        break;
    }
    case 4: {
        int32_t x;
        std::memcpy(&x, f, 4);
        v = x;
        break;
    }
    default: std::memcpy(&v, f, 8);
    }
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    return (static_cast<uint64_t>(v) ^ (uint64_t{1} << (bits - 1))) & mask;
}

}  // namespace zv::access
