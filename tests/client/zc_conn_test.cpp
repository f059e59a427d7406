// The client library over a socket against a scripted server in a thread
// of the test, which reads what the client sends and answers with the
// protocol's bytes: a login, a request, a refusal, a silent close.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "client/zc_client.h"
#include "zc_test_bytes.h"

using namespace zv::client;

namespace {

using namespace std::string_literals;

using zct::be32;
using zct::lp;

// The server's end: one receive (as the server takes the login), or exactly n bytes.
std::string recv_once(int fd) {
    // Takes what a single recv delivers, up to 2048 bytes; a closed connection or an error gives
    // an empty string.
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
std::string recv_n(int fd, size_t n) {
    std::string s(n, '\0');
    size_t at = 0;
    // A stream may deliver the bytes in pieces, so it reads on until n have come. On a close or an
    // error the string is cut to what arrived, so a short request shows as short and not padded
    // with zeros.
    while (at < n) {
        ssize_t got = recv(fd, s.data() + at, n - at, 0);
        if (got <= 0) break;
        at += static_cast<size_t>(got);
    }
    s.resize(at);
    return s;
}
// MSG_NOSIGNAL turns a write to a closed peer into a failed assertion; without it SIGPIPE would
// end the whole test program.
void send_str(int fd, const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }

// Two connected sockets without a port. The client end is handed to the library, so the destructor
// closes only the server end. A server thread that closes its end itself sets server to -1, which
// prevents a second close of the same number.
struct Pair {
    int client = -1, server = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        client = fds[0];
        server = fds[1];
    }
    ~Pair() {
        if (server >= 0) close(server);
    }
};

// The address and port keep their ZcConfig defaults, which only the last test uses.
ZcConfig config() {
    ZcConfig c;
    c.user = "ALICE";
    c.password = "pw";
    c.timeout_ms = 5000;
    return c;
}

TEST(ZcConnTest, LogsInAndRunsARequest) {
    Pair p;
    std::string login, request;
    std::thread server([&] {
        login = recv_once(p.server);
        send_str(p.server, "K");
        // The request for "SELECT 1" has 18 bytes, 8 of them the text. Waiting for more would
        // leave both sides waiting for each other.
        request = recv_n(p.server, 1 + 4 + 8 + 1 + 4);
        // The answer announces one column, EXPR1, then sends one row with the value "1". The
        // closing K is the same byte that accepted the login.
        send_str(p.server, "A"s + be32(1) + lp("EXPR1") + be32(5) + be32(0xFFFFFFFF) + be32(0) + "R" + lp("1") + "K");
    });
    ZcConn conn;
    std::string err;
    ASSERT_TRUE(zc_login_on(p.client, config(), &conn, &err)) << err;
    ZcResult r;
    ASSERT_TRUE(zc_query(&conn, "SELECT 1", &r, &err)) << err;
    // The thread writes login and request, so they may be compared only after the join.
    server.join();
    // The s suffix keeps the zero byte at the end, which belongs to the login message; a plain
    // literal would be cut there.
    EXPECT_EQ(login, "login user=ALICE password=pw char_set=UTF8 version=201 result=char\0"s);
    EXPECT_EQ(request, zc_request_bytes("SELECT 1"));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(zc_value_text(r.columns[0], r.rows[0][0], true), "1");
    zc_close(&conn);
}

TEST(ZcConnTest, RefusedOrClosedLoginFails) {
    // The refusal comes once with a text, which is added to the message, and once as a bare close,
    // which leaves only "login refused".
    for (bool with_text : {true, false}) {
        Pair p;
        std::thread server([&] {
            recv_once(p.server);
            if (with_text) send_str(p.server, "F"s + lp("Illegal user."));
            close(p.server);
            p.server = -1;
        });
        ZcConn conn;
        std::string err;
        EXPECT_FALSE(zc_login_on(p.client, config(), &conn, &err));
        server.join();
        EXPECT_EQ(err, with_text ? "login refused: Illegal user." : "login refused");
        EXPECT_EQ(conn.fd, -1);
    }
}

TEST(ZcConnTest, ConnectionLostInARequestIsReportedAndClosed) {
    Pair p;
    std::thread server([&] {
        recv_once(p.server);
        send_str(p.server, "K");
        // As in the first test, but with a one-byte text: 1 + 4 + 1 + 1 + 4 = 11 bytes.
        recv_n(p.server, 1 + 4 + 1 + 1 + 4);
        send_str(p.server, "U"s + "\0\0"s);  // half a count, then gone
        close(p.server);
        p.server = -1;
    });
    ZcConn conn;
    std::string err;
    ASSERT_TRUE(zc_login_on(p.client, config(), &conn, &err)) << err;
    ZcResult r;
    EXPECT_FALSE(zc_query(&conn, "X", &r, &err));
    server.join();
    EXPECT_EQ(err, "the server closed the connection");
    EXPECT_EQ(conn.fd, -1);
}

TEST(ZcConnTest, AServerThatStaysSilentTimesOut) {
    Pair p;
    ZcConfig c = config();
    // The server end stays open, so only the timeout can end the wait; 200 ms keeps the test
    // short.
    c.timeout_ms = 200;
    ZcConn conn;
    std::string err;
    EXPECT_FALSE(zc_login_on(p.client, c, &conn, &err));  // nobody answers the login
    EXPECT_EQ(err, "login refused");
}

}  // namespace

namespace {

TEST(ZcConnTest, NoServerAtThePortIsAClearError) {
    // A port that was free a moment ago: bound, then closed unlistened.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind lets the system pick a free one, and getsockname reads it back in
    // network byte order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    ZcConfig cfg = config();
    cfg.port = ntohs(a.sin_port);
    ZcConn conn;
    std::string err;
    EXPECT_FALSE(zc_connect(cfg, &conn, &err));
    EXPECT_EQ(err, "cannot connect to 127.0.0.1:" + std::to_string(cfg.port) + ": Connection refused");
}

}  // namespace
