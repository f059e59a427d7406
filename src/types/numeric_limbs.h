// Internal to the decimal kit: 128- and 256-bit magnitude arithmetic shared
// by the arithmetic and the conversions. Not for use outside numeric*.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "types/numeric.h"

namespace zv::types {

namespace dec {

using u128 = unsigned __int128;

struct U256 {
    u128 lo, hi;
};

inline int clamp_len(int32_t len) { return len < 1 ? 1 : len > DEC_SIZE ? DEC_SIZE : len; }

inline uint64_t read8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint32_t read4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The magnitude of a stored value of any length 1..17 (others are clamped).
// Short forms are read with overlapping fixed-size loads that stay inside
// the value's bytes.
inline u128 load_mag(const Decimal* a, int32_t alen) {
    const uint8_t* p = a->mag;
    int n = alen - 1;
    if (n >= 16) return static_cast<u128>(read8(p + 8)) << 64 | read8(p);
    if (n >= 8) {
        uint64_t hi = n == 8 ? 0 : read8(p + n - 8) >> (8 * (16 - n));
        return static_cast<u128>(hi) << 64 | read8(p);
    }
    if (n >= 4) {
        uint64_t lo = read4(p) | static_cast<uint64_t>(read4(p + n - 4)) << (8 * (n - 4));
        return lo;
    }
    if (n <= 0) return 0;
    return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[n / 2]) << (8 * (n / 2)) |
           static_cast<uint64_t>(p[n - 1]) << (8 * (n - 1));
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

// Division by a constant 64-bit divisor through its reciprocal (Moller and
// Granlund, "Improved division by invariant integers"): the divisor shifted
// until its top bit is set, and v = floor((2^128 - 1) / d) - 2^64. One
// quotient limb then costs two multiplications instead of a machine
// division. Used for the powers of ten, whose reciprocals are computed at
// compile time.
struct Div64 {
    uint64_t d;  // normalised divisor
    uint64_t v;  // its reciprocal
    int shift;
};

constexpr Div64 make_div64_const(uint64_t d) {
    int s = 0;
    while (!(d & (uint64_t(1) << 63))) {
        d <<= 1;
        ++s;
    }
    return Div64{d, static_cast<uint64_t>(~static_cast<u128>(0) / d - (static_cast<u128>(1) << 64)), s};
}

// (u1:u0) / d for u1 < d, both normalised.
inline uint64_t div_2by1(uint64_t u1, uint64_t u0, const Div64& dv, uint64_t* rem) {
    u128 q = static_cast<u128>(dv.v) * u1 + (static_cast<u128>(u1) << 64 | u0);
    uint64_t q1 = static_cast<uint64_t>(q >> 64) + 1, q0 = static_cast<uint64_t>(q);
    uint64_t r = u0 - q1 * dv.d;
    if (r > q0) {
        --q1;
        r += dv.d;
    }
    if (r >= dv.d) {
        ++q1;
        r -= dv.d;
    }
    *rem = r;
    return q1;
}

// n limbs (most significant last) divided in place; returns the remainder.
inline uint64_t div_limbs(uint64_t* w, int n, const Div64& dv) {
    const int s = dv.shift;
    uint64_t r = s ? w[n - 1] >> (64 - s) : 0;
    for (int i = n - 1; i >= 0; --i) {
        uint64_t lo = s ? (w[i] << s) | (i ? w[i - 1] >> (64 - s) : 0) : w[i];
        w[i] = div_2by1(r, lo, dv, &r);
    }
    return r >> s;
}

// 128-bit by 64-bit division by machine divisions.
inline u128 div128_64(u128 n, uint64_t d, uint64_t* rem) {
    uint64_t hi = static_cast<uint64_t>(n >> 64), lo = static_cast<uint64_t>(n);
    if (!hi) {
        *rem = lo % d;
        return lo / d;
    }
    if (hi < d) return div_hw(hi, lo, d, rem);
    uint64_t qh = hi / d, r;
    uint64_t ql = div_hw(hi % d, lo, d, &r);
    *rem = r;
    return static_cast<u128>(qh) << 64 | ql;
}

inline u128 div128_by(u128 n, const Div64& dv, uint64_t* rem) {
    uint64_t w[2] = {static_cast<uint64_t>(n), static_cast<uint64_t>(n >> 64)};
    *rem = div_limbs(w, 2, dv);
    return static_cast<u128>(w[1]) << 64 | w[0];
}

inline U256 div256_by(const U256& n, const Div64& dv, uint64_t* rem) {
    uint64_t w[4] = {static_cast<uint64_t>(n.lo), static_cast<uint64_t>(n.lo >> 64),
                     static_cast<uint64_t>(n.hi), static_cast<uint64_t>(n.hi >> 64)};
    int top = 4;
    while (top > 1 && !w[top - 1]) --top;
    *rem = div_limbs(w, top, dv);
    return U256{static_cast<u128>(w[1]) << 64 | w[0], static_cast<u128>(w[3]) << 64 | w[2]};
}

// By a divisor that changes from call to call: machine divisions, which
// on current processors beat computing a reciprocal for a few limbs.
inline U256 div256_64(const U256& n, uint64_t d, uint64_t* rem) {
    uint64_t w[4] = {static_cast<uint64_t>(n.lo), static_cast<uint64_t>(n.lo >> 64),
                     static_cast<uint64_t>(n.hi), static_cast<uint64_t>(n.hi >> 64)};
    uint64_t r = 0;
    for (int i = 3; i >= 0; --i) {
        if (!r && w[i] < d) {
            r = w[i];
            w[i] = 0;
            continue;
        }
        w[i] = div_hw(r, w[i], d, &r);
    }
    *rem = r;
    return U256{static_cast<u128>(w[1]) << 64 | w[0], static_cast<u128>(w[3]) << 64 | w[2]};
}

// Reciprocals of 10^0 .. 10^19.
extern const std::array<Div64, 20> kDivPow10;

// Divides p by 10^k (k <= 38), truncating.
U256 div256_pow10(const U256& p, int k);
// Brings a 256-bit magnitude under 128 bits by lowering the scale (dropping
// digits), not below 0; false when that is not enough.
bool reduce_scale(U256& p, int& scale);
// Moves magnitude m from scale `from` to scale `to`: more places multiply
// (DEC_OVERFLOW when the value leaves 128 bits), fewer truncate.
int rescale_mag(u128& m, int from, int to);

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

}  // namespace zv::types
