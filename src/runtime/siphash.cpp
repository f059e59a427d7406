/*
 * Hashes a byte string under a 128-bit key by mixing it into four 64-bit words, eight bytes at a
 * time, then a final word with the leftover bytes and the length, before the closing rounds.
 */
#include "runtime/siphash.h"

#include <cstring>

namespace zv::runtime {

namespace {

inline uint64_t rotl(uint64_t x, int b) { return x << b | x >> (64 - b); }

struct SipState {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

}  // namespace

uint64_t siphash24(uint64_t k0, uint64_t k1, const void* data, size_t len) {
    SipState s{k0 ^ 0x736F6D6570736575ull, k1 ^ 0x646F72616E646F6Dull, k0 ^ 0x6C7967656E657261ull,
               k1 ^ 0x7465646279746573ull};
    const auto* p = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t m;
        std::memcpy(&m, p + i, 8);  // little-endian, as on every host we run on
        s.absorb(m);
    }
    // For 10 bytes, the loop above absorbs bytes 0 to 7; this word then holds bytes 8 and 9 in its
    // low 16 bits and the length 10 in its top byte.
    uint64_t last = static_cast<uint64_t>(len & 0xFF) << 56;
    for (size_t j = 0; i + j < len; ++j) last |= static_cast<uint64_t>(p[i + j]) << (8 * j);
    s.absorb(last);
    s.v2 ^= 0xFF;
    for (int r = 0; r < 4; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace zv::runtime
