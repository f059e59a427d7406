// ALTER TABLE ... ADD on a table of --rows rows against the same on a
// table of --small rows, in process on an internal session:
//
//   bench_alter [--rows N] [--small N] [--repeat N]
//
// Each round adds one column without a default and one with a default
// (whose value the stored rows take through the column's history) to both
// tables; every timing is the median of --repeat rounds. No stored row is
// rewritten, so the ratio large / small stays near 1 whatever the sizes;
// a rewrite would make it grow with rows / small. The tables are loaded
// untimed, by INSERTs of 1,000 rows each in transactions of 10,000 rows,
// and a query after the changes shows that the rows read the new columns.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_db.h"
#include "bench_main.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

using Clock = std::chrono::steady_clock;
using bench_db::Db;
using bench_db::median;
using bench_db::fail;

void run(SltLocalBackend& s, const std::string& sql) {
    const SltReply r = s.run_statement(sql);
    if (!r.ok) fail(sql + ": " + r.error);
}

void load(SltLocalBackend& s, const std::string& table, int rows) {
    run(s, "CREATE TABLE " + table + " (k INTEGER, v INTEGER)");
    for (int at = 0; at < rows;) {
        std::string sql = "INSERT INTO " + table + " VALUES ";
        for (int i = 0; i < 1000 && at < rows; ++i, ++at)
            sql += (i ? ", (" : "(") + std::to_string(at) + ", " + std::to_string(at % 1000) + ")";
        run(s, sql);
        if (at % 10000 == 0 || at == rows) run(s, "COMMIT");
    }
}

double seconds(SltLocalBackend& s, const std::string& sql) {
    const auto start = Clock::now();
    run(s, sql);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000, small = 1000, repeat = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--small")) small = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
    }
    if (rows < 1 || small < 1 || repeat < 1) {
        std::fprintf(stderr, "usage: bench_alter [--rows N>=1] [--small N>=1] [--repeat N>=1]\n");
        return 2;
    }
    print_load("start");
    Db env;
    SltLocalBackend s(Db::db(), 1, false);
    s.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    const auto load_start = Clock::now();
    load(s, "BIG", rows);
    load(s, "SMALL", small);
    std::printf("loaded %d and %d rows in %.1f s\n", rows, small,
                std::chrono::duration<double>(Clock::now() - load_start).count());
    std::vector<double> big_plain, small_plain, big_def, small_def;
    for (int r = 0; r < repeat; ++r) {
        const std::string n = std::to_string(r);
        big_plain.push_back(seconds(s, "ALTER TABLE BIG ADD p" + n + " INTEGER"));
        small_plain.push_back(seconds(s, "ALTER TABLE SMALL ADD p" + n + " INTEGER"));
        big_def.push_back(seconds(s, "ALTER TABLE BIG ADD d" + n + " INTEGER DEFAULT " + n));
        small_def.push_back(seconds(s, "ALTER TABLE SMALL ADD d" + n + " INTEGER DEFAULT " + n));
    }
    const SltReply q = s.run_query("SELECT COUNT(*), SUM(d0) FROM BIG WHERE p0 IS NULL");
    if (!q.ok || q.rows.size() != 1 || q.rows[0].at(0).text != std::to_string(rows) || q.rows[0].at(1).text != "0")
        fail("the large table does not read its new columns: " + (q.ok ? q.rows[0].at(0).text : q.error));
    const auto report = [&](const char* what, double big, double little) {
        std::printf("%-28s %9d rows %.6f s  %6d rows %.6f s  ratio %.2f\n", what, rows, big, small, little,
                    big / little);
    };
    report("ADD COLUMN", median(big_plain), median(small_plain));
    report("ADD COLUMN ... DEFAULT", median(big_def), median(small_def));
    print_load("end");
    return 0;
}
