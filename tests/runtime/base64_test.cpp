// Base64 text and MD5 digests.
#include <gtest/gtest.h>

#include <string>

#include "runtime/base64.h"
#include "runtime/md5.h"
#include "test_thd.h"

namespace {

std::string encode(const std::string& in) {
    uint8_t out[64];
    int32_t n = base64_encode(reinterpret_cast<const uint8_t*>(in.data()), static_cast<int32_t>(in.size()), out);
    EXPECT_EQ(out[n], 0);
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

TEST(Base64, Encode) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"hello", "aGVsbG8="},
        {"\xFF\xFE\xFD", "//79"},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(c.in), c.out) << c.in;
}

TEST(Base64, Decode) {
    struct Case { const char* in; int32_t n; const char* out; } cases[] = {
        {"aGVsbG8=", 5, "hello"}, {"YW Jj", 3, "abc"}, {"Y=", 0, ""}, {"YWJj=", 0, ""},
        {"YWJjZA", 4, "abcd"},   {"YWJjZA==garbage", 4, "abcd"}, {"", 0, ""}, {"Y", 0, ""},
        {"=", 0, ""},
    };
    for (const Case& c : cases) {
        uint8_t out[64];
        int32_t n = base64_decode(reinterpret_cast<const uint8_t*>(c.in), static_cast<int32_t>(strlen(c.in)), out);
        EXPECT_EQ(n, c.n) << c.in;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.out) << c.in;
        EXPECT_EQ(out[n], 0) << c.in;
    }
}

TEST(Base64, DecodeStopsAtTheLengthAndAZeroByte) {
    uint8_t out[16];
    EXPECT_EQ(base64_decode(reinterpret_cast<const uint8_t*>("YWJjZGVm"), 4, out), 3);
    const uint8_t with_zero[] = {'Y', 'W', 'J', 'j', 0, 'Z', 'A', '='};
    EXPECT_EQ(base64_decode(with_zero, 8, out), 3);
}

TEST(Base64, AllocatingForms) {
    TestThd t;
    int32_t n = -1;
    uint8_t* text = base64_encode(reinterpret_cast<const uint8_t*>("hello"), 5, &n);
    EXPECT_EQ(n, 8);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "aGVsbG8=");
    uint8_t* bytes = base64_decode(text, n, &n);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "hello");
    EXPECT_EQ(base64_decode(reinterpret_cast<const uint8_t*>("Y="), 2, &n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST(Md5, KnownDigests) {
    struct Case { const char* in; const char* hex; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const Case& c : cases) {
        uint8_t d[16];
        str_md5(reinterpret_cast<const uint8_t*>(c.in), static_cast<uint32_t>(strlen(c.in)), d);
        char hex[33];
        for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
        EXPECT_STREQ(hex, c.hex) << c.in;
    }
}

}  // namespace
