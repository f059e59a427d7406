// The Turing stream cipher, from its published description and its
// published constant tables: a 17-word shift register over GF(2^32) stepped
// by a multiplication table, a non-linear filter of five taps mixed by
// pseudo-Hadamard transforms around key-dependent 8x32 substitutions, and
// a key and IV loading that run every word through a fixed substitution.
//
// Organisation: the constant tables, the two fixed helpers (fixed_s and the
// n-word transform), key loading (which builds the four key-dependent
// tables), IV loading, then block generation: 17 rounds of 20 bytes, each
// stepping the register five times. The
// register is a ring of 17 words addressed from a moving base, so a step
// writes one word instead of shifting all.
#include "net/net_cipher.h"

namespace zv::net {

namespace {

const uint8_t SBOX[256] = {
    0x61, 0x51, 0xeb, 0x19, 0xb9, 0x5d, 0x60, 0x38, 0x7c, 0xb2, 0x06, 0x12, 0xc4, 0x5b, 0x16, 0x3b,
    0x2b, 0x18, 0x83, 0xb0, 0x7f, 0x75, 0xfa, 0xa0, 0xe9, 0xdd, 0x6d, 0x7a, 0x6b, 0x68, 0x2d, 0x49,
    0xb5, 0x1c, 0x90, 0xf7, 0xed, 0x9f, 0xe8, 0xce, 0xae, 0x77, 0xc2, 0x13, 0xfd, 0xcd, 0x3e, 0xcf,
    0x37, 0x6a, 0xd4, 0xdb, 0x8e, 0x65, 0x1f, 0x1a, 0x87, 0xcb, 0x40, 0x15, 0x88, 0x0d, 0x35, 0xb3,
    0x11, 0x0f, 0xd0, 0x30, 0x48, 0xf9, 0xa8, 0xac, 0x85, 0x27, 0x0e, 0x8a, 0xe0, 0x50, 0x64, 0xa7,
    0xcc, 0xe4, 0xf1, 0x98, 0xff, 0xa1, 0x04, 0xda, 0xd5, 0xbc, 0x1b, 0xbb, 0xd1, 0xfe, 0x31, 0xca,
    0xba, 0xd9, 0x2e, 0xf3, 0x1d, 0x47, 0x4a, 0x3d, 0x71, 0x4c, 0xab, 0x7d, 0x8d, 0xc7, 0x59, 0xb8,
    0xc1, 0x96, 0x1e, 0xfc, 0x44, 0xc8, 0x7b, 0xdc, 0x5c, 0x78, 0x2a, 0x9d, 0xa5, 0xf0, 0x73, 0x22,
    0x89, 0x05, 0xf4, 0x07, 0x21, 0x52, 0xa6, 0x28, 0x9a, 0x92, 0x69, 0x8f, 0xc5, 0xc3, 0xf5, 0xe1,
    0xde, 0xec, 0x09, 0xf2, 0xd3, 0xaf, 0x34, 0x23, 0xaa, 0xdf, 0x7e, 0x82, 0x29, 0xc0, 0x24, 0x14,
    0x03, 0x32, 0x4e, 0x39, 0x6f, 0xc6, 0xb1, 0x9b, 0xea, 0x72, 0x79, 0x41, 0xd8, 0x26, 0x6c, 0x5e,
    0x2c, 0xb4, 0xa2, 0x53, 0x57, 0xe2, 0x9c, 0x86, 0x54, 0x95, 0xb6, 0x80, 0x8c, 0x36, 0x67, 0xbd,
    0x08, 0x93, 0x2f, 0x99, 0x5a, 0xf8, 0x3a, 0xd7, 0x56, 0x84, 0xd2, 0x01, 0xf6, 0x66, 0x4d, 0x55,
    0x8b, 0x0c, 0x0b, 0x46, 0xb7, 0x3c, 0x45, 0x91, 0xa4, 0xe3, 0x70, 0xd6, 0xfb, 0xe6, 0x10, 0xa9,
    0xc9, 0x00, 0x9e, 0xe7, 0x4f, 0x76, 0x25, 0x3f, 0x5f, 0xa3, 0x33, 0x20, 0x02, 0xef, 0x62, 0x74,
    0xee, 0x17, 0x81, 0x42, 0x58, 0x0a, 0x4b, 0x63, 0xe5, 0xbe, 0x6e, 0xad, 0xbf, 0x43, 0x94, 0x97,
};

const uint32_t QBOX[256] = {
    0x1faa1887, 0x4e5e435c, 0x9165c042, 0x250e6ef4, 0x5957ee20, 0xd484fed3, 0xa666c502, 0x7e54e8ae,
    0xd12ee9d9, 0xfc1f38d4, 0x49829b5d, 0x1b5cdf3c, 0x74864249, 0xda2e3963, 0x28f4429f, 0xc8432c35,
    0x4af40325, 0x9fc0dd70, 0xd8973ded, 0x1a02dc5e, 0xcd175b42, 0xf10012bf, 0x6694d78c, 0xacaab26b,
    0x4ec11b9a, 0x3f168146, 0xc0ea8ec5, 0xb38ac28f, 0x1fed5c0f, 0xaab4101c, 0xea2db082, 0x470929e1,
    0xe71843de, 0x508299fc, 0xe72fbc4b, 0x2e3915dd, 0x9fa803fa, 0x9546b2de, 0x3c233342, 0x0fcee7c3,
    0x24d607ef, 0x8f97ebab, 0xf37f859b, 0xcd1f2e2f, 0xc25b71da, 0x75e2269a, 0x1e39c3d1, 0xeda56b36,
    0xf8c9def2, 0x46c9fc5f, 0x1827b3a3, 0x70a56ddf, 0x0d25b510, 0x000f85a7, 0xb2e82e71, 0x68cb8816,
    0x8f951e2a, 0x72f5f6af, 0xe4cbc2b3, 0xd34ff55d, 0x2e6b6214, 0x220b83e3, 0xd39ea6f5, 0x6fe041af,
    0x6b2f1f17, 0xad3b99ee, 0x16a65ec0, 0x757016c6, 0xba7709a4, 0xb0326e01, 0xf4b280d9, 0x4bfb1418,
    0xd6aff227, 0xfd548203, 0xf56b9d96, 0x6717a8c0, 0x00d5bf6e, 0x10ee7888, 0xedfcfe64, 0x1ba193cd,
    0x4b0d0184, 0x89ae4930, 0x1c014f36, 0x82a87088, 0x5ead6c2a, 0xef22c678, 0x31204de7, 0xc9c2e759,
    0xd200248e, 0x303b446b, 0xb00d9fc2, 0x9914a895, 0x906cc3a1, 0x54fef170, 0x34c19155, 0xe27b8a66,
    0x131b5e69, 0xc3a8623e, 0x27bdfa35, 0x97f068cc, 0xca3a6acd, 0x4b55e936, 0x86602db9, 0x51df13c1,
    0x390bb16d, 0x5a80b83c, 0x22b23763, 0x39d8a911, 0x2cb6bc13, 0xbf5579d7, 0x6c5c2fa8, 0xa8f4196e,
    0xbcdb5476, 0x6864a866, 0x416e16ad, 0x897fc515, 0x956feb3c, 0xf6c8a306, 0x216799d9, 0x171a9133,
    0x6c2466dd, 0x75eb5dcd, 0xdf118f50, 0xe4afb226, 0x26b9cef3, 0xadb36189, 0x8a7a19b1, 0xe2c73084,
    0xf77ded5c, 0x8b8bc58f, 0x06dde421, 0xb41e47fb, 0xb1cc715e, 0x68c0ff99, 0x5d122f0f, 0xa4d25184,
    0x097a5e6c, 0x0cbf18bc, 0xc2d7c6e0, 0x8bb7e420, 0xa11f523f, 0x35d9b8a2, 0x03da1a6b, 0x06888c02,
    0x7dd1e354, 0x6bba7d79, 0x32cc7753, 0xe52d9655, 0xa9829da1, 0x301590a7, 0x9bc1c149, 0x13537f1c,
    0xd3779b69, 0x2d71f2b7, 0x183c58fa, 0xacdc4418, 0x8d8c8c76, 0x2620d9f0, 0x71a80d4d, 0x7a74c473,
    0x449410e9, 0xa20e4211, 0xf9c8082b, 0x0a6b334a, 0xb5f68ed2, 0x8243cc1b, 0x453c0ff3, 0x9be564a0,
    0x4ff55a4f, 0x8740f8e7, 0xcca7f15f, 0xe300fe21, 0x786d37d6, 0xdfd506f1, 0x8ee00973, 0x17bbde36,
    0x7a670fa8, 0x5c31ab9e, 0xd4dab618, 0xcc1f52f5, 0xe358eb4f, 0x19b9e343, 0x3a8d77dd, 0xcdb93da6,
    0x140fd52d, 0x395412f8, 0x2ba63360, 0x37e53ad0, 0x80700f1c, 0x7624ed0b, 0x703dc1ec, 0xb7366795,
    0xd6549d15, 0x66ce46d7, 0xd17abe76, 0xa448e0a0, 0x28f07c02, 0xc31249b7, 0x6e9ed6ba, 0xeaa47f78,
    0xbbcfffbd, 0xc507ca84, 0xe965f4da, 0x8e9f35da, 0x6ad2aa44, 0x577452ac, 0xb5d674a7, 0x5461a46a,
    0x6763152a, 0x9c12b7aa, 0x12615927, 0x7b4fb118, 0xc351758d, 0x7e81687b, 0x5f52f0b3, 0x2d4254ed,
    0xd4c77271, 0x0431acab, 0xbef94aec, 0xfee994cd, 0x9c4d9e81, 0xed623730, 0xcf8a21e8, 0x51917f0b,
    0xa7a9b5d6, 0xb297adf8, 0xeed30431, 0x68cac921, 0xf1b35d46, 0x7a430a36, 0x51194022, 0x9abca65e,
    0x85ec70ba, 0x39aea8cc, 0x737bae8b, 0x582924d5, 0x03098a5a, 0x92396b81, 0x18de2522, 0x745c1cb8,
    0xa1b8fe1d, 0x5db3c697, 0x29164f83, 0x97c16376, 0x8419224c, 0x21203b35, 0x833ac0fe, 0xd966a19a,
    0xaaf0b24f, 0x40fda998, 0xe7d52d71, 0x390896a8, 0xcee6053f, 0xd0b0d300, 0xff99cbcc, 0x065e3d40,
};

// The register's feedback multiplies the word leaving at tap 0 by a fixed
// element; its table is the four bytes 0xD0, 0x2B, 0x43, 0x67 each times i
// in GF(2^8) modulo x^8 + x^6 + x^3 + x^2 + 1.
struct MulTable {
    uint32_t t[256];
    static uint8_t gf_mul(uint8_t a, uint8_t b) {
        uint8_t r = 0;
        while (b) {
            if (b & 1) r ^= a;
            a = static_cast<uint8_t>((a & 0x80) ? ((a << 1) ^ 0x4D) : (a << 1));
            b >>= 1;
        }
        return r;
    }
    MulTable() {
        for (int i = 0; i < 256; ++i) {
            uint8_t b = static_cast<uint8_t>(i);
            t[i] = static_cast<uint32_t>(gf_mul(b, 0xD0)) << 24 | static_cast<uint32_t>(gf_mul(b, 0x2B)) << 16 |
                   static_cast<uint32_t>(gf_mul(b, 0x43)) << 8 | gf_mul(b, 0x67);
        }
    }
};
const MulTable MULTAB;

inline uint32_t rotl(uint32_t w, int r) {
    r &= 31;
    return r ? (w << r) | (w >> (32 - r)) : w;
}
inline uint32_t byte_of(uint32_t w, int i) { return (w >> (24 - 8 * i)) & 0xFF; }  // i = 0: most significant
inline uint32_t load_be(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void store_be(uint32_t w, uint8_t* p) {
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

// A reversible substitution of a word (so loading loses no key or IV bits):
// each byte from the most significant goes through the S-box, and the
// others are mixed with the Q-box entry it selects.
uint32_t fixed_s(uint32_t w) {
    static const uint32_t keep[4] = {0x00FFFFFFu, 0xFF00FFFFu, 0xFFFF00FFu, 0xFFFFFF00u};
    for (int i = 0; i < 4; ++i) {
        uint32_t b = SBOX[byte_of(w, i)];
        w = ((w ^ rotl(QBOX[b], 8 * i)) & keep[i]) | (b << (24 - 8 * i));
    }
    return w;
}

// The n-word pseudo-Hadamard transform: the last word takes the sum of all,
// then every other word adds the new last word.
void pht(uint32_t* a, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n - 1; ++i) sum += a[i];
    a[n - 1] += sum;
    for (int i = 0; i < n - 1; ++i) a[i] += a[n - 1];
}

// The key-dependent substitution of a word rotated left by 8 * r bits.
inline uint32_t keyed_s(const TuringState* st, uint32_t w, int r) {
    w = rotl(w, 8 * r);
    return st->sbox[0][byte_of(w, 0)] ^ st->sbox[1][byte_of(w, 1)] ^ st->sbox[2][byte_of(w, 2)] ^ st->sbox[3][byte_of(w, 3)];
}

}  // namespace

bool turing_key(TuringState* st, const uint8_t* key, int length) {
    if (length < 4 || length > 32 || length % 4) return false;
    st->key_words = length / 4;
    for (int i = 0; i < st->key_words; ++i) st->key[i] = fixed_s(load_be(key + 4 * i));
    pht(st->key, st->key_words);
    // Table t takes byte t of every key word; its result byte sits at byte t,
    // the Q-box mixture in the other three.
    for (int t = 0; t < 4; ++t) {
        uint32_t keep = ~(0xFF000000u >> (8 * t));
        for (uint32_t j = 0; j < 256; ++j) {
            uint32_t w = 0, k = j;
            for (int i = 0; i < st->key_words; ++i) {
                k = SBOX[byte_of(st->key[i], t) ^ k];
                w ^= rotl(QBOX[k], i + 8 * t);
            }
            st->sbox[t][j] = (w & keep) | (k << (24 - 8 * t));
        }
    }
    return true;
}

bool turing_iv(TuringState* st, const uint8_t* iv, int length) {
    if (length < 0 || length % 4 || length + 4 * st->key_words > 48) return false;
    int i = 0;
    for (int j = 0; j < length; j += 4) st->reg[i++] = fixed_s(load_be(iv + j));
    for (int j = 0; j < st->key_words; ++j) st->reg[i++] = st->key[j];
    st->reg[i++] = 0x01020300u | static_cast<uint32_t>(st->key_words) << 4 | static_cast<uint32_t>(length / 4);
    for (int j = 0; i < 17; ++i, ++j) st->reg[i] = keyed_s(st, st->reg[j] + st->reg[i - 1], 0);
    pht(st->reg, 17);
    return true;
}

void turing_gen(TuringState* st, uint8_t out[TURING_BLOCK]) {
    uint32_t* r = st->reg;
    int base = 0;  // the ring slot of tap 0
    auto at = [&](int tap) -> uint32_t& { return r[(base + tap) % 17]; };
    auto step = [&] {
        uint32_t w0 = at(0);
        // Tap 0's slot becomes tap 16 once the base moves on.
        at(0) = at(15) ^ at(4) ^ (w0 << 8) ^ MULTAB.t[w0 >> 24];
        base = (base + 1) % 17;
    };
    for (int round = 0; round < 17; ++round) {
        step();
        uint32_t v[5] = {at(16), at(13), at(6), at(1), at(0)};
        pht(v, 5);
        static const int rot[5] = {0, 1, 2, 3, 0};
        for (int k = 0; k < 5; ++k) v[k] = keyed_s(st, v[k], rot[k]);
        pht(v, 5);
        step();
        step();
        step();
        static const int out_tap[5] = {14, 12, 8, 1, 0};
        for (int k = 0; k < 5; ++k) store_be(v[k] + at(out_tap[k]), out + 20 * round + 4 * k);
        step();
    }
    // After 85 steps the base is back at slot 0: the ring is in register order.
}

}  // namespace zv::net
