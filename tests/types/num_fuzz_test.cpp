// The decimal fuzz body over pseudo-random inputs in every build: raw
// values of every length and scale, and decimal texts with signs, points,
// exponents and blanks.
#include <gtest/gtest.h>

#include <random>
#include <string>

#define FUZZ_ORACLE(cond, what) EXPECT_TRUE(cond) << (what)
#include "num_fuzz_body.h"

using namespace zv::types;

namespace {

TEST(NumericFuzz, LawsHoldOnRandomInput) {
    std::mt19937_64 rng(424242);
    const char* const pieces[] = {"0", "9", "5", ".", "-", "+", "e", "E-", "e3", " ", "00", "99999999"};
    std::vector<uint8_t> in;
    for (int i = 0; i < 20000; ++i) {
        in.clear();
        if (i % 2) {
            // Two raw values; short magnitudes often, so that small and
            // equal values meet.
            for (size_t k = 0; k < 2; ++k) {
                size_t len = 1 + rng() % (rng() % 2 ? 17 : 4);
                uint8_t head = static_cast<uint8_t>(rng() % 2 ? rng() % 8 : rng());
                in.push_back(head);
                for (size_t j = 1; j < len; ++j) in.push_back(static_cast<uint8_t>(rng() % 4 ? rng() : 0));
                while (in.size() < (k + 1) * 17) in.push_back(0);
            }
        } else {
            size_t len = rng() % 30;
            std::string text;
            while (text.size() < len) text += pieces[rng() % std::size(pieces)];
            in.assign(text.begin(), text.end());
        }
        fuzz_numeric(in.data(), in.size());
        if (HasFailure()) break;
    }
}

}  // namespace
