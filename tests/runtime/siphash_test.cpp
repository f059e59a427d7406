/*
 * Checks siphash24 against known outputs for four message lengths, then checks that a changed key
 * gives a different value.
 */
#include "runtime/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>

using zv::runtime::siphash24;

// The published vectors: key 00 01 .. 0f, messages 00 01 .. of each length.
TEST(SipHash, GivesThePublishedVectors) {
    uint8_t key[16], msg[16];
    for (int i = 0; i < 16; ++i) key[i] = msg[i] = static_cast<uint8_t>(i);
    uint64_t k0 = 0, k1 = 0;
    // Going from the highest byte down packs each half little-endian: k0 becomes
    // 0x0706050403020100, k1 0x0F0E0D0C0B0A0908.
    for (int i = 7; i >= 0; --i) {
        k0 = k0 << 8 | key[i];
        k1 = k1 << 8 | key[8 + i];
    }
    const struct {
        size_t len;
        uint64_t want;
    } cases[] = {{0, 0x726FDB47DD0E0E31ull}, {1, 0x74F839C593DC67FDull}, {8, 0x93F5F5799A932462ull},
                 {15, 0xA129CA6149BE45E5ull}};
    for (const auto& c : cases) EXPECT_EQ(siphash24(k0, k1, msg, c.len), c.want) << c.len;
    EXPECT_NE(siphash24(k0 + 1, k1, msg, 15), 0xA129CA6149BE45E5ull) << "another key, another value";
}
