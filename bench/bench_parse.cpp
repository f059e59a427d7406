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

std::string long_table(std::mt19937& rng, int i) {
    static const char* const types[] = {"INT", "VARCHAR(40)", "NUMERIC(12, 2)", "DATE", "BIGINT"};
    std::string s = "CREATE TABLE nt" + std::to_string(i) + " (c0 INT NOT NULL";
    for (int c = 1; c < 30; ++c) {
        s += ", c" + std::to_string(c) + " " + types[rng() % 5];
        if (c % 4 == 0) s += " NOT NULL";
        if (c % 7 == 0) s += " DEFAULT " + std::to_string(rng() % 100);
    }
    return s + ", PRIMARY KEY (c0), UNIQUE (c1, c2), CHECK (c3 > 0 AND c3 < 1000), CHECK (c5 IS NOT NULL OR c6 > 1))";
}

// The body of a large routine: DML statements with conditions, ended by ";".
std::string routine_body(std::mt19937& rng) {
    std::string s;
    for (int k = 0; k < 24; ++k) {
        const std::string n = std::to_string(rng() % 1000);
        switch (k % 3) {
        case 0: s += "UPDATE t1 SET b = b + " + n + ", e = 'u" + n + "' WHERE a = " + n + " AND c > d; "; break;
        case 1: s += "INSERT INTO t2 (a, b, c) SELECT a, b, c FROM t1 WHERE d = " + n + "; "; break;
        default: s += "DELETE FROM t3 WHERE a < " + n + " AND e LIKE 'k%'; "; break;
        }
    }
    return s;
}

// One statement of the mix, in each side's words: the same text but for
// the large routine, which SQLite has only as a trigger's body.
struct Statement {
    std::string ours;
    std::string sqlite;
};

// The mix: mostly short statements, queries and DML, with long ones
// among them: a long query, a long table definition, a large routine.
std::vector<Statement> statement_mix() {
    std::mt19937 rng(12345);
    std::vector<Statement> out;
    auto both = [&](const std::string& text) { out.push_back({text, text}); };
    for (int i = 0; i < STATEMENTS; ++i) {
        const std::string n = std::to_string(rng() % 1000);
        switch (i % 16) {
        case 0:
        case 1:
        case 14: both("SELECT a, b FROM t1 WHERE c = " + n); break;
        case 2: both("INSERT INTO t1 (a, b, e) VALUES (" + n + ", " + n + " + 1, 'v" + n + "')"); break;
        case 3: both("UPDATE t1 SET b = b + 1, e = 'w' WHERE a = " + n); break;
        case 4: both("DELETE FROM t2 WHERE c < " + n + " AND d IS NULL"); break;
        case 5:
            both("SELECT a + b * 2 AS x, CASE WHEN c > " + n + " THEN 'big' ELSE 'small' END FROM t1 WHERE a BETWEEN " +
                 n + " AND " + n + " + 10 AND b IN (1, 2, 3) ORDER BY x DESC LIMIT 10");
            break;
        case 6:
            both("SELECT t1.a, t2.b FROM t1 JOIN t2 ON t1.a = t2.a LEFT JOIN t3 ON t3.c = t2.c "
                 "WHERE t2.c IS NOT NULL AND t1.e LIKE 'x%'");
            break;
        case 7:
            both("SELECT a, count(*), max(b) FROM t1 WHERE b > (SELECT avg(b) FROM t2 WHERE t2.d = " + n +
                 ") GROUP BY a HAVING count(*) > 1");
            break;
        case 8: both("SELECT a FROM t1 WHERE d < " + n + " UNION ALL SELECT b FROM t2 ORDER BY 1"); break;
        case 9: both("SELECT " + columns(rng, 40) + " FROM t1 WHERE " + long_condition(rng, 30) + " ORDER BY 1, 2, 3"); break;
        case 10:
            both("SELECT DISTINCT coalesce(a, b, 0), abs(c - " + n +
                 ") FROM t1 AS x WHERE NOT EXISTS (SELECT 1 FROM t2 WHERE t2.a = x.a) AND x.b IS NULL");
            break;
        case 11: both("INSERT INTO t2 (a, b, c) VALUES (1, 2, " + n + "), (3, 4, " + n + "), (5, 6, 7)"); break;
        case 12: both("UPDATE t2 SET c = (SELECT max(c) FROM t3 WHERE t3.a = t2.a) WHERE b > " + n); break;
        case 13: both(long_table(rng, i)); break;
        default: {
            const std::string body = routine_body(rng), id = std::to_string(i);
            out.push_back({"CREATE OR REPLACE PROCEDURE p" + id + " IS BEGIN " + body + "END",
                           "CREATE TRIGGER tr" + id + " AFTER INSERT ON t1 BEGIN " + body + "END"});
            break;
        }
        }
    }
    return out;
}

const std::vector<Statement>& mix() {
    static const std::vector<Statement> m = statement_mix();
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
