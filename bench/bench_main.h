// The main of a benchmark program whose variants must first be shown to
// compute the same results: check() runs before any timing and ends the
// program when they differ.
#pragma once

#include <benchmark/benchmark.h>

inline int run_checked_benchmarks(int argc, char** argv, void (*check)()) {
    check();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
