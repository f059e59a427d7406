// tag_hash: four bytes at a time as little-endian words, then the tail
// bytewise, each step h = h * 37 XOR w (modulo 2^32), reduced with a
// truncating remainder.
#include "runtime/hash_func.h"

namespace zv::runtime {

int32_t tag_hash(int32_t seed, const void* key, int32_t n) {
    auto* p = static_cast<const uint8_t*>(key);
    uint32_t h = static_cast<uint32_t>(seed);
    int32_t i = 0;
    for (; n - i >= 4; i += 4) {
        uint32_t w = uint32_t{p[i]} | uint32_t{p[i + 1]} << 8 | uint32_t{p[i + 2]} << 16 | uint32_t{p[i + 3]} << 24;
        h = (h * HASH_MULT) ^ w;
    }
    for (; i < n; ++i) {
        // The byte is read signed and widened with its sign.
        auto b = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[i])));
        h = (h * HASH_MULT) ^ b;
    }
    return static_cast<int32_t>(h) % HASH_MOD;
}

}  // namespace zv::runtime
