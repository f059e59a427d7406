// CRC-32C against a bit-at-a-time reference: every implementation the
// processor offers, lengths around each one's block sizes, odd alignments
// and chaining.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "storage/file/crc32c.h"

using namespace zv::storage;

namespace {

uint32_t crc_bitwise(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    }
    return ~c;
}

}  // namespace

TEST(Crc32c, KnownValues) {
    EXPECT_EQ(crc32c(0, "123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32c_with(CrcImpl::tables, 0, "123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32c(0, "", 0), 0u);
    std::vector<uint8_t> zeros(32, 0);
    EXPECT_EQ(crc32c(0, zeros.data(), 32), 0x8A9136AAu);  // published vector: 32 zero bytes
}

TEST(Crc32c, EveryImplementationAgreesWithTheReference) {
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(20000);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    // Lengths around the folding rounds (16, 64, 256 bytes), the
    // three-stream passes (768, 8160 bytes) and whole blocks, at odd start
    // offsets.
    std::vector<size_t> lens = {0,   1,   7,   8,    15,   16,   17,   63,   64,   65,   79,    80,   255,  256,
                                257, 319, 320, 767,  768,  769,  1536, 2048, 4096, 8159, 8160,  8161, 8172, 8188,
                                8192, 16320, 16384};
    for (int i = 0; i < 60; ++i) lens.push_back(rng() % 17000);
    int impls = 0;
    for (CrcImpl impl : {CrcImpl::tables, CrcImpl::crc_insn, CrcImpl::clmul512}) {
        if (!crc32c_supported(impl)) continue;
        ++impls;
        for (size_t len : lens)
            for (size_t off : {0, 1, 3, 5}) {
                const uint8_t* p = buf.data() + off;
                uint32_t want = crc_bitwise(p, len);
                EXPECT_EQ(crc32c_with(impl, 0, p, len), want) << int(impl) << ": " << len << " at " << off;
                size_t cut = len / 3;
                EXPECT_EQ(crc32c_with(impl, crc32c_with(impl, 0, p, cut), p + cut, len - cut), want)
                    << int(impl) << ": " << len << " cut " << cut;
            }
    }
    EXPECT_GE(impls, 2);  // the tables and at least the CRC instruction on x86-64
    EXPECT_EQ(crc32c(0, buf.data(), 8192), crc_bitwise(buf.data(), 8192));
}

// The entry point takes short inputs (log records) on its own path: every
// length up to past where the three-stream passes begin, at every start
// offset within a word, from zero and continued from a running CRC.
TEST(Crc32c, ShortInputsAgreeWithTheReference) {
    std::mt19937 rng(5);
    std::vector<uint8_t> buf(1000);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    for (size_t len = 0; len <= 800; ++len)
        for (size_t off = 0; off < 8; ++off) {
            const uint8_t* p = buf.data() + off;
            const uint32_t want = crc_bitwise(p, len);
            ASSERT_EQ(crc32c(0, p, len), want) << len << " at " << off;
            const size_t cut = len / 2;
            ASSERT_EQ(crc32c(crc32c(0, p, cut), p + cut, len - cut), want) << len << " cut at " << off;
        }
}

// The sum of a block that holds its own: as if the field were zeros, for
// fields inside and past the first 64 bytes, short and long lengths.
TEST(Crc32c, BlankedFieldCountsAsZeros) {
    std::mt19937 rng(11);
    std::vector<uint8_t> buf(8192);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    struct Case {
        size_t n, off;
    } cases[] = {{8192, 16}, {8192, 4}, {8192, 0}, {8192, 60}, {8192, 61}, {8192, 8188}, {4096, 16},
                 {256, 16},  {256, 252}, {255, 16}, {20, 16},   {4, 0},     {300, 100}};
    for (const Case& c : cases) {
        std::vector<uint8_t> zeroed(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(c.n));
        std::fill_n(zeroed.begin() + static_cast<ptrdiff_t>(c.off), 4, 0);
        for (uint32_t seed : {0u, 0x9E3779B9u})
            EXPECT_EQ(crc32c_blank(seed, buf.data(), c.n, c.off), crc32c(seed, zeroed.data(), c.n))
                << c.n << " at " << c.off << " seed " << seed;
    }
}

// A summed copy: the bytes land at the destination and nowhere past it, and
// the CRC is the reference's, for every length up to past where the
// single-pass path ends, at every alignment of source and destination,
// from zero and from a running CRC.
TEST(Crc32c, CopyGivesTheBytesAndTheirCrc) {
    std::mt19937 rng(9);
    std::vector<uint8_t> buf(1000);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> dst(1100);
    for (size_t len = 0; len <= 800; ++len)
        for (size_t off = 0; off < 8; ++off) {
            const uint8_t* p = buf.data() + off;
            uint8_t* d = dst.data() + 7 - off;
            std::fill(dst.begin(), dst.end(), uint8_t{0xEE});
            const uint32_t want = crc_bitwise(p, len);
            ASSERT_EQ(crc32c_copy(0, d, p, len), want) << len << " at " << off;
            ASSERT_TRUE(std::equal(p, p + len, d)) << len << " at " << off;
            const auto untouched = [](uint8_t b) { return b == 0xEE; };
            ASSERT_TRUE(std::all_of(dst.data(), d, untouched)) << len << " at " << off;
            ASSERT_TRUE(std::all_of(d + len, dst.data() + dst.size(), untouched)) << len << " at " << off;
            const size_t cut = len / 2;
            ASSERT_EQ(crc32c_copy(crc32c(0, p, cut), d, p + cut, len - cut), want) << len << " cut at " << off;
        }
}
