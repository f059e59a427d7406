// DATETIME text: parsing and printing 1M texts of the layout
// "YYYY-MM-DD HH:MI:SS" with our fixed-layout parser and printer against
// glibc's strptime + timegm and gmtime_r + strftime on the same texts and
// values (years 1900 to 2100, whole seconds: what strptime reads). Both
// sides turn text into a count since 1970 and back. check() shows that they
// agree on every text before anything is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_text.h"

using namespace zv::types;

namespace {

// One pass over the corpus handles this many texts, so a time of 20 ms per iteration means 20 ns
// per text.
constexpr int N = 1000000;

struct Corpus {
    std::vector<int64_t> values;  // microseconds, whole seconds
    std::vector<std::string> texts;
};

const Corpus& corpus() {
    // Built once, on the first call, and shared by check() and all four benchmarks. Each benchmark
    // fetches it before its timed loop, so the building is not measured.
    static Corpus c = [] {
        Corpus k;
        // The fixed seed gives the same values, and so the same texts, on every run.
        std::mt19937_64 rng(13);
        // 86399 is 24 * 3600 - 1, the last second of the day.
        tagDateTime lo{1900, 1, 1, 0, 0, 0}, hi{2100, 12, 31, 0, 86399, 0};
        const int64_t a = tm2dt(&lo) / USEC_PER_SEC, b = tm2dt(&hi) / USEC_PER_SEC;
        char buf[DT_TEXT_SIZE];
        for (int i = 0; i < N; ++i) {
            // The draw is made in seconds and then scaled, so each value is a whole multiple of
            // USEC_PER_SEC; values before 1970 are negative. The remainder is below b - a, so b
            // itself is not drawn.
            int64_t v = (a + static_cast<int64_t>(rng() % static_cast<uint64_t>(b - a))) * USEC_PER_SEC;
            k.values.push_back(v);
            // dt2s fills buf and returns the length before emplace_back copies that many
            // characters out of it, so one buffer serves all texts.
            k.texts.emplace_back(buf, dt2s(v, buf, TF_YYYY_MM_DD_TIME));
        }
        return k;
    }();
    return c;
}

int64_t glibc_parse(const std::string& s) {
    struct tm tm = {};
    // INT64_MIN lies far outside the corpus range, so in check() a failed parse shows up as a
    // disagreement.
    if (!strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return INT64_MIN;
    // timegm takes the fields as UTC, so the machine's time zone has no effect.
    return static_cast<int64_t>(timegm(&tm)) * USEC_PER_SEC;
}

int glibc_print(int64_t v, char* out) {
    // Division truncates toward zero, which is exact only for whole seconds: -1500000 would give
    // -1, where the second containing it is -2.
    time_t t = static_cast<time_t>(v / USEC_PER_SEC);
    struct tm tm;
    gmtime_r(&t, &tm);
    return static_cast<int>(strftime(out, DT_TEXT_SIZE, "%Y-%m-%d %H:%M:%S", &tm));
}

void check() {
    const Corpus& c = corpus();
    char a[DT_TEXT_SIZE], b[DT_TEXT_SIZE];
    for (int i = 0; i < N; ++i) {
        int64_t ours = 0;
        const std::string& s = c.texts[i];
        if (dt_parse_dt(s.data(), s.size(), TF_YYYY_MM_DD_TIME, 0, &ours) != DT_OK || ours != c.values[i] ||
            glibc_parse(s) != ours) {
            std::fprintf(stderr, "parsers disagree on %s\n", s.c_str());
            std::exit(1);
        }
        // Both printers start from the stored value, not from the parsed text, and the comparison
        // below covers length as well as characters.
        int n = dt2s(c.values[i], a, TF_YYYY_MM_DD_TIME), m = glibc_print(c.values[i], b);
        if (std::string(a, n) != std::string(b, m)) {
            std::fprintf(stderr, "printers disagree: %s / %s\n", a, b);
            std::exit(1);
        }
    }
}

void BM_ParseOurs(benchmark::State& st) {
    const Corpus& c = corpus();
    for (auto _ : st) {
        int64_t sum = 0;
        for (const std::string& s : c.texts) {
            int64_t v = 0;
            dt_parse_dt(s.data(), s.size(), TF_YYYY_MM_DD_TIME, 0, &v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * N);
}

void BM_ParseGlibc(benchmark::State& st) {
    const Corpus& c = corpus();
    for (auto _ : st) {
        int64_t sum = 0;
        for (const std::string& s : c.texts) sum += glibc_parse(s);
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * N);
}

void BM_PrintOurs(benchmark::State& st) {
    const Corpus& c = corpus();
    char buf[DT_TEXT_SIZE];
    for (auto _ : st) {
        int64_t sum = 0;
        for (int64_t v : c.values) sum += dt2s(v, buf, TF_YYYY_MM_DD_TIME) + buf[3];
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * N);
}

void BM_PrintGlibc(benchmark::State& st) {
    const Corpus& c = corpus();
    char buf[DT_TEXT_SIZE];
    for (auto _ : st) {
        int64_t sum = 0;
        for (int64_t v : c.values) sum += glibc_print(v, buf) + buf[3];
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * N);
}

BENCHMARK(BM_ParseOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseGlibc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintGlibc)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return run_checked_benchmarks(argc, argv, check); }
