// tag_hash: fixed values (stored partition numbers depend on them), the
// signed tail bytes, the seed, the range and alignment independence.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "runtime/hash_func.h"

using namespace zv::runtime;

namespace {

// Pins tag_hash to literal results, then tests its range on random keys. With no key bytes the
// seed alone is reduced: 12345 stays as it is, 2000000 becomes 951417 and -2000000 becomes
// -951417, so results keep a sign.
TEST(TagHash, KnownValues) {
    struct Case { const char* key; int32_t n; int32_t seed; int32_t hash; } cases[] = {
        {"abc", 3, 0, 136320}, {"abcd", 4, 0, 210551}, {"\xff", 1, 0, -1},
        {"abcdefgh", 8, 0, -366620}, {"", 0, 0, 0}, {"abc", 0, 12345, 12345},
        {"a", 1, 1, 68}, {"", 0, 2000000, 951417}, {"", 0, -2000000, -951417},
    };
    for (const Case& c : cases) EXPECT_EQ(tag_hash(c.seed, c.key, c.n), c.hash) << c.key;
}

TEST(TagHash, RangeAndAlignment) {
    // The fixed seed makes each run test the same keys, so a failure can be repeated.
    std::mt19937 rng(5);
    alignas(8) unsigned char buf[64];
    for (int k = 0; k < 2000; ++k) {
        int32_t n = static_cast<int32_t>(rng() % 40);
        for (int i = 0; i < n + 1; ++i) buf[i] = static_cast<unsigned char>(rng());
        auto seed = static_cast<int32_t>(rng());
        // buf is aligned to 8, so buf + 1 is an odd address; the copy below holds the same bytes
        // aligned.
        int32_t h = tag_hash(seed, buf + 1, n);
        ASSERT_GE(h, -(HASH_MOD - 1));
        ASSERT_LE(h, HASH_MOD - 1);
        alignas(8) unsigned char copy[64];
        std::memcpy(copy, buf + 1, n);
        ASSERT_EQ(tag_hash(seed, copy, n), h);
    }
}

}  // namespace
