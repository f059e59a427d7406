// CRC-32C against a bit-at-a-time reference: the fast and the table paths,
// every length around the stream sizes, odd alignments and chaining.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "storage/file/crc32c.h"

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
    EXPECT_EQ(crc32c_portable(0, "123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32c(0, "", 0), 0u);
    std::vector<uint8_t> zeros(32, 0);
    EXPECT_EQ(crc32c(0, zeros.data(), 32), 0x8A9136AAu);  // published vector: 32 zero bytes
}

TEST(Crc32c, AllPathsAgreeWithReference) {
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(3 * 2720 * 2 + 4096);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    // Lengths around the three-stream pass sizes (3 x 256, 3 x 2720) and
    // whole blocks, at odd start offsets.
    std::vector<size_t> lens = {1, 7, 8, 9, 767, 768, 769, 1535, 1536, 2048, 4096, 8159, 8160, 8161, 8172, 8188, 8192,
                                16320, 16384};
    for (int i = 0; i < 40; ++i) lens.push_back(rng() % 17000);
    for (size_t len : lens)
        for (size_t off : {0, 1, 3, 5}) {
            const uint8_t* p = buf.data() + off;
            uint32_t want = crc_bitwise(p, len);
            EXPECT_EQ(crc32c(0, p, len), want) << len << " at " << off;
            EXPECT_EQ(crc32c_portable(0, p, len), want) << len << " at " << off;
            size_t cut = len / 3;
            EXPECT_EQ(crc32c(crc32c(0, p, cut), p + cut, len - cut), want) << len << " cut " << cut;
        }
}
