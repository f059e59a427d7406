// A byte-level client for the process tests, written from the protocol as
// a client sees it (nothing of the server's code): a login packet, request
// frames with parameter blocks, and the reply messages 'K', 'E', 'W' and
// 'F' read with a bounded wait.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zvw {

// Bytes of a 4-byte and a 2-byte big-endian number.
inline std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// The login text; more holds further words (a later pair overrides an
// earlier one).
inline std::string login_text(const std::string& user, const std::string& password, const std::string& db = "",
                              const std::string& more = "") {
    std::string t = "LOGIN USER='" + user + "' PASSWORD='" + password + "' CHAR_SET=UTF8";
    if (!db.empty()) t += " DATABASE='" + db + "'";
    if (!more.empty()) t += " " + more;
    return t + std::string(1, '\0');
}

// A bound parameter; direction 2 asks for it back as an OUT parameter.
struct Param {
    uint16_t type;
    std::string data;
    std::string name;
    uint16_t direction = 1;
};

// A request frame: '?', length, text, terminator, parameter block.
inline std::string request(const std::string& sql, const std::vector<Param>& params = {}) {
    std::string r = "?" + be32(static_cast<uint32_t>(sql.size())) + sql + std::string(1, '\0');
    r += be32(static_cast<uint32_t>(params.size()));
    for (const Param& p : params)
        r += be16(static_cast<uint16_t>(p.name.size())) + p.name + be16(p.direction) + be16(p.type) +
             be32(static_cast<uint32_t>(p.data.size())) + p.data;
    return r;
}

inline uint32_t be32_of(const std::string& b) {
    if (b.size() < 4) return 0;
    return static_cast<uint32_t>(static_cast<uint8_t>(b[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(b[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[2])) << 8 | static_cast<uint8_t>(b[3]);
}

// One column of an 'A' message.
struct Column {
    std::string name;
    uint32_t type = 0, mod = 0, flags = 0;
};

// An OUT parameter of a 'P' message: its position, type and value bytes
// (empty for NULL).
struct OutParam {
    uint32_t position = 0, type = 0;
    std::string value;
};

// The reply to a query: its messages in order ("A", "R", "I", "K", "O",
// "E:<text>", "W:<text>", "M:<text>", "P", "U:<count>", "D:<count>"; "closed" or "timeout" when it ended early,
// "?<byte>" at a byte that starts no message of these), the columns of the last 'A', the values of
// every 'R' (an empty string for NULL) and of every 'P'.
struct Result {
    std::vector<std::string> messages;
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<OutParam> outs;
};

struct Conn {
    int fd = -1;
    bool eof = false;  // the server closed the connection

    explicit Conn(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
        int on = 1;
        if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Conn() {
        if (fd >= 0) ::close(fd);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    bool ok() const { return fd >= 0; }

    bool put(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Waits up to ms for bytes or the close: 1 when they came, 0 when the
    // time is up, -1 when a signal (a fuzzer's timer) cut the wait short.
    int wait_readable(int ms) const {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, ms);
        return r > 0 ? 1 : (r < 0 && errno == EINTR ? -1 : 0);
    }

    // Exactly n bytes, or fewer when the server closed or ms passed.
    std::string take(size_t n, int ms) {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            const int w = left <= 0 ? 0 : wait_readable(left);
            if (w < 0) continue;
            if (w == 0) break;
            char buf[4096];
            size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
            ssize_t r = ::recv(fd, buf, want, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                eof = true;
                break;
            }
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }

    // True when the server closed the connection within ms (any bytes that
    // still arrive are read and dropped).
    bool closed_within(int ms) {
        if (eof) return true;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            const int w = left <= 0 ? 0 : wait_readable(left);
            if (w < 0) continue;
            if (w == 0) return false;
            char buf[256];
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return eof = true;
        }
    }

    // One reply message as text: "K", "E:<text>", "W:<text>", "F:<text>";
    // "closed" when the connection ended first, "timeout" after ms.
    std::string message(int ms = 120000) {
        std::string t = take(1, ms);
        if (t.empty()) return eof ? "closed" : "timeout";
        if (t == "K") return "K";
        if (t == "E" || t == "W" || t == "F") {
            std::string len = take(4, ms);
            if (len.size() < 4) return eof ? "closed" : "timeout";
            uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(len[0])) << 24 |
                         static_cast<uint32_t>(static_cast<uint8_t>(len[1])) << 16 |
                         static_cast<uint32_t>(static_cast<uint8_t>(len[2])) << 8 | static_cast<uint8_t>(len[3]);
            std::string text = take(n, ms);
            if (t != "F" && !text.empty() && text.back() == '\0') text.pop_back();
            return t + ":" + text;
        }
        return "unexpected:" + t;
    }

    // The messages of one reply, up to and including 'K' (or an 'F', a
    // close or a time-out).
    std::vector<std::string> reply(int ms = 120000) {
        std::vector<std::string> out;
        for (;;) {
            out.push_back(message(ms));
            const std::string& m = out.back();
            if (m == "K" || m[0] == 'F' || m == "closed" || m == "timeout" || m.rfind("unexpected", 0) == 0) return out;
        }
    }

    std::vector<std::string> run(const std::string& sql, const std::vector<Param>& params = {}) {
        if (!put(request(sql, params))) return {"closed"};
        return reply();
    }

    // Runs a request whose reply may hold a result set.
    Result query(const std::string& sql, const std::vector<Param>& params = {}, int ms = 60000) {
        Result r;
        if (!put(request(sql, params))) return r.messages.push_back("closed"), r;
        auto take_u32 = [&] { return be32_of(take(4, ms)); };
        bool named_cursor = false;  // the last 'P' was a cursor's, without a value
        for (;;) {
            const std::string t = take(1, ms);
            if (t.empty()) return r.messages.push_back(eof ? "closed" : "timeout"), r;
            if (t == "A") {
                r.columns.assign(take_u32(), Column{});
                for (Column& c : r.columns) {
                    c.name = take(take_u32(), ms);
                    c.type = take_u32();
                    c.mod = take_u32();
                    c.flags = take_u32();
                }
                r.messages.push_back("A");
            } else if (t == "R") {
                std::vector<std::string>& row = r.rows.emplace_back();
                for (size_t i = 0; i < r.columns.size(); ++i) row.push_back(take(take_u32(), ms));
                r.messages.push_back("R");
            } else if (t == "E" || t == "W" || t == "M") {
                std::string text = take(take_u32(), ms);
                if (!text.empty() && text.back() == '\0') text.pop_back();
                r.messages.push_back(t + ":" + text);
            } else if (t == "P") {
                const uint32_t position = take_u32(), type = take_u32();
                // A cursor's 'P' ends after its type id; when the session
                // asked for cursors by name, a second 'P' of the same
                // position carries the name.
                if (type == 1008 && named_cursor && r.outs.back().position == position) {
                    named_cursor = false;
                    r.outs.back().value = take(take_u32(), ms);
                    continue;
                }
                if (type == 1008) {
                    named_cursor = true;
                    r.outs.push_back(OutParam{position, type, ""});
                    r.messages.push_back("P");
                    continue;
                }
                named_cursor = false;
                OutParam& p = r.outs.emplace_back();
                p.position = position;
                p.type = type;
                p.value = take(take_u32(), ms);
                r.messages.push_back("P");
            } else if (t == "O") {
                // A function's value: its type and bytes, kept as an OUT
                // parameter at position 0xFFFFFFFF.
                OutParam& p = r.outs.emplace_back();
                p.position = 0xFFFFFFFFu;
                p.type = take_u32();
                p.value = take(take_u32(), ms);
                r.messages.push_back("O");
            } else if (t == "I") {
                take(take_u32(), ms);
                r.messages.push_back(t);
            } else if (t == "U" || t == "D") {
                r.messages.push_back(t + ":" + std::to_string(take_u32()));
            } else {
                r.messages.push_back(t == "K" ? t : "?" + t);
                return r;
            }
        }
    }
};

// A logged-in connection; ok() false when the login was not accepted.
struct Session : Conn {
    std::string answer;
    Session(int port, const std::string& user = "ADMIN", const std::string& pass = "ZOVUDB",
            const std::string& db = "", const std::string& more = "")
        : Conn(port) {
        if (ok() && put(login_text(user, pass, db, more))) answer = message();
    }
    bool in() const { return answer == "K"; }
};

}  // namespace zvw
