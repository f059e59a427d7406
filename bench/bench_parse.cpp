// The parser against SQLite's sqlite3_prepare_v2 on a mix of 10,000
// statements that both accept: short and long SELECTs with joins, grouping,
// sub-queries, CASE and set operations. Ours turns each text into its raw
// statement records; SQLite's prepares each (parse, name resolution and code
// generation) against an in-memory database holding the tables. The program
// ends by printing the ratio of the two times.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/mem.h"
#include "sql/grammar/parse_entry.h"
#include "test_thd.h"
#include "types/charset/cs_sets.h"

namespace {

constexpr int STATEMENTS = 10000;

std::string columns(std::mt19937& rng, int n) {
    static const char* const cols[] = {"a", "b", "c", "d", "e"};
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += ", ";
        s += std::string(cols[rng() % 5]) + " + " + std::to_string(rng() % 100) + " * " + cols[rng() % 5] +
             " AS x" + std::to_string(i);
    }
    return s;
}

std::string long_condition(std::mt19937& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += i % 3 ? " OR " : " AND ";
        s += "(a = " + std::to_string(rng() % 1000) + " AND b <> 'v" + std::to_string(i) + "')";
    }
    return s;
}

// The mix: mostly short statements, some long ones.
std::vector<std::string> statement_mix() {
    std::mt19937 rng(12345);
    std::vector<std::string> out;
    for (int i = 0; i < STATEMENTS; ++i) {
        const std::string n = std::to_string(rng() % 1000);
        switch (i % 8) {
        case 0:
        case 1: out.push_back("SELECT a, b FROM t1 WHERE c = " + n); break;
        case 2:
            out.push_back("SELECT a + b * 2 AS x, CASE WHEN c > " + n +
                          " THEN 'big' ELSE 'small' END FROM t1 WHERE a BETWEEN " + n + " AND " + n +
                          " + 10 AND b IN (1, 2, 3) ORDER BY x DESC LIMIT 10");
            break;
        case 3:
            out.push_back("SELECT t1.a, t2.b FROM t1 JOIN t2 ON t1.a = t2.a LEFT JOIN t3 ON t3.c = t2.c "
                          "WHERE t2.c IS NOT NULL AND t1.e LIKE 'x%'");
            break;
        case 4:
            out.push_back("SELECT a, count(*), max(b) FROM t1 WHERE b > (SELECT avg(b) FROM t2 WHERE t2.d = " + n +
                          ") GROUP BY a HAVING count(*) > 1");
            break;
        case 5: out.push_back("SELECT a FROM t1 WHERE d < " + n + " UNION ALL SELECT b FROM t2 ORDER BY 1"); break;
        case 6:
            out.push_back("SELECT " + columns(rng, 40) + " FROM t1 WHERE " + long_condition(rng, 30) +
                          " ORDER BY 1, 2, 3");
            break;
        default:
            out.push_back("SELECT DISTINCT coalesce(a, b, 0), abs(c - " + n +
                          ") FROM t1 AS x WHERE NOT EXISTS (SELECT 1 FROM t2 WHERE t2.a = x.a) AND x.b IS NULL");
            break;
        }
    }
    return out;
}

const std::vector<std::string>& mix() {
    static const std::vector<std::string> m = statement_mix();
    return m;
}

size_t mix_bytes() {
    size_t n = 0;
    for (const std::string& s : mix()) n += s.size();
    return n;
}

struct Zovu {
    TestThd thd;
    Zovu() { init_charsets(); }
};

Zovu& zovu() {
    static Zovu z;
    return z;
}

sqlite3* sqlite_db() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
        for (const char* t : {"t1", "t2", "t3"}) {
            const std::string ddl = std::string("CREATE TABLE ") + t + "(a INTEGER, b INTEGER, c INTEGER, d INTEGER, e TEXT)";
            if (sqlite3_exec(d, ddl.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        }
        return d;
    }();
    return db;
}

// Each statement is parsed in a context that is reset after it, as a task
// worker's context is reset after each request.
void BM_Parse_Zovu(benchmark::State& st) {
    zovu();
    BinMem* mem = create_bin_mem(curr_mem(), 64 * 1024, false);
    MemSwitch sw(as_ctx(mem));
    for (auto _ : st) {
        for (const std::string& s : mix()) {
            benchmark::DoNotOptimize(parse_str(s.c_str(), false, DIALECT_DEFAULT));
            as_ctx(mem)->reset(as_ctx(mem));
        }
    }
    st.SetItemsProcessed(st.iterations() * STATEMENTS);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * mix_bytes()));
}

void BM_Prepare_Sqlite(benchmark::State& st) {
    sqlite3* db = sqlite_db();
    for (auto _ : st) {
        for (const std::string& s : mix()) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db, s.c_str(), static_cast<int>(s.size()), &stmt, nullptr);
            sqlite3_finalize(stmt);
        }
    }
    st.SetItemsProcessed(st.iterations() * STATEMENTS);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * mix_bytes()));
}

BENCHMARK(BM_Parse_Zovu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prepare_Sqlite)->Unit(benchmark::kMillisecond);

// Both accept every statement of the mix.
void check_mix() {
    zovu();
    for (const std::string& s : mix()) {
        try {
            parse_str(s.c_str(), false, DIALECT_DEFAULT);
        } catch (const RkError&) {
            std::fprintf(stderr, "not parsed: %s\n", s.c_str());
            std::exit(1);
        }
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(sqlite_db(), s.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "not prepared by SQLite: %s\n%s\n", s.c_str(), sqlite3_errmsg(sqlite_db()));
            std::exit(1);
        }
        sqlite3_finalize(stmt);
    }
}

// Keeps the real time of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    print_load("start");
    check_mix();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.times["BM_Parse_Zovu"], theirs = reporter.times["BM_Prepare_Sqlite"];
    if (ours > 0 && theirs > 0)
        std::printf("parse time / SQLite prepare time: %.2f (below 1: faster than SQLite)\n", ours / theirs);
    benchmark::Shutdown();
    print_load("end");
    return 0;
}
