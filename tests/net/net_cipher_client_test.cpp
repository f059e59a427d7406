// The session cipher from both ends: our client library, which has its own
// copy of the cipher, logs in with the key exchange against a server side
// played here with the server's functions, then runs a request whose reply
// of more than 3400 bytes spans two keystream blocks.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "client/zc_client.h"
#include "net/net_cipher.h"

using namespace zv::net;
using namespace zv::client;

namespace {

// Returns fewer than n bytes if the peer closes or the receive fails, so callers compare the
// content or the length.
std::string recv_exactly(int fd, size_t n) {
    std::string s(n, '\0');
    size_t at = 0;
    while (at < n) {
        ssize_t got = recv(fd, s.data() + at, n - at, 0);
        if (got <= 0) break;
        at += static_cast<size_t>(got);
    }
    s.resize(at);
    return s;
}

std::string u32_be(uint32_t v) {
    std::string s;
    for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>(v >> sh);
    return s;
}

TEST(CipherClientTest, ClientLogsInAndTalksThroughTheServersCipher) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::string login_text, request;
    std::string big(5000, 'z');
    // A failing ASSERT in here leaves only this lambda, not the test. fds[1] then stays open until
    // after the join, so the client sees no end of stream and depends on its timeout_ms to stop
    // waiting.
    std::thread server([&] {
        SessionCipher c{};
        std::string hello = recv_exactly(fds[1], 5);
        ASSERT_EQ(hello, "~ssl~");
        uint8_t pub[64];
        ASSERT_TRUE(cipher_begin_exchange(&c, pub));
        ASSERT_EQ(send(fds[1], pub, 64, 0), 64);
        uint8_t packet[1024];
        ssize_t n = recv(fds[1], packet, sizeof packet, 0);  // the login comes in one receive
        ASSERT_GE(n, 40);
        // Deciphering comes first because the session key is the first 32 bytes of the clear
        // packet. pack_login_text comes last, as it moves the login text to the start, where the
        // key was.
        rsa_decrypt(&c, packet, static_cast<size_t>(n));
        ASSERT_TRUE(init_turing_key(&c, packet, 32));
        pack_login_text(packet, static_cast<size_t>(n));
        login_text = reinterpret_cast<char*>(packet);
        uint8_t k = 'K';
        encrypt_buff(&c, &k, 1);
        ASSERT_EQ(send(fds[1], &k, 1, 0), 1);

        // 18 bytes for SELECT 1: the type letter, a four-byte length, eight characters, a zero
        // byte and a four-byte number.
        std::string req = recv_exactly(fds[1], 1 + 4 + 8 + 1 + 4);
        decrypt_buff(&c, reinterpret_cast<uint8_t*>(req.data()), req.size());
        request = req;
        // One column T.TXT, whose name has 5 characters, and one row with a single value of 5000
        // bytes; with the framing that makes 5032 bytes.
        std::string reply = "A" + u32_be(1) + u32_be(5) + "T.TXT" + u32_be(30) + u32_be(0xFFFFFFFF) + u32_be(1) + "R" +
                            u32_be(static_cast<uint32_t>(big.size())) + big + "K";
        encrypt_buff(&c, reinterpret_cast<uint8_t*>(reply.data()), reply.size());
        ASSERT_EQ(send(fds[1], reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
        release_session_cipher(&c);
    });
    ZcConfig cfg;
    cfg.user = "ALICE";
    cfg.password = "a secret=with blanks";
    cfg.cipher = true;
    cfg.timeout_ms = 5000;
    ZcConn conn;
    std::string err;
    // The results are kept and asserted only after the join, because an ASSERT that returned
    // earlier would destroy a running thread. The query is skipped if the login failed.
    bool logged_in = zc_login_on(fds[0], cfg, &conn, &err);
    ZcResult r;
    bool ran = logged_in && zc_query(&conn, "SELECT 1", &r, &err);
    server.join();
    close(fds[1]);
    ASSERT_TRUE(logged_in) << err;
    ASSERT_TRUE(ran) << err;
    // The password is quoted because it holds blanks and an equals sign, while the plain user name
    // goes without quotes.
    EXPECT_EQ(login_text, "login user=ALICE password='a secret=with blanks' char_set=UTF8 version=201 result=char");
    // Compares what the server deciphered with the client library's own clear encoding of the same
    // request.
    EXPECT_EQ(request, zc_request_bytes("SELECT 1"));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0].bytes, big);
    // The test closes fds[1] itself but leaves fds[0] to the connection it was given to.
    zc_close(&conn);
}

}  // namespace
