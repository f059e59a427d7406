// CRC-16/XMODEM: the check value, the table and short inputs.
#include <gtest/gtest.h>

#include "runtime/crc.h"

using namespace zv::runtime;

namespace {

// Only the low 16 bits are compared where a checksum is expected. A length of -5 gives 0, the same
// as empty input.
TEST(Crc, CheckValueAndEdges) {
    EXPECT_EQ(crc("123456789", 9) & 0xFFFF, 0x31C3);
    EXPECT_EQ(crc("", 0), 0);
    EXPECT_EQ(crc("123", -5), 0);
    EXPECT_EQ(crc("A", 1) & 0xFFFF, 0x58E5);
    EXPECT_EQ(crctttab[0], 0u);
    EXPECT_EQ(crctttab[1], 0x1021u);
    EXPECT_EQ(crctttab[255], 0x1EF0u);
}

TEST(Crc, DetectsASingleBitFlip) {
    char msg[] = "a message of the cluster transport";
    int32_t good = crc(msg, sizeof msg) & 0xFFFF;
    // The length takes in the closing zero byte. The second XOR restores the bit, so each checksum
    // differs from the good message by one bit.
    for (size_t i = 0; i < sizeof msg; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            msg[i] ^= static_cast<char>(1 << bit);
            EXPECT_NE(crc(msg, sizeof msg) & 0xFFFF, good);
            msg[i] ^= static_cast<char>(1 << bit);
        }
    }
}

}  // namespace
