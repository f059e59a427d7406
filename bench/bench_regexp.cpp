// REGEXP_LIKE against std::regex (ECMAScript) over the same million short
// texts and the same pattern, in one run:
// - REGEXP_LIKE in a single-byte and in the UTF-8 database set, which
//   compiles its pattern on every call as the SQL function does;
// - std::regex_search with the pattern compiled once, and compiled for every
//   text (the same work shape as the SQL function; over every 100th text).
// Every variant must find the same number of matches; main checks that
// first. One iteration matches all the texts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "runtime/mem.h"
#include "runtime/thd.h"
#include "types/charset/cs_sets.h"
#include "types/str_regexp.h"
#include "types/str_regexp_pcre.h"
#include "bench_main.h"

using namespace zv::types;

namespace {

constexpr int kTexts = 1000000;
const char* const kPattern = "^[a-z]+\\.[a-z]+[0-9]*@[a-z]+\\.(com|org)$";

struct Fixture {
    Thd thd;
    std::vector<std::string> texts;
    std::vector<ZVVar> cells;  // a text cell for each text
    ZVVar pattern{};
    Fixture() {
        init_mem_mgr();
        init_charsets();
        init_regexp();
        init_thd(&thd, THD_MAIN, 64 * 1024);
        set_curr_thd(&thd);
        static const char* const names[] = {"li", "wang", "zhang", "liu", "chen", "yang", "zhao", "huang"};
        static const char* const hosts[] = {"example.com", "mail.org", "corp.net", "example.org"};
        uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1103515245 + 12345, seed >> 16; };
        texts.reserve(kTexts);
        for (int i = 0; i < kTexts; ++i) {
            std::string t = std::string(names[next() % 8]) + "." + names[next() % 8];
            if (next() % 2) t += std::to_string(next() % 1000);
            t += std::string("@") + hosts[next() % 4];
            if (next() % 7 == 0) t[0] = 'Q';  // a few that fail at once
            texts.push_back(t);
        }
        cells.resize(kTexts);
        for (int i = 0; i < kTexts; ++i)
            SetStrVar(&cells[i], texts[i].data(), static_cast<uint32_t>(texts[i].size()));
        SetStrVar(&pattern, kPattern, static_cast<uint32_t>(std::strlen(kPattern)));
    }
};

Fixture& fx() {
    static Fixture f;
    return f;
}

int64_t count_regexp_like(const char* set) {
    Fixture& f = fx();
    f.thd.charset = load_charset(set);
    int64_t n = 0;
    ZVVar args[2];
    ZVVar r{};
    args[1] = f.pattern;
    for (const ZVVar& c : f.cells) {
        args[0] = c;
        regexp_like2(args, &r);
        n += var_truth(&r) == BOOL_TRUE;
    }
    return n;
}

int64_t count_std_regex_once() {
    std::regex re(kPattern, std::regex::ECMAScript);
    int64_t n = 0;
    for (const std::string& t : fx().texts) n += std::regex_search(t, re);
    return n;
}

// Every 100th text only: compiling a std::regex for each of the million
// would take minutes.
constexpr int kPerTextStep = 100;

int64_t count_std_regex_per_text() {
    int64_t n = 0;
    const std::vector<std::string>& texts = fx().texts;
    for (size_t i = 0; i < texts.size(); i += kPerTextStep)
        n += std::regex_search(texts[i], std::regex(kPattern, std::regex::ECMAScript));
    return n;
}

void finish(benchmark::State& st, int step = 1) {
    st.SetItemsProcessed(st.iterations() * kTexts / step);
}

void BM_RegexpLike_Latin1(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(count_regexp_like("latin1"));
    finish(st);
}

void BM_RegexpLike_Utf8(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(count_regexp_like("utf8_general_ci"));
    finish(st);
}

void BM_StdRegex_CompiledOnce(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(count_std_regex_once());
    finish(st);
}

void BM_StdRegex_CompiledPerText(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(count_std_regex_per_text());
    finish(st, kPerTextStep);
}

BENCHMARK(BM_RegexpLike_Latin1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexpLike_Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdRegex_CompiledOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdRegex_CompiledPerText)->Unit(benchmark::kMillisecond);

// Every variant finds the same matches.
void check_outputs() {
    int64_t want = count_std_regex_once();
    int64_t got[] = {count_regexp_like("latin1"), count_regexp_like("utf8_general_ci")};
    for (int64_t g : got) {
        if (g != want) {
            std::fprintf(stderr, "REGEXP_LIKE found %lld matches, std::regex %lld\n", static_cast<long long>(g),
                         static_cast<long long>(want));
            std::exit(1);
        }
    }
    std::printf("%lld of %d texts match\n", static_cast<long long>(want), kTexts);
}

}  // namespace

int main(int argc, char** argv) { return run_checked_benchmarks(argc, argv, check_outputs); }
