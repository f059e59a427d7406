// The session cipher: a fresh RSA key pair per connection (256-bit modulus,
// public exponent 65537), the RSA deciphering of the login packet, and the
// two keystreams (receive and send) of the Turing stream cipher keyed by the
// 32-byte session key the client sent.
//
// Numbers are 32 bytes, the little-endian byte order of the number (eight
// 32-bit digits, least significant first), which is also their form on the
// wire. A keystream block of 340 bytes serves 3400 bytes (ten times in a row)
// before the next one is made; both ends count the same way.
//
// A SessionCipher belongs to one session and is used by one thread at a time
// (the listener, then the session's task worker); nothing here takes a lock.
// The keystream states are owned by the record: release_session_cipher frees
// them and wipes the private key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/ns.h"

namespace zv::net {

// The Turing cipher's state: scheduled key words, shift register and the
// four key-dependent tables.
struct TuringState {
    uint32_t key[8];
    int key_words;
    uint32_t reg[17];
    uint32_t sbox[4][256];
};

// Sets the state up from a key of 4 to 32 bytes, a multiple of 4; returns
// false for any other length.
bool turing_key(TuringState* st, const uint8_t* key, int length);
// Completes the set-up with an initialisation vector (iv may be null when
// length is 0); length is a multiple of 4 and key + iv at most 48 bytes.
bool turing_iv(TuringState* st, const uint8_t* iv, int length);
// Writes the next TURING_BLOCK keystream bytes.
inline constexpr int TURING_BLOCK = 340;
void turing_gen(TuringState* st, uint8_t out[TURING_BLOCK]);

// One direction's keystream.
struct KeyStream {
    TuringState state;
    int32_t position;  // bytes combined with the current block, 0..3399
    uint8_t block[TURING_BLOCK];
};

// Combines n bytes in place with the keystream, in order.
void keystream_apply(KeyStream* ks, uint8_t* bytes, size_t n);

inline constexpr int RSA_BYTES = 32;

struct SessionCipher {
    uint8_t d[RSA_BYTES];  // private exponent
    uint8_t n[RSA_BYTES];  // modulus
    KeyStream* recv;       // null until the login packet is deciphered
    KeyStream* send;
};

// y = x^e mod m over 32-byte numbers (m nonzero).
void mp_mod_exp(uint8_t y[RSA_BYTES], const uint8_t x[RSA_BYTES], const uint8_t e[RSA_BYTES], const uint8_t m[RSA_BYTES]);

// Makes a key pair: two 128-bit primes p, q with gcd(p-1, e) = gcd(q-1, e) = 1,
// n = p*q of exactly 256 bits, d = e^-1 mod (p-1)(q-1). exp_index picks e
// from {3, 5, 17, 257, 65537}. Randomness comes from the system's source;
// false when it fails or no primes were found.
bool generate_rsa_keys(uint8_t n[RSA_BYTES], uint8_t e[RSA_BYTES], uint8_t d[RSA_BYTES], int exp_index);

// The server's half of the exchange: makes the pair, keeps d and n in the
// record and writes what goes to the client (e, then n: 64 bytes). False
// when no key pair could be made (the connection is then refused).
bool cipher_begin_exchange(SessionCipher* c, uint8_t out[2 * RSA_BYTES]);

// Deciphers n bytes of RSA blocks in place with the record's d and n; a
// trailing partial block of r bytes is zero-extended, deciphered, and its
// first r bytes written back.
void rsa_decrypt(SessionCipher* c, uint8_t* bytes, size_t n);

// Makes both keystreams from the session key (the first 32 deciphered
// bytes); length is 32. Returns false when the key length is not usable.
bool init_turing_key(SessionCipher* c, const uint8_t* key, int length);

// Combines n bytes in place with the send (encrypt_buff) or receive
// (decrypt_buff) keystream. The keystreams exist (init_turing_key).
void encrypt_buff(SessionCipher* c, uint8_t* bytes, size_t n);
void decrypt_buff(SessionCipher* c, uint8_t* bytes, size_t n);

// The login text of a deciphered packet: of the bytes after the 32-byte key
// block, keeps the first 30 of every 32-byte block (of a trailing partial
// block its first bytes, up to 30), moves them to the start of bytes and
// ends them with a zero byte. n is the packet length (at least 32); returns
// the number of text bytes kept (the zero byte not counted).
size_t pack_login_text(uint8_t* bytes, size_t n);

// Frees the keystreams and wipes the keys; the record may be reused.
void release_session_cipher(SessionCipher* c);

}  // namespace zv::net
