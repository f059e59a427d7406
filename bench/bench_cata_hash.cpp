// Catalog hash lookups against std::unordered_map under a std::shared_mutex
// (readers take it shared), on the same catalog-style keys ("T3|1|1|
// TABLE_0000042"), 10,000 and 1,000,000 entries, 1 and 8 threads. Each
// thread walks the same shuffled order of the keys from its own starting
// point. Both maps are sized for their entries: the catalog table has the
// default 4 partitions with one bucket per entry, the standard map is
// reserved for them. Every key is first checked to give the same value on
// both sides. Prints the load average before and after, and the ratio of
// lookups per second (catalog / standard) for each case.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/cache/cata_hash.h"
#include "test_thd.h"

using namespace zv::catalog;

namespace {

constexpr int32_t PARTIS = 4;

struct Keys {
    std::vector<std::string> text;
    std::vector<int> order;  // the shuffled walk
    CataHashTable* cata = nullptr;
    std::unordered_map<std::string, void*> std_map;
    std::shared_mutex std_lock;
};

std::map<int64_t, Keys> g_keys;

Keys& make_keys(int64_t n) {
    Keys& k = g_keys[n];
    k.text.reserve(n);
    for (int64_t i = 0; i < n; ++i) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "T3|1|1|TABLE_%07lld", static_cast<long long>(i));
        k.text.emplace_back(buf);
    }
    k.order.resize(n);
    for (int64_t i = 0; i < n; ++i) k.order[i] = static_cast<int>(i);
    std::shuffle(k.order.begin(), k.order.end(), std::mt19937(42));
    k.cata = make_cata_hash(static_cast<int32_t>(std::max<int64_t>(1, n / PARTIS)), PARTIS);
    k.std_map.reserve(n);
    for (int64_t i = 0; i < n; ++i) {
        void* v = &k.text[i];
        cata_hash_add(k.cata, k.text[i].c_str(), v);
        k.std_map.emplace(k.text[i], v);
    }
    return k;
}

// Both sides find every key with its own value.
bool agree(Keys& k) {
    for (const std::string& s : k.text) {
        void* a = cata_hash_get(k.cata, s.c_str());
        auto it = k.std_map.find(s);
        if (!a || it == k.std_map.end() || a != it->second || a != &s) return false;
    }
    return cata_hash_get(k.cata, "T3|1|1|NO_SUCH_TABLE") == nullptr;
}

// Keeps the lookups per second of every run as the library reports them,
// so that the two sides of each case can be set against each other.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;

    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rate[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void BM_CataHash(benchmark::State& st) {
    Keys& k = g_keys.at(st.range(0));
    size_t n = k.order.size(), i = (static_cast<size_t>(st.thread_index()) * 7919) % n;
    for (auto _ : st) {
        benchmark::DoNotOptimize(cata_hash_get(k.cata, k.text[k.order[i]].c_str()));
        if (++i == n) i = 0;
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_StdSharedMutex(benchmark::State& st) {
    Keys& k = g_keys.at(st.range(0));
    size_t n = k.order.size(), i = (static_cast<size_t>(st.thread_index()) * 7919) % n;
    for (auto _ : st) {
        void* v;
        {
            std::shared_lock<std::shared_mutex> g(k.std_lock);
            auto it = k.std_map.find(k.text[k.order[i]]);
            v = it == k.std_map.end() ? nullptr : it->second;
        }
        benchmark::DoNotOptimize(v);
        if (++i == n) i = 0;
    }
    st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_CataHash)->Arg(10000)->Arg(1000000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_StdSharedMutex)->Arg(10000)->Arg(1000000)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    static TestThd main_thd;
    print_load("start");
    for (int64_t n : {10000, 1000000}) {
        if (!agree(make_keys(n))) {
            std::printf("the maps disagree on %lld keys\n", static_cast<long long>(n));
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (int64_t n : {10000, 1000000}) {
        for (int th : {1, 8}) {
            std::string tail = "/" + std::to_string(n) + "/real_time/threads:" + std::to_string(th);
            double cata = reporter.rate["BM_CataHash" + tail], stdm = reporter.rate["BM_StdSharedMutex" + tail];
            if (cata > 0 && stdm > 0)
                std::printf("%7lld entries, %d thread%s: catalog %.1f M/s, std::unordered_map + shared_mutex %.1f M/s, "
                            "ratio %.2f\n",
                            static_cast<long long>(n), th, th > 1 ? "s" : " ", cata / 1e6, stdm / 1e6, cata / stdm);
        }
    }
    print_load("end");
    return 0;
}
