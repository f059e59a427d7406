// The spatial fuzz body over pseudo-random inputs in every build: valid
// values with bytes flipped, cut or appended, and texts assembled from the
// pieces the reader cares about.
#include <gtest/gtest.h>

#include <random>
#include <string>

#define FUZZ_ORACLE(cond, what) EXPECT_TRUE(cond) << (what)
#include "spatial_fuzz_body.h"
#include "test_thd.h"

using namespace zv::types;

namespace {

TEST(SpatialFuzz, LawsHoldOnRandomInput) {
    TestThd t;
    std::mt19937_64 rng(4141);
    ShapeGen g(4142, 1 << 20);
    const char* const pieces[] = {"1", "-2.5", "1e3", "1e999", ",", " ", ".", "+", "x", "nan", "0x1", "\t", "7"};
    int accepted[7] = {};
    for (int i = 0; i < 20000; ++i) {
        std::string in(1, static_cast<char>(rng()));
        const int pick = static_cast<uint8_t>(in[0]) % 7;
        if (pick >= 5) {
            // Numbers joined by commas, box corners in order, with now and
            // then a piece that the reader must refuse.
            const int n = pick == 5 ? 2 : 4;
            double v[4];
            for (double& x : v) x = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 64;
            if (n == 4) {
                if (v[0] > v[2]) std::swap(v[0], v[2]);
                if (v[1] > v[3]) std::swap(v[1], v[3]);
            }
            for (int k = 0; k < n; ++k) {
                if (k) in += rng() % 4 ? "," : " , ";
                in += std::to_string(v[k]);
            }
            if (rng() % 4 == 0) in.insert(rng() % in.size(), pieces[rng() % std::size(pieces)]);
        } else {
            std::string v = shape_bytes(rng() % 2 ? g.area() : g.line());
            if (pick >= 2) v.resize(pick == 2 ? 32 + rng() % 40 : pick == 3 ? 16 : 32);
            if (rng() % 3 == 0 && !v.empty()) v[rng() % v.size()] ^= static_cast<char>(1 << (rng() % 8));
            if (rng() % 5 == 0) v.resize(rng() % (v.size() + 2));
            in += v;
        }
        accepted[pick] += fuzz_spatial(reinterpret_cast<const uint8_t*>(in.data()), in.size());
        if (HasFailure()) {
            ADD_FAILURE() << "input of " << in.size() << " bytes, kind " << pick;
            break;
        }
    }
    // Every kind of input is accepted often enough for its laws to count.
    for (int k = 0; k < 7; ++k) EXPECT_GT(accepted[k], 150) << k;
}

}  // namespace
