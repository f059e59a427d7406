// The session cipher as the client runs it: the Turing keystream generator
// (the session uses no initialisation vector; 340-byte blocks), one keystream per
// direction, and the RSA enciphering of the login packet's blocks. Numbers
// are 32 bytes, little-endian, as on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::client {

inline constexpr int ZC_TURING_BLOCK = 340;

struct ZcTuring {
    uint32_t key[8];
    int nkey;
    uint32_t reg[17];
};

// key_len: 4 to 32, iv_len: 0 or more, both multiples of 4, together at
// most 48 (iv may be null when iv_len is 0).
bool zc_turing_init(ZcTuring* t, const uint8_t* key, int key_len, const uint8_t* iv, int iv_len);
void zc_turing_block(ZcTuring* t, uint8_t out[ZC_TURING_BLOCK]);

// One direction: each block serves 3400 bytes (ten passes) before the next.
struct ZcStream {
    ZcTuring gen;
    uint8_t block[ZC_TURING_BLOCK];
    int used;
};
bool zc_stream_init(ZcStream* s, const uint8_t key[32]);
void zc_stream_xor(ZcStream* s, uint8_t* bytes, size_t n);

// out = m^e mod n.
void zc_rsa_encrypt(uint8_t out[32], const uint8_t m[32], const uint8_t e[32], const uint8_t n[32]);
// a < b as numbers.
bool zc_below(const uint8_t a[32], const uint8_t b[32]);
// Bytes from the system's random source.
bool zc_random(uint8_t* out, size_t n);

}  // namespace zv::client
