// The hash of a NUMERIC key: the magnitude brought to nine decimal places
// and hashed as 32-bit limbs, so that the scale a value happens to carry
// (1.5 or 1.50) and its sign do not change the hash. Hash partitions of
// stored rows depend on these exact values.
#include <cstring>

#include "runtime/hash_func.h"
#include "types/numeric.h"

namespace zv::types {

namespace {

constexpr int HASH_SCALE = 9;
constexpr int HASH_LIMBS = 5;

}  // namespace

int32_t num_hash(int32_t seed, const char* numeric, int32_t n) {
    uint32_t limbs[HASH_LIMBS] = {};
    int scale = 0;
    if (n >= 1) {
        auto head = static_cast<uint8_t>(numeric[0]);
        scale = head & 0x7F;
        int bytes = n - 1 > DEC_SIZE - 1 ? DEC_SIZE - 1 : n - 1;
        // The limbs are read as little-endian bytes, the magnitude's order.
        uint8_t mag[4 * HASH_LIMBS] = {};
        std::memcpy(mag, numeric + 1, static_cast<size_t>(bytes));
        for (int i = 0; i < HASH_LIMBS; ++i)
            limbs[i] = uint32_t{mag[4 * i]} | uint32_t{mag[4 * i + 1]} << 8 | uint32_t{mag[4 * i + 2]} << 16 |
                       uint32_t{mag[4 * i + 3]} << 24;
    }
    // 2^128 times 10^9 still fits the five limbs, so nothing is lost upward.
    ldigit_shift10(limbs, HASH_LIMBS, HASH_SCALE - scale);
    int used = HASH_LIMBS;
    while (used > 1 && !limbs[used - 1]) --used;
    uint8_t key[4 * HASH_LIMBS];
    for (int i = 0; i < used; ++i)
        for (int b = 0; b < 4; ++b) key[4 * i + b] = static_cast<uint8_t>(limbs[i] >> (8 * b));
    return tag_hash(seed, key, 4 * used);
}

}  // namespace zv::types
