// The link connection: socket and buffered, deciphering reads first, then
// the login (text, key exchange, reply), then requests.
#include "net/link/link_conn.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "runtime/error.h"
#include "runtime/setup.h"

namespace zv::net {

namespace {

constexpr size_t LINK_READ_CHUNK = 64 * 1024;
constexpr size_t LINK_MAX_LOGIN = 1023;  // the peer's bound on a login packet
constexpr int LINK_ATTEMPTS = 5;

[[noreturn]] void link_fail(const std::string& why) { rk_throw(LV_ERROR, ERR_DBLINK, why.c_str()); }

void link_set_timeouts(int fd) {
    timeval tv{};
    tv.tv_sec = g_nio_timeout;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
}

// A connected socket, or -1.
int link_connect(const LinkLogin& l) {
    in_addr a{};
    if (::inet_pton(AF_INET, l.host.c_str(), &a) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(l.host.c_str(), nullptr, &hints, &res) != 0 || !res) return -1;
        a = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
        ::freeaddrinfo(res);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    link_set_timeouts(fd);  // the send time-out bounds the connect too
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(l.port));
    sa.sin_addr = a;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes all of bytes; false when the peer is gone or the time-out passed.
bool link_write_all(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t got = ::send(fd, bytes, n, MSG_NOSIGNAL);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// At least one more byte into c->in (deciphered), once the bytes before
// were read; false at the end of the stream, an error or the time-out. The
// buffer is sized once: a row's read must not clear 64 KiB per packet.
bool link_fill(LinkConn* c) {
    if (c->in_at == c->in_end) c->in_at = c->in_end = 0;
    if (c->in.size() < LINK_READ_CHUNK) c->in.resize(LINK_READ_CHUNK);
    const size_t room = c->in.size() - c->in_end;
    ssize_t got;
    do got = ::recv(c->fd, c->in.data() + c->in_end, room, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    if (c->enciphered) decrypt_buff(&c->cipher, c->in.data() + c->in_end, static_cast<size_t>(got));
    c->in_end += static_cast<size_t>(got);
    return true;
}

bool link_read_conn(void* ctx, void* dst, size_t n) {
    auto* c = static_cast<LinkConn*>(ctx);
    auto* p = static_cast<uint8_t*>(dst);
    while (n > 0) {
        if (c->in_at == c->in_end && !link_fill(c)) return false;
        const size_t take = std::min(n, c->in_end - c->in_at);
        std::memcpy(p, c->in.data() + c->in_at, take);
        c->in_at += take;
        p += take;
        n -= take;
    }
    return true;
}

LinkIn link_conn_in(LinkConn* c) { return LinkIn{link_read_conn, c}; }

void link_flush(LinkConn* c) {
    if (c->enciphered) encrypt_buff(&c->cipher, reinterpret_cast<uint8_t*>(c->out.data()), c->out.size());
    const bool ok = link_write_all(c->fd, c->out.data(), c->out.size());
    c->out.clear();
    if (!ok) rk_throw(LV_ERROR, ERR_ABORT);
}

// Raises for a reply that could not be read: the peer stopped or broke the
// protocol. Either way the link is out of step and is not used again.
void link_check_read(LinkConn* c, LinkRead r) {
    if (r == LinkRead::OK) return;
    if (c->fd >= 0) ::close(c->fd);
    c->fd = -1;
    if (r == LinkRead::BAD) link_fail("the peer's reply breaks the protocol");
    rk_throw(LV_ERROR, ERR_ABORT);
}

// Whether the 32-byte little-endian number a is below b.
bool link_number_below(const uint8_t* a, const uint8_t* b) {
    for (int i = RSA_BYTES - 1; i >= 0; --i)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

// The text of an 'F' whose type byte was read, for the message.
std::string link_refusal(LinkConn* c) {
    uint8_t len[4];
    if (!link_read_conn(c, len, 4)) return "";
    const uint32_t n = uint32_t{len[0]} << 24 | uint32_t{len[1]} << 16 | uint32_t{len[2]} << 8 | len[3];
    if (n > 4096) return "";
    std::string text(n, '\0');
    if (!link_read_conn(c, text.data(), n)) return "";
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

enum class LinkExchange : uint8_t { DONE, REFUSED, FAILED };

// The key exchange and the enciphered login packet in c->out.
LinkExchange link_cipher_packet(LinkConn* c, const std::string& text) {
    if (!link_write_all(c->fd, "~ssl~", 5)) return LinkExchange::FAILED;
    uint8_t pub[2 * RSA_BYTES];
    if (!link_read_conn(c, pub, 1)) return LinkExchange::REFUSED;
    if (pub[0] == 'F') return LinkExchange::REFUSED;
    if (!link_read_conn(c, pub + 1, sizeof pub - 1)) return LinkExchange::FAILED;
    const uint8_t* e = pub;
    const uint8_t* n = pub + RSA_BYTES;
    uint8_t key[RSA_BYTES];
    do {
        if (::getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) return LinkExchange::FAILED;
        key[RSA_BYTES - 1] &= 0x7F;
    } while (!link_number_below(key, n));
    uint8_t block[RSA_BYTES];
    mp_mod_exp(block, key, e, n);
    c->out.assign(reinterpret_cast<char*>(block), RSA_BYTES);
    for (size_t at = 0; at < text.size(); at += 30) {
        uint8_t m[RSA_BYTES] = {};
        std::memcpy(m, text.data() + at, std::min<size_t>(30, text.size() - at));
        m[30] = m[31] = 0x07;
        mp_mod_exp(block, m, e, n);
        c->out.append(reinterpret_cast<char*>(block), RSA_BYTES);
        explicit_bzero(m, sizeof m);
    }
    const bool ok = init_turing_key(&c->cipher, key, RSA_BYTES);
    explicit_bzero(key, sizeof key);
    return ok ? LinkExchange::DONE : LinkExchange::FAILED;
}

bool link_writable(const std::string& v) { return v.find('\'') == std::string::npos && v.find('\0') == std::string::npos; }

}  // namespace

LinkConn::~LinkConn() {
    if (fd >= 0) ::close(fd);
    release_session_cipher(&cipher);
    explicit_bzero(out.data(), out.size());
}

bool link_login_text(const LinkLogin& l, std::string* text, std::string* why) {
    const std::pair<const char*, const std::string*> words[] = {
        {"database", &l.database}, {"user", &l.user}, {"password", &l.password}};
    std::string t = "login";
    for (const auto& [name, value] : words) {
        if (value->empty() && value == &l.database) continue;
        // A quoted word ends at the next quote and has no escape for one.
        if (!link_writable(*value)) {
            *why = std::string("the link's ") + name + " holds a quote or a zero byte";
            return false;
        }
        t += std::string(" ") + name + "='" + *value + "'";
    }
    t += " char_set='UTF8'";
    t += l.auto_commit ? " auto_commit='on'" : " auto_commit='off'";
    t += " version='201' return_schema='on'";
    t.push_back('\0');
    *text = std::move(t);
    return true;
}

namespace {

// Logs in over fd; null with *refused set when the peer will not take the
// enciphered login. Raises for every other failure.
LinkConnPtr link_login(int fd, const LinkLogin& l, bool cipher, bool* refused) {
    LinkConnPtr c(new LinkConn);
    c->fd = fd;
    std::string text, why;
    if (!link_login_text(l, &text, &why)) link_fail(why);
    if (cipher) {
        const LinkExchange x = link_cipher_packet(c.get(), text);
        explicit_bzero(text.data(), text.size());
        if (x == LinkExchange::REFUSED) {
            *refused = true;
            return nullptr;
        }
        if (x == LinkExchange::FAILED) link_fail("the key exchange with the peer failed");
    } else {
        c->out = text;
        explicit_bzero(text.data(), text.size());
    }
    if (c->out.size() > LINK_MAX_LOGIN + (cipher ? RSA_BYTES * 3 : 0)) link_fail("the login text is too long");
    // The packet goes as it is: RSA blocks, or the clear text.
    const bool sent = link_write_all(c->fd, c->out.data(), c->out.size());
    explicit_bzero(c->out.data(), c->out.size());
    c->out.clear();
    if (!sent) link_fail("the peer closed the connection at the login");
    c->enciphered = cipher;
    uint8_t reply = 0;
    if (!link_read_conn(c.get(), &reply, 1)) link_fail("the peer closed the connection at the login");
    if (reply == 'F') link_fail("the peer refused the login: " + link_refusal(c.get()));
    if (reply != 'K') link_fail("the peer answered the login with an unknown reply");
    return c;
}

}  // namespace

LinkConnPtr link_login_on(int fd, const LinkLogin& l, bool cipher) {
    bool refused = false;
    LinkConnPtr c = link_login(fd, l, cipher, &refused);
    if (!c) link_fail("the peer refused the enciphered login");
    return c;
}

LinkConnPtr link_open(const LinkLogin& l) {
    for (int attempt = 1;; ++attempt) {
        const int fd = link_connect(l);
        if (fd >= 0) {
            bool refused = false;
            if (LinkConnPtr c = link_login(fd, l, true, &refused)) return c;
            // Only a peer that will not encipher gets the clear login, and
            // only when the setting allows it.
            if (!g_link_allow_clear) link_fail("the peer refused the enciphered login");
            const int again = link_connect(l);
            if (again < 0) break;
            return link_login_on(again, l, false);
        }
        if (attempt == LINK_ATTEMPTS) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    link_fail("cannot connect to " + l.host + ":" + std::to_string(l.port));
}

void link_execute(LinkConn* c, const std::string& sql, LinkResult* res, const std::string& params, uint32_t count) {
    if (c->fd < 0) rk_throw(LV_ERROR, ERR_ABORT);
    const auto u32 = [&](uint32_t v) {
        const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
        c->out.append(b, 4);
    };
    c->out.push_back('?');
    u32(static_cast<uint32_t>(sql.size()));
    c->out += sql;
    c->out.push_back('\0');
    u32(count);
    c->out += params;
    link_flush(c);
    link_check_read(c, link_read_results(link_conn_in(c), res));
}

bool link_next_row(LinkConn* c, LinkResult* res, std::vector<LinkValue>* row) {
    if (res->end) return false;
    if (c->fd < 0) rk_throw(LV_ERROR, ERR_ABORT);
    bool got = false;
    link_check_read(c, link_next_row(link_conn_in(c), res, row, &got));
    return got;
}

LinkIn link_reader(LinkConn* c) {
    if (c->fd < 0) rk_throw(LV_ERROR, ERR_ABORT);
    return link_conn_in(c);
}

void link_write(LinkConn* c, const void* bytes, size_t n) { c->out.append(static_cast<const char*>(bytes), n); }

void link_send(LinkConn* c) {
    if (c->fd < 0) rk_throw(LV_ERROR, ERR_ABORT);
    link_flush(c);
}

std::string link_quote_name(const std::string& name) {
    if (name.find('\0') != std::string::npos) link_fail("a name sent to the peer holds a zero byte");
    std::string q = "\"";
    for (char ch : name) {
        if (ch == '"') q += '"';
        q += ch;
    }
    return q + "\"";
}

}  // namespace zv::net
