// A connection: the socket, the optional key exchange, the login packet and
// its reply, then requests. Received bytes are deciphered once, as they
// arrive, into the connection's input buffer; sent bytes are enciphered
// once, in order, just before they are written.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/zc_client.h"

namespace zv::client {

namespace {

// The most bytes a login packet may have, checked before sending in both forms: cipher_login
// counts its 32-byte blocks against it, zc_login_on the clear login text.
constexpr size_t MAX_LOGIN_PACKET = 1023;

// bytes is taken by value because it is enciphered in place. The keystream moves over the whole
// string at once, before the first send, so a partial send goes on from at without enciphering
// anything twice. After a failure the stream stands ahead of what the server got, which is why the
// callers close the connection.
bool send_all(ZcConn* c, std::string bytes, std::string* error) {
    if (c->enciphered) zc_stream_xor(&c->send_stream, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = send(c->fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = std::string("sending to the server failed: ") + std::strerror(errno);
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

// Exactly n bytes, deciphered when the session is; false at the end of the
// connection or when the server is silent past the timeout.
bool read_exact(ZcConn* c, void* dst, size_t n, std::string* error) {
    // Bytes left over from an earlier receive are used first, and a receive may bring more than n;
    // the rest stays in inbuf from inpos on for the next call. With 3 bytes unread and n = 4, one
    // more receive is needed.
    while (c->inbuf.size() - c->inpos < n) {
        if (c->inpos) {
            c->inbuf.erase(0, c->inpos);
            c->inpos = 0;
        }
        char buf[65536];
        ssize_t got = recv(c->fd, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                *error = "the server did not answer within " + std::to_string(c->timeout_ms) + " ms";
            else
                *error = got == 0 ? "the server closed the connection" : std::string("receiving failed: ") + std::strerror(errno);
            return false;
        }
        // Deciphering covers all the bytes received, not just the n asked for, because the
        // keystream must advance in step with arrival. Bytes already in inbuf are never passed
        // through it again.
        if (c->enciphered) zc_stream_xor(&c->recv_stream, reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(got));
        c->inbuf.append(buf, static_cast<size_t>(got));
    }
    std::memcpy(dst, c->inbuf.data() + c->inpos, n);
    c->inpos += n;
    return true;
}

void set_timeouts(int fd, int ms) {
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us. A value
    // of 0 means no timeout to the socket layer. When the receive limit runs out, recv fails with
    // EAGAIN, which read_exact reports as silence.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Tries the resolved addresses in order and returns the first descriptor that connects, or -1 with
// *error set to the reason of the last failed connect. The timeout applies to each address, so a
// host with three silent addresses can take three times timeout_ms.
int connect_tcp(const ZcConfig& cfg, std::string* error) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    std::string port = std::to_string(cfg.port);
    int rc = getaddrinfo(cfg.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        *error = "cannot resolve " + cfg.host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    std::string why = "no address";
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        // Non-blocking, so that connect returns at once and poll can limit the wait.
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int err = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                socklen_t len = sizeof err;
                int ready = poll(&p, 1, cfg.timeout_ms);
                // A poll result of 1 only says the attempt is over, since a refused connection
                // wakes it too. SO_ERROR then overwrites err with the outcome: 0 on success,
                // ECONNREFUSED for a refusal.
                if (ready != 1) err = ready == 0 ? ETIMEDOUT : errno;
                else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
        }
        if (err != 0) {
            why = std::strerror(err);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        *error = "cannot connect to " + cfg.host + ":" + port + ": " + why;
        return -1;
    }
    // Back to blocking mode, because the send and receive timeouts have no effect on a
    // non-blocking socket and read_exact would take EAGAIN for a silent server.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    // Small requests go out at once instead of waiting for earlier data to be acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The refusal text after an 'F' type byte already read.
std::string refusal_text(ZcConn* c) {
    // The length comes as four bytes, high byte first: 00 00 01 02 is 258. A broken read or a
    // length above 4096 gives an empty text, so the caller still reports the refusal, without its
    // reason.
    uint8_t len[4];
    std::string err;
    if (!read_exact(c, len, 4, &err)) return "";
    uint32_t n = static_cast<uint32_t>(len[0]) << 24 | len[1] << 16 | len[2] << 8 | len[3];
    if (n > 4096) return "";
    std::string text(n, '\0');
    if (n && !read_exact(c, text.data(), n, &err)) return "";
    return text;
}

// The enciphered login packet: the session key block, then the login text
// in 30-byte pieces, each filled to 32 bytes with 0x07 0x07, every block
// raised to e mod n. Starts both keystreams from the key.
bool cipher_login(ZcConn* c, const std::string& text, std::string* packet, std::string* error) {
    std::string bad;
    uint8_t first;
    if (!read_exact(c, &first, 1, &bad)) {
        *error = "the server closed the connection at the key exchange";
        return false;
    }
    // The first byte decides what follows: 'F' starts a refusal, anything else is already byte 0
    // of the 64-byte public key, with e in the first half and n in the second.
    if (first == 'F') {
        *error = "refused: " + refusal_text(c);
        return false;
    }
    uint8_t pub[64];
    pub[0] = first;
    if (!read_exact(c, pub + 1, 63, error)) return false;
    const uint8_t* e = pub;
    const uint8_t* n = pub + 32;
    // Rounds the text up to whole 30-byte pieces and adds the key block: 61 bytes give 1 + 90 / 30
    // = 4 blocks, a packet of 128 bytes. At most 31 blocks fit the limit, which leaves room for
    // 900 bytes of text.
    size_t blocks = 1 + (text.size() + 29) / 30;
    if (32 * blocks > MAX_LOGIN_PACKET) {
        *error = "the login text is too long for an enciphered login";
        return false;
    }
    uint8_t key[32];
    // Draws again until the key is below n, since RSA gives back only values smaller than the
    // modulus.
    do {
        if (!zc_random(key, sizeof key)) {
            *error = "no random bytes for the session key";
            return false;
        }
        key[31] &= 0x7F;
    } while (!zc_below(key, n));
    uint8_t block[32];
    zc_rsa_encrypt(block, key, e, n);
    packet->assign(reinterpret_cast<char*>(block), 32);
    for (size_t at = 0; at < text.size(); at += 30) {
        // Zeroed for each piece, so a short last one has zeros between its text and the two 0x07
        // bytes: a 1-byte piece is followed by 29 zeros.
        uint8_t m[32] = {};
        std::memcpy(m, text.data() + at, std::min<size_t>(30, text.size() - at));
        m[30] = m[31] = 0x07;
        zc_rsa_encrypt(block, m, e, n);
        packet->append(reinterpret_cast<char*>(block), 32);
    }
    bool ok = zc_stream_init(&c->send_stream, key) && zc_stream_init(&c->recv_stream, key);
    // Wiped on success and failure alike; the streams are set up by now and the key is not needed
    // again.
    explicit_bzero(key, sizeof key);
    if (!ok) *error = "the session key could not be set up";
    return ok;
}

}  // namespace

// Takes over fd: every failure ends in zc_close, so the caller must not close it again. *conn is
// overwritten at the start without a call to zc_close for what it held.
bool zc_login_on(int fd, const ZcConfig& cfg, ZcConn* conn, std::string* error) {
    *conn = ZcConn{};
    conn->fd = fd;
    conn->timeout_ms = cfg.timeout_ms;
    set_timeouts(fd, cfg.timeout_ms);
    std::string text, packet;
    bool ok = zc_login_text(cfg, &text, error);
    if (ok && cfg.cipher) {
        // The marker must go out before cipher_login reads, as it asks the server for the key
        // exchange.
        ok = send_all(conn, "~ssl~", error) && cipher_login(conn, text, &packet, error);
    } else if (ok) {
        packet = text;
        if (packet.size() > MAX_LOGIN_PACKET) {
            *error = "the login text is longer than 1023 bytes";
            ok = false;
        }
    }
    explicit_bzero(text.data(), text.size());
    // The packet goes in clear: it is the RSA blocks or the login text itself.
    ok = ok && send_all(conn, packet, error);
    explicit_bzero(packet.data(), packet.size());
    // Set after the login packet is sent and before the reply is read: earlier, send_all would
    // encipher the packet a second time; later, the reply byte would be read undeciphered.
    if (ok && cfg.cipher) conn->enciphered = true;
    char reply = 0;
    if (ok) {
        std::string why;
        // The cause in why is dropped on purpose of the message: a connection that ends here is
        // reported as a refused login.
        if (!read_exact(conn, &reply, 1, &why)) {
            *error = "login refused";
            ok = false;
        } else if (reply == 'F') {
            *error = "login refused: " + refusal_text(conn);
            ok = false;
        } else if (reply != 'K') {
            *error = "the server answered the login with an unknown reply";
            ok = false;
        }
    }
    if (!ok) zc_close(conn);
    return ok;
}

// If no address connects, *conn is left untouched; after that zc_login_on owns the descriptor.
bool zc_connect(const ZcConfig& cfg, ZcConn* conn, std::string* error) {
    int fd = connect_tcp(cfg, error);
    if (fd < 0) return false;
    return zc_login_on(fd, cfg, conn, error);
}

bool zc_query(ZcConn* conn, const std::string& sql, ZcResult* out, std::string* error) {
    return zc_query(conn, sql, {}, out, error);
}

// name and sql are joined into the statement as given, without quoting. Parameter descriptions in
// the reply end up in out->prepared.
bool zc_prepare(ZcConn* conn, const std::string& name, const std::string& sql, ZcResult* out, std::string* error) {
    return zc_query(conn, "PREPARE " + name + " AS " + sql, {}, out, error);
}

bool zc_execute(ZcConn* conn, const std::string& name, const std::vector<ZcParam>& params, ZcResult* out,
                std::string* error) {
    return zc_query(conn, "CALL " + name, params, out, error);
}

bool zc_query(ZcConn* conn, const std::string& sql, const std::vector<ZcParam>& params, ZcResult* out,
              std::string* error) {
    *out = ZcResult{};
    if (conn->fd < 0) {
        *error = "not connected";
        return false;
    }
    // False here means the conversation itself broke or the server sent 'F'. The connection is
    // then closed, because the next reply could not be found in a half-read stream. A statement
    // error sent as 'E' still returns true and keeps the connection, so callers must check out->ok
    // as well.
    bool ok = send_all(conn, zc_request_bytes(sql, params), error) &&
              zc_read_replies([&](void* dst, size_t n) { return read_exact(conn, dst, n, error); }, out, error);
    if (!ok) zc_close(conn);
    return ok;
}

// Can be called twice: fd becomes -1, which also makes zc_query refuse. The keystream states are
// wiped and unread input is dropped.
void zc_close(ZcConn* conn) {
    if (conn->fd >= 0) close(conn->fd);
    conn->fd = -1;
    explicit_bzero(&conn->send_stream, sizeof conn->send_stream);
    explicit_bzero(&conn->recv_stream, sizeof conn->recv_stream);
    conn->inbuf.clear();
    conn->inpos = 0;
}

}  // namespace zv::client
