// The frame of a benchmark that times one piece of work on our server and
// on PostgreSQL in turn: both servers and one session on each (BenchPair),
// and rounds that run the two sides in an order turning each round, check
// what both hold afterwards and report the median ratio of our time to
// theirs (paired_rounds).
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_servers.h"

namespace bench_servers {

// Both servers of a run and one session on each; ok() when all are up.
// The sessions close and the servers stop when it goes.
struct BenchPair {
    BenchServers servers;
    zv::client::ZcConn* ours = nullptr;
    PGconn* pg = nullptr;

    BenchPair(const char* name, const std::string& build) : servers(name, build) {
        ours = servers.up() ? connect_ours(servers.our_port) : nullptr;
        pg = ours ? connect_pg(servers.pg_port) : nullptr;
    }
    ~BenchPair() {
        if (pg) PQfinish(pg);
        if (ours) {
            zv::client::zc_close(ours);
            delete ours;
        }
    }
    bool ok() const { return ours && pg; }
    BenchPair(const BenchPair&) = delete;
    BenchPair& operator=(const BenchPair&) = delete;
};

// Seconds run takes, or -1 when it answers false.
template <class Run>
double seconds_of(Run run) {
    const auto t0 = Clock::now();
    if (!run()) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One round's parts, each given the round's number: prepare (untimed; may
// be empty), each side's work in seconds (negative on a failure) and check,
// which says on stderr and answers false when what the servers hold is not
// what the round should have left.
struct PairedRound {
    std::function<bool(int)> prepare;
    std::function<double(int)> ours;
    std::function<double(int)> pg;
    std::function<bool(int)> check;
};

// Runs reps rounds, the side going first turning each round, printing each
// round's times (what a round does: what) and then the median ratio ours /
// PostgreSQL as "figure: median ratio ours / PostgreSQL r"; false as soon
// as a round fails.
inline bool paired_rounds(const char* figure, const std::string& what, int reps, const PairedRound& r) {
    std::vector<double> ratios;
    for (int rep = 0; rep < reps; ++rep) {
        if (r.prepare && !r.prepare(rep)) return false;
        double t[2] = {};
        for (int k = 0; k < 2; ++k) {
            if ((k + rep) % 2 == 0) t[0] = r.ours(rep);
            else t[1] = r.pg(rep);
        }
        if (t[0] < 0 || t[1] < 0) {
            std::fprintf(stderr, "round %d failed on %s\n", rep, t[0] < 0 ? "our server" : "PostgreSQL");
            return false;
        }
        if (!r.check(rep)) return false;
        ratios.push_back(t[0] / t[1]);
        std::printf("rep %d (%s): ours %.3f s, PostgreSQL %.3f s\n", rep, what.c_str(), t[0], t[1]);
    }
    std::printf("%s: median ratio ours / PostgreSQL %.3f\n", figure, median(ratios));
    return true;
}

}  // namespace bench_servers
