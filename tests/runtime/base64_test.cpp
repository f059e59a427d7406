// Base64: the RFC 4648 vectors both ways, skipping of foreign characters,
// the "=" rules and the allocating forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/base64.h"
#include "test_thd.h"

using namespace zv::runtime;

namespace {

const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

std::string encode(const std::string& in) {
    std::string out(4 * ((in.size() + 2) / 3) + 1, '?');
    int32_t n = base64_encode(u8(in.data()), static_cast<int32_t>(in.size()), reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(out[n], '\0');
    out.resize(n);
    return out;
}

// The decoded bytes, or "<malformed>" when decoding returns 0 for a
// non-empty text.
std::string decode(const std::string& text) {
    std::string out(3 * ((text.size() + 3) / 4) + 1, '?');
    int32_t n = base64_decode(u8(text.c_str()), static_cast<int32_t>(text.size()), reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(out[n], '\0');
    if (n == 0 && !text.empty()) return "<malformed>";
    out.resize(n);
    return out;
}

TEST(Base64, Rfc4648Vectors) {
    const char* cases[][2] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}, {"hello", "aGVsbG8="},
    };
    for (auto& c : cases) {
        EXPECT_EQ(encode(c[0]), c[1]);
        EXPECT_EQ(decode(c[1]), c[0]);
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t len : {size_t{254}, size_t{255}, size_t{256}}) EXPECT_EQ(decode(encode(all.substr(0, len))), all.substr(0, len));
}

TEST(Base64, DecodeRules) {
    const char* cases[][2] = {
        {"YW Jj", "abc"},            // blanks are skipped
        {"YW\nJj\r\n", "abc"},
        {"Y=", "<malformed>"},       // "=" after the first character of a group
        {"YWJj=", "<malformed>"},    // "=" at the start of a group
        {"=", "<malformed>"},
        {"YWJjZA", "abcd"},          // no padding
        {"YWJjZ", "abc"},            // a lone character yields nothing
        {"aGVsbG8=garbage", "hello"},  // the first "=" ends the text
        {"Zm8=Zm8=", "fo"},
    };
    for (auto& c : cases) EXPECT_EQ(decode(c[0]), c[1]) << c[0];
    // The text ends at n or at its first zero byte.
    uint8_t out[8];
    EXPECT_EQ(base64_decode(u8("YWJjZGVm"), 4, out), 3);
    EXPECT_EQ(base64_decode(u8("YWJj\0ZGVm"), 9, out), 3);
}

TEST(Base64, AllocatingForms) {
    TestThd t;
    int32_t len = -1;
    uint8_t* text = base64_encode(u8("hello"), 5, &len);
    EXPECT_EQ(len, 8);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "aGVsbG8=");
    uint8_t* empty = base64_encode(u8(""), 0, &len);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(empty[0], 0);

    uint8_t* bytes = base64_decode(text, 8, &len);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(std::memcmp(bytes, "hello", 6), 0);
    MemCtx* m = curr_mem();
    uint64_t freed = m->freed;
    len = 77;
    EXPECT_EQ(base64_decode(u8("YWJj="), 5, &len), nullptr);
    EXPECT_EQ(len, 77);
    EXPECT_GT(m->freed, freed);  // the buffer went back
}

}  // namespace
