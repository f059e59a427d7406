// CRC-32C. The portable path is slicing-by-8 over eight 256-entry tables.
// The fast path runs the CRC instruction on three streams at once (one
// stream is bound by the instruction's latency, three by its throughput)
// and joins them with shift tables: the register after stream A followed by
// L more bytes B is S_L(a) ^ b, where b is B's register from zero and S_L
// the linear map "feed L zero bytes", applied a byte of the register at a
// time through four tables. L is chosen so that one pass of three streams
// covers an 8 KB block but for a few bytes.
#include "storage/file/crc32c.h"

#include <cstring>
#include <nmmintrin.h>

namespace {

constexpr uint32_t POLY = 0x82F63B78u;
constexpr size_t LONG = 2720;   // bytes per stream in long passes
constexpr size_t SHORT = 256;   // bytes per stream in short passes

struct CrcTables {
    uint32_t slice[8][256];
    uint32_t long_shift[4][256];
    uint32_t short_shift[4][256];
};

uint32_t raw_portable(const CrcTables& t, uint32_t c, const uint8_t* p, size_t n) {
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        w ^= c;
        c = t.slice[7][w & 0xff] ^ t.slice[6][(w >> 8) & 0xff] ^ t.slice[5][(w >> 16) & 0xff] ^
            t.slice[4][(w >> 24) & 0xff] ^ t.slice[3][(w >> 32) & 0xff] ^ t.slice[2][(w >> 40) & 0xff] ^
            t.slice[1][(w >> 48) & 0xff] ^ t.slice[0][w >> 56];
        p += 8;
        n -= 8;
    }
    while (n--) c = t.slice[0][(c ^ *p++) & 0xff] ^ (c >> 8);
    return c;
}

// The tables of the map "feed len zero bytes": column k, entry b is the map
// of b << 8k; the map is linear, so it is built from its 32 basis images.
void make_shift(const CrcTables& t, size_t len, uint32_t out[4][256]) {
    static const uint8_t zeros[LONG] = {};
    uint32_t basis[32];
    for (int i = 0; i < 32; ++i) basis[i] = raw_portable(t, 1u << i, zeros, len);
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 256; ++b) {
            uint32_t v = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (b & (1 << bit)) v ^= basis[8 * k + bit];
            out[k][b] = v;
        }
}

CrcTables make_tables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ POLY : c >> 1;
        t.slice[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) t.slice[k][i] = (t.slice[k - 1][i] >> 8) ^ t.slice[0][t.slice[k - 1][i] & 0xff];
    make_shift(t, LONG, t.long_shift);
    make_shift(t, SHORT, t.short_shift);
    return t;
}

const CrcTables& tables() {
    static const CrcTables t = make_tables();
    return t;
}

inline uint32_t shift(const uint32_t tab[4][256], uint32_t c) {
    return tab[0][c & 0xff] ^ tab[1][(c >> 8) & 0xff] ^ tab[2][(c >> 16) & 0xff] ^ tab[3][c >> 24];
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Three-stream passes of len bytes per stream while they fit.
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

__attribute__((target("sse4.2"))) uint32_t raw_fast(const CrcTables& t, uint32_t c, const uint8_t* p, size_t n) {
    c = passes(c, p, n, LONG, t.long_shift);
    c = passes(c, p, n, SHORT, t.short_shift);
    uint64_t a = c;
    for (; n >= 8; p += 8, n -= 8) a = _mm_crc32_u64(a, load64(p));
    c = static_cast<uint32_t>(a);
    while (n--) c = _mm_crc32_u8(c, *p++);
    return c;
}

const bool has_crc_instruction = __builtin_cpu_supports("sse4.2");

}  // namespace

uint32_t crc32c(uint32_t crc, const void* data, size_t n) {
    const CrcTables& t = tables();
    const auto* p = static_cast<const uint8_t*>(data);
    return ~(has_crc_instruction ? raw_fast(t, ~crc, p, n) : raw_portable(t, ~crc, p, n));
}

uint32_t crc32c_portable(uint32_t crc, const void* data, size_t n) {
    return ~raw_portable(tables(), ~crc, static_cast<const uint8_t*>(data), n);
}
