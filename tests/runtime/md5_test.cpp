// MD5: the RFC 1321 test suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/md5.h"

using namespace zv::runtime;

namespace {

// Hashes a C string with str_md5 and returns the digest as lowercase hex, the form the expected
// values take. strlen sets the length, so input ends at its first zero byte.
std::string md5_hex(const char* s) {
    uint8_t d[MD5_DIGEST_SIZE];
    str_md5(reinterpret_cast<const uint8_t*>(s), static_cast<uint32_t>(std::strlen(s)), d);
    char hex[2 * MD5_DIGEST_SIZE + 1];
    // Each call writes two digits and a zero that the next call overwrites; the last zero, at
    // index 32, needs the extra byte.
    for (int i = 0; i < MD5_DIGEST_SIZE; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

TEST(Md5, Rfc1321Suite) {
    // The 62-byte input leaves no room for padding and length in its 64-byte block, and the
    // 80-byte one spans two.
    const char* cases[][2] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto& c : cases) EXPECT_EQ(md5_hex(c[0]), c[1]) << c[0];
}

}  // namespace
