// CRC-32C in four ways.
//
// tables:   slicing-by-8 over eight 256-entry tables.
// crc_insn: the processor's CRC instruction, 8 bytes at a time.
// clmul:    folding. The bytes not yet reduced are kept as 128-bit values
//           F = a x^64 + b (a the earlier half); moving F forward over D
//           more bits is F x^D = a (x^(D+64) mod P) + b (x^D mod P), two
//           carry-less multiplications by constants, XORed into the data
//           found D bits later. In the bit-reflected form the constants are
//           x^(D+32) and x^(D-32) mod P, reflected and shifted left by one.
//           Four 128-bit accumulators run side by side; at the end they are
//           folded into one, and its 16 bytes (whose CRC from register 0 is
//           the CRC of everything folded into it) go through the CRC
//           instruction with the remaining tail.
// clmul512: the same with four 512-bit accumulators (four 128-bit lanes
//           each), 256 bytes a round.
// The initial register is XORed into the first four bytes, which is what
// feeding the data from that register means.
#include "storage/file/crc32c.h"

#include <cstring>
#include <immintrin.h>
#include <initializer_list>

namespace {

constexpr uint32_t POLY_REFLECTED = 0x82F63B78u;
constexpr uint64_t POLY_NORMAL = 0x1EDC6F41u;

struct Tables {
    uint32_t slice[8][256];
};

constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ POLY_REFLECTED : c >> 1;
        t.slice[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) t.slice[k][i] = (t.slice[k - 1][i] >> 8) ^ t.slice[0][t.slice[k - 1][i] & 0xff];
    return t;
}

constexpr Tables tabs = make_tables();

// x^n mod P, reflected and shifted left by one: a folding constant.
constexpr uint64_t fold_const(int n) {
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (uint64_t{1} << 32)) r ^= (uint64_t{1} << 32) | POLY_NORMAL;
    }
    uint64_t refl = 0;
    for (int i = 0; i < 32; ++i)
        if (r & (uint64_t{1} << i)) refl |= uint64_t{1} << (31 - i);
    return refl << 1;
}

// Constants for folding 128-bit values forward by D bits: low half for the
// earlier 64 bits.
struct FoldPair {
    uint64_t lo, hi;
};
constexpr FoldPair fold_by(int d) { return {fold_const(d + 32), fold_const(d - 32)}; }
constexpr FoldPair FOLD_128 = fold_by(128);
constexpr FoldPair FOLD_512 = fold_by(512);
constexpr FoldPair FOLD_2048 = fold_by(2048);

inline uint64_t load64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

uint32_t raw_tables(uint32_t c, const uint8_t* p, size_t n) {
    while (n >= 8) {
        uint64_t w = load64(p) ^ c;
        c = tabs.slice[7][w & 0xff] ^ tabs.slice[6][(w >> 8) & 0xff] ^ tabs.slice[5][(w >> 16) & 0xff] ^
            tabs.slice[4][(w >> 24) & 0xff] ^ tabs.slice[3][(w >> 32) & 0xff] ^ tabs.slice[2][(w >> 40) & 0xff] ^
            tabs.slice[1][(w >> 48) & 0xff] ^ tabs.slice[0][w >> 56];
        p += 8;
        n -= 8;
    }
    while (n--) c = tabs.slice[0][(c ^ *p++) & 0xff] ^ (c >> 8);
    return c;
}

__attribute__((target("sse4.2"))) uint32_t raw_insn(uint32_t c, const uint8_t* p, size_t n) {
    uint64_t a = c;
    for (; n >= 8; p += 8, n -= 8) a = _mm_crc32_u64(a, load64(p));
    c = static_cast<uint32_t>(a);
    while (n--) c = _mm_crc32_u8(c, *p++);
    return c;
}

// ---- 128-bit folding ----

#define ZV_CLMUL __attribute__((target("sse4.2,pclmul")))

ZV_CLMUL inline __m128i fold128(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

ZV_CLMUL inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

ZV_CLMUL inline __m128i pair(FoldPair f) {
    return _mm_set_epi64x(static_cast<long long>(f.hi), static_cast<long long>(f.lo));
}

// Folds acc over the remaining 16-byte blocks, then finishes with the CRC
// instruction over acc's bytes and the tail.
ZV_CLMUL uint32_t finish128(__m128i acc, const uint8_t* p, size_t n) {
    const __m128i k128 = pair(FOLD_128);
    for (; n >= 16; p += 16, n -= 16) acc = _mm_xor_si128(fold128(acc, k128), load128(p));
    uint64_t c = _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(acc)));
    c = _mm_crc32_u64(c, static_cast<uint64_t>(_mm_extract_epi64(acc, 1)));
    return raw_insn(static_cast<uint32_t>(c), p, n);
}

ZV_CLMUL uint32_t raw_clmul(uint32_t c, const uint8_t* p, size_t n) {
    if (n < 64) return raw_insn(c, p, n);
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = load128(p + 16), x2 = load128(p + 32), x3 = load128(p + 48);
    p += 64;
    n -= 64;
    const __m128i k512 = pair(FOLD_512);
    for (; n >= 64; p += 64, n -= 64) {
        x0 = _mm_xor_si128(fold128(x0, k512), load128(p));
        x1 = _mm_xor_si128(fold128(x1, k512), load128(p + 16));
        x2 = _mm_xor_si128(fold128(x2, k512), load128(p + 32));
        x3 = _mm_xor_si128(fold128(x3, k512), load128(p + 48));
    }
    const __m128i k128 = pair(FOLD_128);
    __m128i acc = _mm_xor_si128(fold128(x0, k128), x1);
    acc = _mm_xor_si128(fold128(acc, k128), x2);
    acc = _mm_xor_si128(fold128(acc, k128), x3);
    return finish128(acc, p, n);
}

// ---- 512-bit folding ----

#define ZV_CLMUL512 __attribute__((target("sse4.2,pclmul,avx512f,avx512vl,vpclmulqdq")))

ZV_CLMUL512 inline __m512i fold512(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

ZV_CLMUL512 inline __m512i load512(const uint8_t* p) { return _mm512_loadu_si512(p); }

ZV_CLMUL512 inline __m512i pair512(FoldPair f) {
    const auto lo = static_cast<long long>(f.lo), hi = static_cast<long long>(f.hi);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

ZV_CLMUL512 uint32_t raw_clmul512(uint32_t c, const uint8_t* p, size_t n) {
    if (n < 256) return raw_clmul(c, p, n);
    __m512i z0 = _mm512_xor_si512(load512(p), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
    __m512i z1 = load512(p + 64), z2 = load512(p + 128), z3 = load512(p + 192);
    p += 256;
    n -= 256;
    const __m512i k2048 = pair512(FOLD_2048);
    for (; n >= 256; p += 256, n -= 256) {
        z0 = _mm512_xor_si512(fold512(z0, k2048), load512(p));
        z1 = _mm512_xor_si512(fold512(z1, k2048), load512(p + 64));
        z2 = _mm512_xor_si512(fold512(z2, k2048), load512(p + 128));
        z3 = _mm512_xor_si512(fold512(z3, k2048), load512(p + 192));
    }
    const __m512i k512 = pair512(FOLD_512);
    __m512i acc = _mm512_xor_si512(fold512(z0, k512), z1);
    acc = _mm512_xor_si512(fold512(acc, k512), z2);
    acc = _mm512_xor_si512(fold512(acc, k512), z3);
    for (; n >= 64; p += 64, n -= 64) acc = _mm512_xor_si512(fold512(acc, k512), load512(p));
    // The four lanes, earliest first, into one.
    alignas(64) uint8_t lanes[64];
    _mm512_store_si512(lanes, acc);
    const __m128i k128 = pair(FOLD_128);
    __m128i x = load128(lanes);
    for (int i = 1; i < 4; ++i) x = _mm_xor_si128(fold128(x, k128), load128(lanes + 16 * i));
    return finish128(x, p, n);
}

using RawFn = uint32_t (*)(uint32_t, const uint8_t*, size_t);

RawFn raw_of(CrcImpl impl) {
    switch (impl) {
    case CrcImpl::crc_insn:
        return raw_insn;
    case CrcImpl::clmul:
        return raw_clmul;
    case CrcImpl::clmul512:
        return raw_clmul512;
    default:
        return raw_tables;
    }
}

CrcImpl best_impl() {
    for (CrcImpl i : {CrcImpl::clmul512, CrcImpl::clmul, CrcImpl::crc_insn})
        if (crc32c_supported(i)) return i;
    return CrcImpl::tables;
}

const RawFn best_raw = raw_of(best_impl());

}  // namespace

bool crc32c_supported(CrcImpl impl) {
    __builtin_cpu_init();
    switch (impl) {
    case CrcImpl::crc_insn:
        return __builtin_cpu_supports("sse4.2");
    case CrcImpl::clmul:
        return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul");
    case CrcImpl::clmul512:
        return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
               __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("vpclmulqdq");
    default:
        return true;
    }
}

uint32_t crc32c(uint32_t crc, const void* data, size_t n) {
    return ~best_raw(~crc, static_cast<const uint8_t*>(data), n);
}

uint32_t crc32c_with(CrcImpl impl, uint32_t crc, const void* data, size_t n) {
    return ~raw_of(impl)(~crc, static_cast<const uint8_t*>(data), n);
}
