// The session cipher on a TCP session. Between the key exchange and the
// login packet the session's receive slot holds the private key; the login
// packet replaces it by the two keystreams. Every record lives in one
// allocation type, so the session's release frees whichever it holds.
#include "net/net_cipher_wire.h"

#include <cstring>
#include <new>

#include "net/net_cipher.h"

namespace zv::net {

namespace {

// The text bytes of each login block after the key block; the other two are filler.
constexpr size_t LOGIN_TEXT_BYTES = 30;

struct WireCipher {
    bool pending;      // holds the private key, not yet a keystream
    uint8_t d[RSA_BYTES];
    uint8_t n[RSA_BYTES];
    KeyStream ks;
};

void free_wire(void* p) {
    if (!p) return;
    auto* w = static_cast<WireCipher*>(p);
    explicit_bzero(w, sizeof *w);
    delete w;
}

bool exchange(TcpConnect* c) {
    auto* w = new (std::nothrow) WireCipher{};
    SessionCipher sc{};
    uint8_t pub[2 * RSA_BYTES];
    if (!w || !cipher_begin_exchange(&sc, pub)) {
        free_wire(w);
        return false;
    }
    w->pending = true;
    std::memcpy(w->d, sc.d, RSA_BYTES);
    std::memcpy(w->n, sc.n, RSA_BYTES);
    release_session_cipher(&sc);
    free_wire(c->recv_ks);
    c->recv_ks = w;
    // e, then n, in clear; the session is enciphered once both are out.
    if (!write_all(c->fd, pub, sizeof pub)) return false;
    c->enciphered = true;
    return true;
}

bool ends_login(TcpConnect* c, const uint8_t* block) {
    auto* key = static_cast<WireCipher*>(c->recv_ks);
    if (!key || !key->pending) return false;
    SessionCipher sc{};
    std::memcpy(sc.d, key->d, RSA_BYTES);
    std::memcpy(sc.n, key->n, RSA_BYTES);
    uint8_t plain[RSA_BYTES];
    std::memcpy(plain, block, RSA_BYTES);
    rsa_decrypt(&sc, plain, RSA_BYTES);
    const bool ends = std::memchr(plain, 0, LOGIN_TEXT_BYTES) != nullptr;
    explicit_bzero(plain, sizeof plain);
    release_session_cipher(&sc);
    return ends;
}

bool open_login(TcpConnect* c, uint8_t* packet, uint32_t n, uint8_t** text, uint32_t* len) {
    auto* key = static_cast<WireCipher*>(c->recv_ks);
    if (!key || !key->pending || n < 40) return false;
    SessionCipher sc{};
    std::memcpy(sc.d, key->d, RSA_BYTES);
    std::memcpy(sc.n, key->n, RSA_BYTES);
    rsa_decrypt(&sc, packet, n);
    auto* recv = new (std::nothrow) WireCipher{};
    auto* send = new (std::nothrow) WireCipher{};
    bool ok = recv && send && init_turing_key(&sc, packet, RSA_BYTES);
    if (ok) {
        recv->ks = *sc.recv;
        send->ks = *sc.send;
    }
    release_session_cipher(&sc);
    if (!ok) {
        free_wire(recv);
        free_wire(send);
        return false;
    }
    free_wire(key);
    c->recv_ks = recv;
    c->send_ks = send;
    *len = static_cast<uint32_t>(pack_login_text(packet, n));
    *text = packet;
    return true;
}

void apply(void* ks, uint8_t* bytes, size_t n) {
    auto* w = static_cast<WireCipher*>(ks);
    // Only a keystream combines bytes; a session still holding its private
    // key has sent nothing that a client could read.
    if (w && !w->pending) keystream_apply(&w->ks, bytes, n);
}

}  // namespace

NetCipherOps session_cipher_ops() { return NetCipherOps{exchange, ends_login, open_login, apply, free_wire}; }

}  // namespace zv::net
