// The parser against SQLite's sqlite3_prepare_v2 on a mix of 10,000
// statements that both accept: short and long SELECTs with joins, grouping,
// sub-queries, CASE and set operations; short INSERT, UPDATE and DELETE; a
// long table definition; a large routine of DML (for SQLite, the same body
// as a trigger's). Ours turns each text into its raw
// statement records; SQLite's prepares each (parse, name resolution and code
// generation) against an in-memory database holding the tables. The program
// ends by printing the ratio of the two times.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "parse_mix.h"
#include "runtime/mem.h"
#include "sql/grammar/parse_entry.h"
#include "test_thd.h"
#include "types/charset/cs_sets.h"

using namespace zv::sql;

namespace {

using parse_mix::STATEMENTS;
using parse_mix::Statement;

const std::vector<Statement>& mix() {
    static const std::vector<Statement> m = parse_mix::statement_mix();
    return m;
}

size_t mix_bytes() {
    size_t n = 0;
    for (const Statement& s : mix()) n += s.ours.size();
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
        for (const Statement& s : mix()) {
            benchmark::DoNotOptimize(parse_str(s.ours.c_str(), false, DIALECT_DEFAULT));
            as_ctx(mem)->reset(as_ctx(mem));
        }
    }
    st.SetItemsProcessed(st.iterations() * STATEMENTS);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * mix_bytes()));
}

void BM_Prepare_Sqlite(benchmark::State& st) {
    sqlite3* db = sqlite_db();
    for (auto _ : st) {
        for (const Statement& s : mix()) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db, s.sqlite.c_str(), static_cast<int>(s.sqlite.size()), &stmt, nullptr);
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
    for (const Statement& s : mix()) {
        try {
            parse_str(s.ours.c_str(), false, DIALECT_DEFAULT);
        } catch (const RkError&) {
            std::fprintf(stderr, "not parsed: %s\n", s.ours.c_str());
            std::exit(1);
        }
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(sqlite_db(), s.sqlite.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "not prepared by SQLite: %s\n%s\n", s.sqlite.c_str(), sqlite3_errmsg(sqlite_db()));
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
