// CRC-32C in three ways.
//
// tables:   slicing-by-8 over eight 256-entry tables.
// crc_insn: the processor's CRC instruction on three streams at once (one
//           stream is bound by the instruction's latency, three by its
//           throughput), joined with shift tables: the register after
//           stream A followed by L more bytes B is S_L(a) ^ b, where b is
//           B's register from zero and S_L the linear map "feed L zero
//           bytes", applied a byte of the register at a time through four
//           tables. L is chosen so that one pass covers an 8 KB block but
//           for a few bytes.
// clmul512: folding with carry-less multiplication on four 512-bit
//           accumulators (four 128-bit lanes each), 256 bytes a round. The
//           bytes not yet reduced are 128-bit values F = a x^64 + b (a the
//           earlier half); moving F forward over D more bits is
//           F x^D = a (x^(D+64) mod P) + b (x^D mod P), two multiplications
//           by constants XORed into the data found D bits later (in the
//           bit-reflected form the constants are x^(D+32) and x^(D-32) mod P,
//           reflected and shifted left by one). At the end the lanes fold
//           into one 128-bit value, whose 16 bytes, CRCed from register 0,
//           give the CRC of everything folded into it; the tail follows
//           through the CRC instruction. The initial register is XORed into
//           the first four bytes, which is what starting from it means.
#include "storage/file/crc32c.h"

#include <cstring>
#include <immintrin.h>
#include <initializer_list>

namespace zv::storage {

namespace {

constexpr uint32_t POLY_REFLECTED = 0x82F63B78u;
constexpr uint64_t POLY_NORMAL = 0x1EDC6F41u;
constexpr size_t LONG = 2720;  // bytes per stream in long three-stream passes
constexpr size_t SHORT = 256;  // and in short ones

inline uint64_t load64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// ---- tables ----

struct Tables {
    uint32_t slice[8][256];
    uint32_t long_shift[4][256];
    uint32_t short_shift[4][256];
};

uint32_t raw_tables_with(const Tables& t, uint32_t c, const uint8_t* p, size_t n) {
    while (n >= 8) {
        uint64_t w = load64(p) ^ c;
        c = t.slice[7][w & 0xff] ^ t.slice[6][(w >> 8) & 0xff] ^ t.slice[5][(w >> 16) & 0xff] ^
            t.slice[4][(w >> 24) & 0xff] ^ t.slice[3][(w >> 32) & 0xff] ^ t.slice[2][(w >> 40) & 0xff] ^
            t.slice[1][(w >> 48) & 0xff] ^ t.slice[0][w >> 56];
        p += 8;
        n -= 8;
    }
    while (n--) c = t.slice[0][(c ^ *p++) & 0xff] ^ (c >> 8);
    return c;
}

// The tables of "feed len zero bytes": column k, entry b is the map of
// b << 8k; the map is linear, so it is built from its 32 basis images.
void make_shift(const Tables& t, size_t len, uint32_t out[4][256]) {
    static const uint8_t zeros[LONG] = {};
    uint32_t basis[32];
    for (int i = 0; i < 32; ++i) basis[i] = raw_tables_with(t, 1u << i, zeros, len);
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 256; ++b) {
            uint32_t v = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (b & (1 << bit)) v ^= basis[8 * k + bit];
            out[k][b] = v;
        }
}

Tables make_tables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ POLY_REFLECTED : c >> 1;
        t.slice[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) t.slice[k][i] = (t.slice[k - 1][i] >> 8) ^ t.slice[0][t.slice[k - 1][i] & 0xff];
    make_shift(t, LONG, t.long_shift);
    make_shift(t, SHORT, t.short_shift);
    return t;
}

const Tables tabs = make_tables();

uint32_t raw_tables(uint32_t c, const uint8_t* p, size_t n) { return raw_tables_with(tabs, c, p, n); }

// ---- the CRC instruction ----

inline uint32_t shift(const uint32_t tab[4][256], uint32_t c) {
    return tab[0][c & 0xff] ^ tab[1][(c >> 8) & 0xff] ^ tab[2][(c >> 16) & 0xff] ^ tab[3][c >> 24];
}

// Three-stream passes of len bytes a stream while they fit.
__attribute__((target("sse4.2"))) inline uint32_t passes(uint32_t c, const uint8_t*& p, size_t& n, size_t len,
                                                         const uint32_t tab[4][256]) {
    while (n >= 3 * len) {
        uint64_t a = c, b = 0, d = 0;
        for (const uint8_t* end = p + len; p < end; p += 8) {
            a = _mm_crc32_u64(a, load64(p));
            b = _mm_crc32_u64(b, load64(p + len));
            d = _mm_crc32_u64(d, load64(p + 2 * len));
        }
        c = shift(tab, shift(tab, static_cast<uint32_t>(a)) ^ static_cast<uint32_t>(b)) ^ static_cast<uint32_t>(d);
        p += 2 * len;
        n -= 3 * len;
    }
    return c;
}

// One stream, eight bytes a step, the last seven in at most three steps.
__attribute__((target("sse4.2"))) inline uint32_t one_stream(uint32_t c, const uint8_t* p, size_t n) {
    uint64_t a = c;
    for (; n >= 8; p += 8, n -= 8) a = _mm_crc32_u64(a, load64(p));
    c = static_cast<uint32_t>(a);
    if (n & 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        c = _mm_crc32_u32(c, w);
        p += 4;
    }
    if (n & 2) {
        uint16_t h;
        std::memcpy(&h, p, 2);
        c = _mm_crc32_u16(c, h);
        p += 2;
    }
    if (n & 1) c = _mm_crc32_u8(c, *p);
    return c;
}

__attribute__((target("sse4.2"))) uint32_t raw_insn(uint32_t c, const uint8_t* p, size_t n) {
    c = passes(c, p, n, LONG, tabs.long_shift);
    c = passes(c, p, n, SHORT, tabs.short_shift);
    return one_stream(c, p, n);
}

// Below one short three-stream pass: the single stream straight away (log
// records are mostly a few dozen bytes).
__attribute__((target("sse4.2"))) uint32_t raw_short(uint32_t c, const uint8_t* p, size_t n) {
    return one_stream(c, p, n);
}

// The single stream copying each word it reads to d: one pass over the
// bytes for a copy that is summed. Four words a step (the sums stay one
// chain) and the rest by its size bits: a log record of a few dozen bytes
// takes a few steps. Takes and gives the CRC as crc32c_copy does, so that
// crc32c_copy only jumps here.
__attribute__((target("sse4.2"))) uint32_t copy_short(uint32_t crc, uint8_t* d, const uint8_t* p, size_t n) {
    uint64_t a = ~crc;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const uint64_t w0 = load64(p + i), w1 = load64(p + i + 8), w2 = load64(p + i + 16), w3 = load64(p + i + 24);
        a = _mm_crc32_u64(_mm_crc32_u64(_mm_crc32_u64(_mm_crc32_u64(a, w0), w1), w2), w3);
        std::memcpy(d + i, &w0, 8);
        std::memcpy(d + i + 8, &w1, 8);
        std::memcpy(d + i + 16, &w2, 8);
        std::memcpy(d + i + 24, &w3, 8);
    }
    if (n & 16) {
        const uint64_t w0 = load64(p + i), w1 = load64(p + i + 8);
        a = _mm_crc32_u64(_mm_crc32_u64(a, w0), w1);
        std::memcpy(d + i, &w0, 8);
        std::memcpy(d + i + 8, &w1, 8);
        i += 16;
    }
    if (n & 8) {
        const uint64_t w = load64(p + i);
        a = _mm_crc32_u64(a, w);
        std::memcpy(d + i, &w, 8);
        i += 8;
    }
    uint32_t c = static_cast<uint32_t>(a);
    if (n & 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        c = _mm_crc32_u32(c, w);
        std::memcpy(d + i, &w, 4);
        i += 4;
    }
    if (n & 2) {
        uint16_t h;
        std::memcpy(&h, p + i, 2);
        c = _mm_crc32_u16(c, h);
        std::memcpy(d + i, &h, 2);
        i += 2;
    }
    if (n & 1) {
        c = _mm_crc32_u8(c, p[i]);
        d[i] = p[i];
    }
    return ~c;
}

// ---- folding ----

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

// The constants that fold 128-bit values forward by D bits: low half for the
// earlier 64 bits.
struct FoldPair {
    uint64_t lo, hi;
};
constexpr FoldPair fold_by(int d) { return {fold_const(d + 32), fold_const(d - 32)}; }
constexpr FoldPair FOLD_128 = fold_by(128);
constexpr FoldPair FOLD_512 = fold_by(512);
constexpr FoldPair FOLD_2048 = fold_by(2048);

#define ZV_CLMUL512 __attribute__((target("sse4.2,pclmul,avx512f,avx512vl,vpclmulqdq")))

ZV_CLMUL512 inline __m128i fold128(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

ZV_CLMUL512 inline __m512i fold512(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

ZV_CLMUL512 inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ZV_CLMUL512 inline __m512i load512(const uint8_t* p) { return _mm512_loadu_si512(p); }

ZV_CLMUL512 inline __m512i pair512(FoldPair f) {
    const auto lo = static_cast<long long>(f.lo), hi = static_cast<long long>(f.hi);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// The folding of n >= 256 bytes at p, whose first 64 bytes are read from
// head instead (p itself, or a patched copy of them).
ZV_CLMUL512 uint32_t fold_clmul512(uint32_t c, const uint8_t* head, const uint8_t* p, size_t n) {
    __m512i z0 = _mm512_xor_si512(load512(head), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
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
    // The four lanes, earliest first, into one; then the 16-byte blocks left.
    alignas(64) uint8_t lanes[64];
    _mm512_store_si512(lanes, acc);
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(FOLD_128.hi), static_cast<long long>(FOLD_128.lo));
    __m128i x = load128(lanes);
    for (int i = 1; i < 4; ++i) x = _mm_xor_si128(fold128(x, k128), load128(lanes + 16 * i));
    for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(fold128(x, k128), load128(p));
    uint64_t r = _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(x)));
    r = _mm_crc32_u64(r, static_cast<uint64_t>(_mm_extract_epi64(x, 1)));
    return raw_insn(static_cast<uint32_t>(r), p, n);
}

ZV_CLMUL512 uint32_t raw_clmul512(uint32_t c, const uint8_t* p, size_t n) {
    return n < 256 ? raw_insn(c, p, n) : fold_clmul512(c, p, p, n);
}

using RawFn = uint32_t (*)(uint32_t, const uint8_t*, size_t);

RawFn raw_of(CrcImpl impl) {
    switch (impl) {
    case CrcImpl::crc_insn:
        return raw_insn;
    case CrcImpl::clmul512:
        return raw_clmul512;
    default:
        return raw_tables;
    }
}

CrcImpl best_impl() {
    for (CrcImpl i : {CrcImpl::clmul512, CrcImpl::crc_insn})
        if (crc32c_supported(i)) return i;
    return CrcImpl::tables;
}

const RawFn best_raw = raw_of(best_impl());
const bool short_insn = best_impl() != CrcImpl::tables;

}  // namespace

bool crc32c_supported(CrcImpl impl) {
    __builtin_cpu_init();
    switch (impl) {
    case CrcImpl::crc_insn:
        return __builtin_cpu_supports("sse4.2");
    case CrcImpl::clmul512:
        return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
               __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("vpclmulqdq");
    default:
        return true;
    }
}

uint32_t crc32c(uint32_t crc, const void* data, size_t n) {
    if (n < 3 * SHORT && short_insn) return ~raw_short(~crc, static_cast<const uint8_t*>(data), n);
    return ~best_raw(~crc, static_cast<const uint8_t*>(data), n);
}

namespace {

// crc32c_copy of what the single pass does not take: apart, so that the
// single pass's caller saves no registers for it.
__attribute__((noinline)) uint32_t copy_then_sum(uint32_t crc, void* dst, const void* src, size_t n) {
    std::memcpy(dst, src, n);
    return crc32c(crc, dst, n);
}

}  // namespace

uint32_t crc32c_copy(uint32_t crc, void* dst, const void* src, size_t n) {
    if (n < 3 * SHORT && short_insn)
        return copy_short(crc, static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), n);
    return copy_then_sum(crc, dst, src, n);
}

uint32_t crc32c_blank(uint32_t crc, const void* data, size_t n, size_t off) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // One pass where the field lies in the first 64 bytes that the folding
    // reads: from a copy of them with the field cleared.
    if (best_raw == raw_clmul512 && n >= 256 && off + 4 <= 64) {
        alignas(64) uint8_t head[64];
        std::memcpy(head, p, 64);
        std::memset(head + off, 0, 4);
        return ~fold_clmul512(~crc, head, p, n);
    }
    static const uint8_t zeros[4] = {};
    const uint32_t c = crc32c(crc32c(crc, p, off), zeros, 4);
    return crc32c(c, p + off + 4, n - off - 4);
}

uint32_t crc32c_with(CrcImpl impl, uint32_t crc, const void* data, size_t n) {
    return ~raw_of(impl)(~crc, static_cast<const uint8_t*>(data), n);
}

}  // namespace zv::storage
