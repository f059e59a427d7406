// What every benchmark program shares: the machine's load average printed
// at the start and the end of a run, so that a reader can judge it (the
// machine is shared), and the main of a program whose variants must first
// be shown to compute the same results: check() runs before any timing and
// ends the program when they differ.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

inline void print_load(const char* when) {
    double l[3] = {};
    if (getloadavg(l, 3) < 0) return;
    std::printf("load average at %s: %.2f %.2f %.2f\n", when, l[0], l[1], l[2]);
    std::fflush(stdout);
}

// check may be null: nothing to compare first.
inline int run_checked_benchmarks(int argc, char** argv, void (*check)()) {
    print_load("start");
    if (check) check();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_load("end");
    return 0;
}
