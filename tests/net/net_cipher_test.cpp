// The session cipher: the Turing generator against its published test
// vectors, the keystreams' block counting, the RSA arithmetic against a key
// pair computed elsewhere, and a whole exchange as a client runs it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/net_cipher.h"

using namespace zv::net;

namespace {

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

const uint8_t* test_key() { return reinterpret_cast<const uint8_t*>("test key 128bits"); }

TEST(TuringTest, MatchesThePublishedVectors) {
    static TuringState st;
    std::vector<uint8_t> buf(340 * 30);
    ASSERT_TRUE(turing_key(&st, test_key(), 16));
    const uint8_t frame[4] = {0, 0, 0, 0};
    ASSERT_TRUE(turing_iv(&st, frame, 4));
    for (size_t at = 0; at < buf.size(); at += TURING_BLOCK) turing_gen(&st, buf.data() + at);
    EXPECT_EQ(hex(buf.data(), 20), "69 66 26 bb dc 6e 09 f6 da 9a ba b5 b5 6c 14 87 82 46 df 18");
    EXPECT_EQ(hex(buf.data() + 9999, 20), "5d a8 8c ed 8a a6 55 ba 78 08 ef f8 cf 32 63 c0 75 e4 40 3c");

    // The IV loading iterated a million times through its own output.
    ASSERT_TRUE(turing_key(&st, test_key(), 16));
    ASSERT_TRUE(turing_iv(&st, nullptr, 0));
    std::fill(buf.begin(), buf.end(), 0);
    turing_gen(&st, buf.data());
    for (int i = 0; i < 999999; ++i) {
        ASSERT_TRUE(turing_iv(&st, buf.data(), 4));
        turing_gen(&st, buf.data());
    }
    EXPECT_EQ(hex(buf.data(), 20), "7e 37 ee 34 9c 06 14 72 20 cb b9 d3 f1 db c5 d0 ac 0f d5 cf");
}

TEST(TuringTest, RefusesKeyAndIvLengthsItCannotLoad) {
    static TuringState st;
    uint8_t bytes[48] = {};
    for (int bad : {0, 3, 6, 36}) EXPECT_FALSE(turing_key(&st, bytes, bad)) << bad;
    ASSERT_TRUE(turing_key(&st, bytes, 32));
    EXPECT_FALSE(turing_iv(&st, bytes, 2));
    EXPECT_FALSE(turing_iv(&st, bytes, 20));  // 32 + 20 > 48
    EXPECT_TRUE(turing_iv(&st, bytes, 16));
}

struct CipherFixture : ::testing::Test {
    SessionCipher c{};
    uint8_t key[32];
    CipherFixture() {
        for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    ~CipherFixture() override { release_session_cipher(&c); }
    // The first blocks of the keystream the key makes.
    std::vector<uint8_t> blocks(int count) {
        static TuringState st;
        turing_key(&st, key, 32);
        turing_iv(&st, nullptr, 0);
        std::vector<uint8_t> out(TURING_BLOCK * count);
        for (int i = 0; i < count; ++i) turing_gen(&st, out.data() + TURING_BLOCK * i);
        return out;
    }
};

TEST_F(CipherFixture, EachBlockServesTenTimesBeforeTheNext) {
    ASSERT_TRUE(init_turing_key(&c, key, 32));
    std::vector<uint8_t> ks = blocks(2);
    // Two messages of 340 bytes use the same block bytes twice; in all 3401
    // bytes, the last one takes the second block's first byte.
    std::vector<uint8_t> sent(3401, 0);
    encrypt_buff(&c, sent.data(), 340);
    encrypt_buff(&c, sent.data() + 340, 340);
    encrypt_buff(&c, sent.data() + 680, 3401 - 680);
    for (size_t i = 0; i < 3400; ++i) ASSERT_EQ(sent[i], ks[i % 340]) << i;
    EXPECT_EQ(sent[3400], ks[340]);
    EXPECT_NE(ks[0], ks[340]);  // the blocks differ there, so the check bites

    // The receive stream counts on its own, from the same start.
    std::vector<uint8_t> got(3401, 0);
    decrypt_buff(&c, got.data(), got.size());
    EXPECT_EQ(got, sent);
}

// Bytes combined in pieces of any size, across block ends and the tenth
// use of a block, take the same keystream as in one piece.
TEST_F(CipherFixture, PiecesOfAnySizeTakeTheStreamInOrder) {
    ASSERT_TRUE(init_turing_key(&c, key, 32));
    std::vector<uint8_t> whole(7000, 0x5a), pieces = whole;
    encrypt_buff(&c, whole.data(), whole.size());
    size_t at = 0;
    for (size_t n : {1, 339, 341, 7, 2713, 3399, 200}) {
        decrypt_buff(&c, pieces.data() + at, n);
        at += n;
    }
    ASSERT_EQ(at, pieces.size());
    EXPECT_EQ(pieces, whole);
}

TEST(RsaTest, DecipheringMatchesAKeyPairMadeElsewhere) {
    // n = p * q of two 128-bit primes, d = 65537^-1 mod (p-1)(q-1), and c
    // the message "0123...uv" (little-endian) raised to 65537 mod n.
    SessionCipher c{};
    const uint8_t n[32] = {0x19, 0x5d, 0x24, 0x46, 0xd1, 0xe1, 0xf2, 0x8e, 0x3b, 0xcf, 0xc4, 0x9c, 0x96, 0x6c, 0xcc, 0xf8,
                           0x4e, 0xcd, 0x00, 0x73, 0xb6, 0x74, 0x24, 0x3d, 0xba, 0x02, 0x7e, 0x8f, 0x37, 0xb9, 0xd3, 0x9b};
    const uint8_t d[32] = {0x61, 0x1d, 0xea, 0x1a, 0x16, 0xef, 0x59, 0xf9, 0x31, 0x13, 0xac, 0xd7, 0xd0, 0x91, 0xf1, 0x0d,
                           0x9d, 0x35, 0x21, 0xb7, 0x30, 0xc0, 0xc3, 0x4c, 0x65, 0x7f, 0x14, 0x7a, 0x7f, 0x18, 0x2d, 0x34};
    const uint8_t ct[32] = {0xcd, 0x09, 0xbe, 0x88, 0xb4, 0x76, 0xef, 0x29, 0xec, 0x8e, 0xa0, 0x13, 0xd8, 0x1d, 0xe0, 0x99,
                            0x93, 0xe5, 0xfa, 0x95, 0xfc, 0x95, 0xb9, 0x7a, 0xef, 0xce, 0x06, 0xbb, 0xb3, 0x4c, 0x70, 0x6d};
    std::memcpy(c.n, n, 32);
    std::memcpy(c.d, d, 32);
    uint8_t bytes[64];
    std::memcpy(bytes, ct, 32);
    std::memcpy(bytes + 32, ct, 32);
    rsa_decrypt(&c, bytes, 64);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 32), "0123456789abcdefghijklmnopqrstuv");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 32), 32), "0123456789abcdefghijklmnopqrstuv");

    // The forward direction with e = 65537 gives the ciphertext back.
    uint8_t e[32] = {0x01, 0x00, 0x01}, y[32];
    mp_mod_exp(y, bytes, e, n);
    EXPECT_EQ(std::memcmp(y, ct, 32), 0);
}

TEST(RsaTest, MadeKeysHave256BitModulusAndInvertEachOther) {
    uint8_t n[32], e[32], d[32];
    ASSERT_TRUE(generate_rsa_keys(n, e, d, 4));
    EXPECT_EQ(hex(e, 8), "01 00 01 00 00 00 00 00");
    EXPECT_GE(n[31], 0x80);
    uint8_t m[32], c[32], back[32];
    for (int i = 0; i < 32; ++i) m[i] = static_cast<uint8_t>(0xA5 ^ i);
    m[31] = 0x10;  // below n
    mp_mod_exp(c, m, e, n);
    mp_mod_exp(back, c, d, n);
    EXPECT_EQ(std::memcmp(back, m, 32), 0);
    EXPECT_NE(std::memcmp(c, m, 32), 0);
    EXPECT_FALSE(generate_rsa_keys(n, e, d, 5));
}

// The client's side of the exchange: the session key block, then the login
// text in 30-byte pieces, each piece padded with 0x07 0x07 and enciphered
// with the server's public key; a trailing partial block sent short.
TEST(CipherExchangeTest, ServerRecoversKeyAndLoginTextAndStreamsAgree) {
    SessionCipher server{};
    uint8_t pub[64];
    ASSERT_TRUE(cipher_begin_exchange(&server, pub));
    const uint8_t* e = pub;
    const uint8_t* n = pub + 32;
    EXPECT_EQ(std::memcmp(n, server.n, 32), 0);

    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(200 - i);
    key[31] = 0x01;  // below n
    std::string text = "login user=ALICE password='a b=c' database=SYSTEM";
    text.push_back('\0');
    std::vector<uint8_t> packet(32);
    mp_mod_exp(packet.data(), key, e, n);
    for (size_t at = 0; at < text.size(); at += 30) {
        uint8_t block[32] = {};
        size_t take = std::min<size_t>(30, text.size() - at);
        std::memcpy(block, text.data() + at, take);
        block[30] = block[31] = 0x07;
        uint8_t enc[32];
        mp_mod_exp(enc, block, e, n);
        packet.insert(packet.end(), enc, enc + 32);
    }
    size_t len = packet.size();
    rsa_decrypt(&server, packet.data(), len);
    EXPECT_EQ(std::memcmp(packet.data(), key, 32), 0);
    ASSERT_TRUE(init_turing_key(&server, packet.data(), 32));
    size_t kept = pack_login_text(packet.data(), len);
    EXPECT_EQ(kept, 60u);  // two blocks of 30
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packet.data())), text.substr(0, text.size() - 1));

    // The client's streams start as the server's: what one sends, the other reads.
    SessionCipher client{};
    ASSERT_TRUE(init_turing_key(&client, key, 32));
    uint8_t msg[5] = {'K', 1, 2, 3, 4}, wire[5];
    std::memcpy(wire, msg, 5);
    encrypt_buff(&server, wire, 5);
    EXPECT_NE(std::memcmp(wire, msg, 5), 0);
    decrypt_buff(&client, wire, 5);
    EXPECT_EQ(std::memcmp(wire, msg, 5), 0);
    release_session_cipher(&server);
    release_session_cipher(&client);
    EXPECT_EQ(server.send, nullptr);
}

TEST(CipherExchangeTest, PackKeepsThirtyBytesOfEachBlockAndOfAShortTail) {
    std::vector<uint8_t> p(32 + 32 + 10);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>('A' + i % 26);
    std::vector<uint8_t> orig = p;
    size_t kept = pack_login_text(p.data(), p.size());
    ASSERT_EQ(kept, 40u);
    EXPECT_EQ(std::memcmp(p.data(), orig.data() + 32, 30), 0);
    EXPECT_EQ(std::memcmp(p.data() + 30, orig.data() + 64, 10), 0);
    EXPECT_EQ(p[40], 0);
}

}  // namespace
