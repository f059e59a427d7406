// A cached privilege check (the user's own entry missing, the bits found on
// the second of its two roles, so four probes and two role lists) against
// the same question put to a std::unordered_map of masks under a
// std::shared_mutex (readers shared, the same four probes), from 1 and 8
// threads; and one login's password check with the stored yescrypt string
// of the default cost. Both sides of the first pair are first shown to
// answer alike. Prints the load average and the ratio of checks per
// second (cache / standard) for each thread count.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_pass.h"

using namespace zv::catalog;

namespace {

constexpr int32_t DB = 3, USER = 200, ROLE1 = 150, ROLE2 = 151, OBJS = 10000;

struct StdSide {
    std::unordered_map<uint64_t, uint64_t> masks;  // (grantee, object) -> mask
    std::unordered_map<int32_t, std::vector<int32_t>> roles;
    std::shared_mutex lock;
    static uint64_t key(int32_t g, int32_t o) { return static_cast<uint64_t>(static_cast<uint32_t>(g)) << 32 | static_cast<uint32_t>(o); }
    uint64_t mask(int32_t g, int32_t o) {
        std::shared_lock<std::shared_mutex> r(lock);
        auto it = masks.find(key(g, o));
        return it == masks.end() ? 0 : it->second;
    }
    bool check(int32_t user, int32_t obj, uint64_t m) {
        m &= ~mask(user, obj);
        m &= ~mask(PUBLIC_ROLE_ID, obj);
        if (!m) return true;
        std::vector<int32_t> list;
        {
            std::shared_lock<std::shared_mutex> r(lock);
            list = roles[user];
        }
        for (int32_t role : list) {
            uint64_t left = m & ~mask(role, obj);
            left &= ~mask(PUBLIC_ROLE_ID, obj);
            if (!left) return true;
        }
        return false;
    }
};
StdSide g_std;

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    init_auth_mgr(256, 256, 256, 4);
    cache_join_role(DB, USER, ROLE1);
    cache_join_role(DB, USER, ROLE2);
    g_std.roles[USER] = {ROLE1, ROLE2};
    for (int32_t o = 1; o <= OBJS; ++o) {
        cache_add_auth(DB, ROLE2, 0x100000 + o, 5, 0x1);
        g_std.masks[StdSide::key(ROLE2, 0x100000 + o)] = 0x1;
    }
    for (int32_t o = 1; o <= OBJS; ++o) {
        uint64_t m = 0x1;
        const bool a = cache_check_auth(DB, USER, 0x100000 + o, 5, &m);
        if (!a || !g_std.check(USER, 0x100000 + o, 0x1)) {
            std::fprintf(stderr, "the two sides disagree at object %d\n", o);
            std::exit(1);
        }
    }
}

void BM_CacheCheck(benchmark::State& st) {
    setup();
    int32_t o = static_cast<int32_t>(st.thread_index()) * 977;
    for (auto _ : st) {
        uint64_t m = 0x1;
        benchmark::DoNotOptimize(cache_check_auth(DB, USER, 0x100000 + 1 + o % OBJS, 5, &m));
        ++o;
    }
    st.SetItemsProcessed(st.iterations());
}
void BM_StdMapCheck(benchmark::State& st) {
    setup();
    int32_t o = static_cast<int32_t>(st.thread_index()) * 977;
    for (auto _ : st) {
        benchmark::DoNotOptimize(g_std.check(USER, 0x100000 + 1 + o % OBJS, 0x1));
        ++o;
    }
    st.SetItemsProcessed(st.iterations());
}
void BM_LoginHashCheck(benchmark::State& st) {
    static const std::string stored = hash_password("Secret1");
    for (auto _ : st) benchmark::DoNotOptimize(verify_password("Secret1", stored.c_str()));
    st.counters["cost"] = 0;  // libcrypt's default yescrypt cost (N = 2^15, r = 32)
    st.SetLabel(stored.substr(0, 7));
}

BENCHMARK(BM_CacheCheck)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_StdMapCheck)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LoginHashCheck)->Unit(benchmark::kMillisecond)->Iterations(20);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rate[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_load(const char* when) {
    double l[3] = {};
    if (getloadavg(l, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, l[0], l[1], l[2]);
}

}  // namespace

int main(int argc, char** argv) {
    print_load("before");
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    for (const char* t : {"threads:1", "threads:8"}) {
        const std::string a = std::string("BM_CacheCheck/real_time/") + t, b = std::string("BM_StdMapCheck/real_time/") + t;
        if (rep.rate.count(a) && rep.rate.count(b) && rep.rate[b] > 0)
            std::printf("%s: cache / standard = %.2f\n", t, rep.rate[a] / rep.rate[b]);
    }
    print_load("after");
    return 0;
}
