// The key exchange and the keystreams of a session. The arithmetic is GMP's
// under a thin layer of 32-byte little-endian numbers (the form the wire
// uses); keys come from the system's random source. The keystreams wrap the
// Turing generator of net_cipher_turing.cpp.
#include "net/net_cipher.h"

#include <gmp.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace zv::net {

namespace {

// A GMP integer that frees itself.
struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

void from_bytes(mpz_t out, const uint8_t in[RSA_BYTES]) { mpz_import(out, RSA_BYTES, -1, 1, -1, 0, in); }

// Writes x (below 2^256) as 32 little-endian bytes.
void to_bytes(uint8_t out[RSA_BYTES], const mpz_t x) {
    std::memset(out, 0, RSA_BYTES);
    size_t count = 0;
    if (mpz_sizeinbase(x, 2) <= 8 * RSA_BYTES) mpz_export(out, &count, -1, 1, -1, 0, x);
}

bool random_bytes(uint8_t* out, size_t n) {
    while (n) {
        ssize_t got = getrandom(out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// A random 128-bit prime with its two top bits set (so that a product of
// two has exactly 256 bits) and gcd(p - 1, e) = 1.
bool random_prime(mpz_t p, unsigned long e) {
    Mpz g;
    for (int tries = 0; tries < 64; ++tries) {
        uint8_t raw[16];
        if (!random_bytes(raw, sizeof raw)) return false;
        raw[15] |= 0xC0;
        mpz_import(p, sizeof raw, -1, 1, -1, 0, raw);
        mpz_nextprime(p, p);
        if (mpz_sizeinbase(p, 2) != 128) continue;
        mpz_sub_ui(g.v, p, 1);
        if (mpz_gcd_ui(nullptr, g.v, e) == 1) return true;
    }
    return false;
}

}  // namespace

void keystream_apply(KeyStream* ks, uint8_t* bytes, size_t n) {
    // A run at a time up to the block's end, so that the combining loop
    // has no test per byte: every byte sent or received passes here.
    while (n > 0) {
        const size_t at = static_cast<size_t>(ks->position % TURING_BLOCK);
        const size_t run = std::min(n, static_cast<size_t>(TURING_BLOCK) - at);
        const uint8_t* key = ks->block + at;
        for (size_t i = 0; i < run; ++i) bytes[i] ^= key[i];
        bytes += run;
        n -= run;
        // One block serves ten times over before the next is made.
        ks->position += static_cast<int32_t>(run);
        if (ks->position == 10 * TURING_BLOCK) {
            turing_gen(&ks->state, ks->block);
            ks->position = 0;
        }
    }
}

namespace {

void free_keystream(KeyStream*& ks) {
    if (!ks) return;
    explicit_bzero(ks, sizeof *ks);
    delete ks;
    ks = nullptr;
}

}  // namespace

void mp_mod_exp(uint8_t y[RSA_BYTES], const uint8_t x[RSA_BYTES], const uint8_t e[RSA_BYTES], const uint8_t m[RSA_BYTES]) {
    Mpz bx, be, bm, r;
    from_bytes(bx.v, x);
    from_bytes(be.v, e);
    from_bytes(bm.v, m);
    mpz_powm(r.v, bx.v, be.v, bm.v);
    to_bytes(y, r.v);
}

bool generate_rsa_keys(uint8_t n[RSA_BYTES], uint8_t e[RSA_BYTES], uint8_t d[RSA_BYTES], int exp_index) {
    static const unsigned long exponents[] = {3, 5, 17, 257, 65537};
    if (exp_index < 0 || exp_index > 4) return false;
    unsigned long pub = exponents[exp_index];
    Mpz p, q, bn, phi, t, be, bd;
    if (!random_prime(p.v, pub)) return false;
    do {
        if (!random_prime(q.v, pub)) return false;
    } while (mpz_cmp(p.v, q.v) == 0);
    mpz_mul(bn.v, p.v, q.v);
    mpz_sub_ui(phi.v, p.v, 1);
    mpz_sub_ui(t.v, q.v, 1);
    mpz_mul(phi.v, phi.v, t.v);
    mpz_set_ui(be.v, pub);
    if (!mpz_invert(bd.v, be.v, phi.v)) return false;
    to_bytes(n, bn.v);
    to_bytes(e, be.v);
    to_bytes(d, bd.v);
    return true;
}

bool cipher_begin_exchange(SessionCipher* c, uint8_t out[2 * RSA_BYTES]) {
    if (!generate_rsa_keys(c->n, out, c->d, 4)) return false;
    std::memcpy(out + RSA_BYTES, c->n, RSA_BYTES);
    return true;
}

void rsa_decrypt(SessionCipher* c, uint8_t* bytes, size_t n) {
    uint8_t block[RSA_BYTES];
    for (size_t at = 0; at < n; at += RSA_BYTES) {
        size_t len = n - at < RSA_BYTES ? n - at : RSA_BYTES;
        std::memset(block, 0, sizeof block);
        std::memcpy(block, bytes + at, len);
        mp_mod_exp(block, block, c->d, c->n);
        std::memcpy(bytes + at, block, len);
    }
    explicit_bzero(block, sizeof block);
}

bool init_turing_key(SessionCipher* c, const uint8_t* key, int length) {
    free_keystream(c->recv);
    free_keystream(c->send);
    KeyStream* made[2] = {};
    for (KeyStream*& ks : made) {
        ks = new (std::nothrow) KeyStream{};
        if (!ks || !turing_key(&ks->state, key, length) || !turing_iv(&ks->state, nullptr, 0)) {
            free_keystream(made[0]);
            free_keystream(made[1]);
            return false;
        }
        turing_gen(&ks->state, ks->block);
        ks->position = 0;
    }
    c->recv = made[0];
    c->send = made[1];
    return true;
}

void encrypt_buff(SessionCipher* c, uint8_t* bytes, size_t n) { keystream_apply(c->send, bytes, n); }
void decrypt_buff(SessionCipher* c, uint8_t* bytes, size_t n) { keystream_apply(c->recv, bytes, n); }

size_t pack_login_text(uint8_t* bytes, size_t n) {
    size_t out = 0;
    for (size_t at = RSA_BYTES; at < n; at += RSA_BYTES) {
        size_t take = n - at < 30 ? n - at : 30;
        std::memmove(bytes + out, bytes + at, take);
        out += take;
    }
    bytes[out] = 0;
    return out;
}

void release_session_cipher(SessionCipher* c) {
    free_keystream(c->recv);
    free_keystream(c->send);
    explicit_bzero(c->d, sizeof c->d);
    explicit_bzero(c->n, sizeof c->n);
}

}  // namespace zv::net
