// INTERSECTS of random polygons: the sweep (disjoint_curves) against the
// brute-force reference that compares every edge with every edge
// (disjoint_brute), on the same pairs in the same run. Each pair is two
// star-shaped polygons of n vertices; a third of the pairs cross, a third
// lie apart within each other's box, a third nest without crossing, so
// both sides often must look at every edge before they answer. check()
// shows that both answer alike on every pair, then prints the machine's
// load average and the time ratio by size, and the size from which the
// sweep is faster; the benchmarks then time both at each size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_main.h"
#include "types/spatial/spatial_curve.h"

using namespace zv::types;

namespace {

constexpr int PAIRS = 64;
const int sizes[] = {4, 8, 16, 32, 64, 100, 200, 400};

GeoShape star(std::mt19937_64& rng, int n, double cx, double cy, double r) {
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> angles(static_cast<size_t>(n));
    for (double& a : angles) a = u(rng) * 2 * M_PI;
    std::sort(angles.begin(), angles.end());
    GeoShape s;
    std::vector<GeoPt> ring;
    for (double a : angles) {
        double rr = r * (0.6 + 0.4 * u(rng));
        ring.push_back(GeoPt{cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    ring.push_back(ring.front());
    s.parts.push_back(ring);
    s.box = GeoBox{cx - r, cy - r, cx + r, cy + r};
    return s;
}

struct Pair {
    wks_polygon a, b;
};

std::vector<Pair>& pairs_of(int n) {
    static std::vector<std::vector<Pair>> all(std::size(sizes));
    size_t k = 0;
    while (sizes[k] != n) ++k;
    if (all[k].empty()) {
        std::mt19937_64 rng(static_cast<uint64_t>(n));
        for (int i = 0; i < PAIRS; ++i) {
            double dx = i % 3 == 0 ? 0.8 : i % 3 == 1 ? 1.9 : 0;
            double rb = i % 3 == 2 ? 0.25 : 1;
            all[k].push_back(Pair{wks_polygon(star(rng, n, 0, 0, 1)), wks_polygon(star(rng, n, dx, 0.3, rb))});
        }
    }
    return all[k];
}

template <int (*Test)(const wks_curve&, const wks_curve&)>
int run_all(const std::vector<Pair>& pairs) {
    int met = 0;
    for (const Pair& p : pairs) met += !Test(p.a, p.b);
    return met;
}

template <int (*Test)(const wks_curve&, const wks_curve&)>
double seconds_per_pass(const std::vector<Pair>& pairs) {
    int reps = 1;
    for (;;) {
        auto t0 = std::chrono::steady_clock::now();
        int sink = 0;
        for (int r = 0; r < reps; ++r) sink += run_all<Test>(pairs);
        benchmark::DoNotOptimize(sink);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s > 0.2) return s / reps;
        reps *= 2;
    }
}

void check() {
    for (int n : sizes) {
        for (const Pair& p : pairs_of(n))
            if (disjoint_curves(p.a, p.b) != disjoint_brute(p.a, p.b)) {
                std::fprintf(stderr, "sweep and all pairs differ at %d vertices\n", n);
                std::exit(1);
            }
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("%8s %12s %12s %8s %6s\n", "vertices", "sweep us", "all-pairs us", "ratio", "met");
    int wins_from = 0;
    for (int n : sizes) {
        const auto& pairs = pairs_of(n);
        double sweep = seconds_per_pass<disjoint_curves>(pairs), brute = seconds_per_pass<disjoint_brute>(pairs);
        std::printf("%8d %12.1f %12.1f %8.2f %6d\n", n, sweep * 1e6 / PAIRS, brute * 1e6 / PAIRS, brute / sweep,
                    run_all<disjoint_curves>(pairs));
        if (brute > sweep && !wins_from) wins_from = n;
        if (brute <= sweep) wins_from = 0;
    }
    std::printf("the sweep is faster from %d vertices on\n", wins_from);
}

void BM_Sweep(benchmark::State& st) {
    const auto& pairs = pairs_of(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(run_all<disjoint_curves>(pairs));
    st.SetItemsProcessed(st.iterations() * PAIRS);
}
void BM_AllPairs(benchmark::State& st) {
    const auto& pairs = pairs_of(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(run_all<disjoint_brute>(pairs));
    st.SetItemsProcessed(st.iterations() * PAIRS);
}
BENCHMARK(BM_Sweep)->Arg(16)->Arg(100)->Arg(400);
BENCHMARK(BM_AllPairs)->Arg(16)->Arg(100)->Arg(400);

}  // namespace

int main(int argc, char** argv) { return run_checked_benchmarks(argc, argv, check); }
