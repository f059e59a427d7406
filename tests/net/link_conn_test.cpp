// The link connection against a peer played here with the server's own
// cipher functions over a socket pair: the enciphered login and a request
// through the keystreams, a peer that will not encipher, login values that
// cannot be written, and a peer that stops inside a reply.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "net/link/link_conn.h"
#include "net/net_cipher.h"
#include "test_thd.h"

using namespace zv::net;

namespace {

// A stream socket may hand over fewer bytes than asked for, so this loops until n have come. On a
// close or an error it returns the shorter string read so far, and the caller sees the trouble as
// a wrong length or wrong content.
std::string link_recv_n(int fd, size_t n) {
    std::string s(n, '\0');
    size_t at = 0;
    while (at < n) {
        const ssize_t got = ::recv(fd, s.data() + at, n - at, 0);
        if (got <= 0) break;
        at += static_cast<size_t>(got);
    }
    s.resize(at);
    return s;
}

// Most significant byte first, the order of each length and number in these messages: 30 becomes
// 00 00 00 1E.
std::string link_be32(uint32_t v) {
    std::string s;
    for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>(v >> sh);
    return s;
}

// The tests hand link_login_on a socket that is already connected, so host and port only fill the
// structure; the password is what varies between cases.
LinkLogin link_login_of(const std::string& password) {
    LinkLogin l;
    l.host = "127.0.0.1";
    l.port = 1;
    l.database = "SYSTEM";
    l.user = "ADMIN";
    l.password = password;
    return l;
}

struct LinkPair {
    int fds[2] = {-1, -1};
    LinkPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    // Closes the peer's end only. fds[0] is passed to link_login_on, so closing it here as well
    // could hit a descriptor that is already closed. A test that closes fds[1] itself must set it
    // to -1 first.
    ~LinkPair() {
        if (fds[1] >= 0) ::close(fds[1]);
    }
};

TEST(LinkConn, LogsInEncipheredAndReadsRowsThroughTheKeystreams) {
    TestThd t;
    LinkPair p;
    std::string login_text, request;
    const std::string big(5000, 'z');  // spans two keystream blocks
    // This thread writes login_text and request while the main thread runs the client, so the test
    // may read them only after the join.
    std::thread peer([&] {
        SessionCipher c{};
        if (link_recv_n(p.fds[1], 5) != "~ssl~") return;
        uint8_t pub[64];
        if (!cipher_begin_exchange(&c, pub)) return;
        ::send(p.fds[1], pub, 64, 0);
        uint8_t packet[1024];
        const ssize_t n = ::recv(p.fds[1], packet, sizeof packet, 0);
        if (n < 64) return;
        // The order matters: the packet is deciphered in place, its first 32 bytes then key the
        // session cipher, and only after that does pack_login_text leave the login as text at the
        // start of the packet, which would overwrite the key bytes.
        rsa_decrypt(&c, packet, static_cast<size_t>(n));
        init_turing_key(&c, packet, 32);
        pack_login_text(packet, static_cast<size_t>(n));
        login_text = reinterpret_cast<char*>(packet);
        uint8_t k = 'K';
        // The one-byte answer goes through the session cipher too. Both ends must pass the same
        // bytes in the same order, so this call has to come before the one for the reply.
        encrypt_buff(&c, &k, 1);
        ::send(p.fds[1], &k, 1, 0);
        // 18 bytes: '?', the length 8, the eight characters of SELECT 1, a zero byte that the
        // length does not count, and a four-byte zero.
        std::string req = link_recv_n(p.fds[1], 1 + 4 + 8 + 1 + 4);
        decrypt_buff(&c, reinterpret_cast<uint8_t*>(req.data()), req.size());
        request = req;
        // One column T of type 30 and two rows. The first row's value has 5000 bytes; the second
        // has length 0, which stands for null. With the framing the reply comes to 5033 bytes.
        std::string reply = "A" + link_be32(1) + link_be32(1) + "T" + link_be32(30) + link_be32(0) + link_be32(0) + "R" +
                            link_be32(static_cast<uint32_t>(big.size())) + big + "R" + link_be32(0) + "K";
        encrypt_buff(&c, reinterpret_cast<uint8_t*>(reply.data()), reply.size());
        ::send(p.fds[1], reply.data(), reply.size(), 0);
        release_session_cipher(&c);
    });
    LinkConnPtr conn;
    LinkResult res;
    std::vector<std::vector<LinkValue>> rows;
    const int level = raised_level([&] {
        conn = link_login_on(p.fds[0], link_login_of("p w=x"), true);
        link_execute(conn.get(), "SELECT 1", &res);
        std::vector<LinkValue> row;
        while (link_next_row(conn.get(), &res, &row)) rows.push_back(row);
    });
    // Joined before the first ASSERT, since a failing ASSERT returns from the test and destroying
    // a thread that is still joinable ends the whole program.
    peer.join();
    ASSERT_EQ(level, 0);
    EXPECT_EQ(login_text,
              "login database='SYSTEM' user='ADMIN' password='p w=x' char_set='UTF8' auto_commit='off' version='201' "
              "return_schema='on'");
    EXPECT_EQ(request, "?" + link_be32(8) + std::string("SELECT 1\0", 9) + link_be32(0));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].bytes, big);
    EXPECT_TRUE(rows[1][0].null);
    EXPECT_TRUE(res.success && res.end);
}

TEST(LinkConn, PeerThatWillNotEncipherFailsTheLogin) {
    TestThd t;
    LinkPair p;
    std::thread peer([&] {
        link_recv_n(p.fds[1], 5);
        const std::string refusal = "F" + link_be32(4) + "no\0\0";
        ::send(p.fds[1], refusal.data(), refusal.size(), 0);
    });
    // The true asks for an enciphered session. The peer answers with an 'F' message where its
    // 64-byte key is due, and the login must fail with a text that says so instead of going on in
    // clear.
    const int row = raised_row([&] { link_login_on(p.fds[0], link_login_of("pw"), true); });
    peer.join();
    EXPECT_EQ(row, ERR_DBLINK);
    EXPECT_NE(std::string(curr_thd()->err.text).find("enciphered"), std::string::npos) << curr_thd()->err.text;
}

TEST(LinkConn, ValuesThatCannotBeQuotedAreRefusedBeforeSending) {
    // The length 3 is given because the literal would otherwise end at its zero byte and become
    // the harmless value "a".
    for (const std::string& pw : {std::string("it's"), std::string("a\0b", 3)}) {
        LinkLogin l = link_login_of(pw);
        std::string text, why;
        EXPECT_FALSE(link_login_text(l, &text, &why)) << pw;
        EXPECT_NE(why.find("password"), std::string::npos);
    }
    LinkLogin l = link_login_of("pw");
    l.user = "AD'MIN";
    std::string text, why;
    EXPECT_FALSE(link_login_text(l, &text, &why));
    // A name can carry its own quote character, which is doubled, whereas a login value that holds
    // a quote is refused.
    EXPECT_EQ(link_quote_name("a\"b"), "\"a\"\"b\"");
}

TEST(LinkConn, PeerThatStopsInsideAReplyAbortsTheRequest) {
    TestThd t;
    // A clear login: the peer answers 'K', then the column descriptions
    // and half a row, and closes.
    LinkPair q;
    std::thread clear_peer([&] {
        char buf[512];
        ::recv(q.fds[1], buf, sizeof buf, 0);
        ::send(q.fds[1], "K", 1, 0);
        link_recv_n(q.fds[1], 1 + 4 + 8 + 1 + 4);
        // The row announces a value of 4 bytes but only "ab" follows before the close, so the
        // stream ends in the middle of a value and not between two messages.
        const std::string half = "A" + link_be32(1) + link_be32(1) + "a" + link_be32(5) + link_be32(0) + link_be32(0) + "R" + link_be32(4) + "ab";
        ::send(q.fds[1], half.data(), half.size(), 0);
        ::close(q.fds[1]);
        // Keeps the destructor of LinkPair from closing the descriptor a second time, when its
        // number may already belong to something else.
        q.fds[1] = -1;
    });
    LinkConnPtr conn;
    LinkResult res;
    const int row = raised_row([&] {
        conn = link_login_on(q.fds[0], link_login_of("pw"), false);
        link_execute(conn.get(), "SELECT 1", &res);
        std::vector<LinkValue> r;
        link_next_row(conn.get(), &res, &r);
    });
    clear_peer.join();
    EXPECT_EQ(row, ERR_ABORT);
    // conn is set only if the login returned, so this also shows that the error came from the
    // request and not from the login.
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->fd, -1);  // out of step: not used again
}

}  // namespace
