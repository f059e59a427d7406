// Internal to the decimal kit: 128- and 256-bit magnitude arithmetic shared
// by the arithmetic and the conversions. Not for use outside numeric*.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "types/numeric.h"

namespace dec {

using u128 = unsigned __int128;

struct U256 {
    u128 lo, hi;
};

inline int clamp_len(int32_t len) { return len < 1 ? 1 : len > DEC_SIZE ? DEC_SIZE : len; }

// The magnitude of a stored value of any length 1..17 (others are clamped).
inline u128 load_mag(const Decimal* a, int32_t alen) {
    u128 m = 0;
    if (alen >= DEC_SIZE) {
        std::memcpy(&m, a->mag, 16);
    } else if (alen > 1) {
        std::memcpy(&m, a->mag, static_cast<size_t>(alen - 1));
    }
    return m;
}

// Writes a full 17-byte result; a zero magnitude drops the sign.
inline void store_mag(Decimal* r, u128 m, int scale, bool neg) {
    r->head = static_cast<uint8_t>((neg && m ? DEC_SIGN : 0) | (scale & DEC_SCALE_MASK));
    std::memcpy(r->mag, &m, 16);
}

inline int bits64(uint64_t x) { return x ? 64 - __builtin_clzll(x) : 0; }
inline int bits128(u128 x) {
    uint64_t hi = static_cast<uint64_t>(x >> 64);
    return hi ? 128 - __builtin_clzll(hi) : bits64(static_cast<uint64_t>(x));
}

inline U256 mul128(u128 a, u128 b) {
    uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
    uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
    if (!a1 && !b1) return U256{static_cast<u128>(a0) * b0, 0};
    u128 p00 = static_cast<u128>(a0) * b0, p01 = static_cast<u128>(a0) * b1;
    u128 p10 = static_cast<u128>(a1) * b0, p11 = static_cast<u128>(a1) * b1;
    u128 mid = (p00 >> 64) + static_cast<uint64_t>(p01) + static_cast<uint64_t>(p10);
    U256 r;
    r.lo = (mid << 64) | static_cast<uint64_t>(p00);
    r.hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    return r;
}

inline U256 mul128(u128 a, uint64_t b) {
    uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
    u128 p0 = static_cast<u128>(a0) * b;
    if (!a1) return U256{p0, 0};
    u128 p1 = static_cast<u128>(a1) * b + (p0 >> 64);
    return U256{(p1 << 64) | static_cast<uint64_t>(p0), p1 >> 64};
}

inline U256 add256(U256 a, u128 b) {
    U256 r{a.lo + b, a.hi};
    if (r.lo < b) ++r.hi;
    return r;
}

// (hi:lo) / d with hi < d, by one machine division.
inline uint64_t div_hw(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* rem) {
    uint64_t q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
    *rem = r;
    return q;
}

// 128-bit by 64-bit division: two machine divisions at most.
inline u128 div128_64(u128 n, uint64_t d, uint64_t* rem) {
    uint64_t hi = static_cast<uint64_t>(n >> 64), lo = static_cast<uint64_t>(n);
    if (!hi) {
        *rem = lo % d;
        return lo / d;
    }
    uint64_t qh = hi / d, r;
    uint64_t ql = div_hw(hi % d, lo, d, &r);
    *rem = r;
    return static_cast<u128>(qh) << 64 | ql;
}

inline U256 div256_64(const U256& n, uint64_t d, uint64_t* rem) {
    uint64_t w[4] = {static_cast<uint64_t>(n.lo), static_cast<uint64_t>(n.lo >> 64),
                     static_cast<uint64_t>(n.hi), static_cast<uint64_t>(n.hi >> 64)};
    uint64_t q[4], r = 0;
    for (int i = 3; i >= 0; --i) {
        if (!r && w[i] < d) {
            q[i] = 0;
            r = w[i];
            continue;
        }
        q[i] = div_hw(r, w[i], d, &r);
    }
    *rem = r;
    return U256{static_cast<u128>(q[1]) << 64 | q[0], static_cast<u128>(q[3]) << 64 | q[2]};
}

// Divides p by 10^k (k <= 38), truncating.
U256 div256_pow10(const U256& p, int k);
int bits256(const U256& p);
// Brings a 256-bit magnitude under 128 bits by lowering the scale (dropping
// digits), not below 0; false when that is not enough.
bool reduce_scale(U256& p, int& scale);

// 256-bit by 128-bit division (any non-zero divisor): quotient and remainder.
U256 div256_128(const U256& n, u128 d, u128* rem);

inline u128 limbs_to_u128(const uint32_t* x) {
    return static_cast<u128>(x[3]) << 96 | static_cast<u128>(x[2]) << 64 |
           static_cast<u128>(x[1]) << 32 | x[0];
}
inline void u128_to_limbs(u128 v, uint32_t* x) {
    for (int i = 0; i < 4; ++i) x[i] = static_cast<uint32_t>(v >> (32 * i));
}

}  // namespace dec
