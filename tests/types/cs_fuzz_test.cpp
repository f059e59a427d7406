// The fuzz body over a few thousand pseudo-random inputs, so that every
// build (and the sanitizer builds in particular) runs it and its laws:
// random bytes mixed with pieces of well-formed text of each family.
#include <gtest/gtest.h>

#include <random>

#define FUZZ_ORACLE(cond, what) EXPECT_TRUE(cond) << (what)
#include "cs_fuzz_body.h"
#include "test_thd.h"

using namespace zv::types;

namespace {

TEST(CharsetFuzz, RandomTextThroughEverySet) {
    init_charsets();
    TestThd thd;
    std::mt19937 rng(20261213);
    const std::string pieces[] = {
        "\xC4\xE3", "\x81\x30\x81\x30", "\xE3\x32\x9A\x35", "\xE4\xBD\xA0", "\x8F\xB0\xA1", "\x8E\xB1",
        "%", "_", "\\", " ", "a", "Z", std::string("\0", 1), "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF",
        "\xE0\x82\xB0", "\xA3\xC0", "\x81\xAD", "\xA2\xE6",
    };
    std::vector<uint8_t> in;
    for (int i = 0; i < 4000; ++i) {
        in.clear();
        in.push_back(static_cast<uint8_t>(i % 128));
        in.push_back(static_cast<uint8_t>(rng()));
        size_t len = rng() % 40;
        while (in.size() < len + 2) {
            if (rng() % 3) {
                in.push_back(static_cast<uint8_t>(rng()));
            } else {
                const std::string& p = pieces[rng() % std::size(pieces)];
                in.insert(in.end(), p.begin(), p.end());
            }
        }
        fuzz_charsets(in.data(), in.size());
    }
    EXPECT_EQ(curr_thd()->res_count, 0u);
}

// Inputs the fuzzer found, each a broken law before its fix: two
// descriptor bytes, then the text.
TEST(CharsetFuzz, InputsTheFuzzerFound) {
    init_charsets();
    TestThd thd;
    const std::string found[] = {
        // latin7_general_ci: a key ordered a text before another that the
        // comparison put after it.
        "\x28\xE1\xFD\xFA\xFF\x20\xFD\xFA\xFF\x24",
    };
    for (const std::string& in : found) {
        SCOPED_TRACE(in);
        fuzz_charsets(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    }
    EXPECT_EQ(curr_thd()->res_count, 0u);
}

}  // namespace
