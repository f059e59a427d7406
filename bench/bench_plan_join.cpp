// Planning a join of many tables against SQLite's sqlite3_prepare_v2 +
// sqlite3_finalize of the same statement, over the same schema in both:
// J0 ... J63 (K INTEGER, V INTEGER), a few rows each, made through SQL.
//
//   bench_plan_join [--repeat N]
//
// Shapes: a chain (J0.V = J1.K AND J1.V = J2.K ...) and a star (J0.K =
// Ji.K for every i) of 64 tables, the most one query block joins; and stars
// of 8 and 9 tables, the last size our join order search takes whole and
// the first it orders greedily. Ours parses, analyses and plans the text
// (parse_and_plan) in a memory context reset after each statement, inside
// one open transaction of an internal session, as a request's statement is
// planned on the server; SQLite prepares it (parse, name resolution, join
// ordering and code generation) and finalizes it. Both sides are first
// shown to give the same rows for each shape.
//
// Each shape is timed over N plans (20 by default), ours then SQLite, three
// times after one untimed pass of both; the median of each is printed with
// the ratio. Figures are milliseconds per statement; ratios below 1 mean
// ours is faster.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_db.h"
#include "bench_main.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "slt/slt_local.h"
#include "sql/plan/pl_entry.h"
#include "txn/trans/trans.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

using bench_db::Db;
using bench_db::fail;
using bench_db::median;
using bench_db::secs;

constexpr int TABLES = 64;

std::string table(int i) { return "J" + std::to_string(i); }

std::string chain(int n) {
    std::string from = table(0), where = "J0.K >= 0";
    for (int i = 1; i < n; ++i) {
        from += ", " + table(i);
        where += " AND " + table(i - 1) + ".V = " + table(i) + ".K";
    }
    return "SELECT J0.K, " + table(n - 1) + ".V FROM " + from + " WHERE " + where;
}

std::string star(int n) {
    std::string from = table(0), where = "J0.V >= 0";
    for (int i = 1; i < n; ++i) {
        from += ", " + table(i);
        where += " AND J0.K = " + table(i) + ".K";
    }
    return "SELECT J0.K, " + table(n - 1) + ".V FROM " + from + " WHERE " + where;
}

struct Shape {
    const char* name;
    std::string sql;
};

// The rows of a query on our side, sorted, each as one line of text.
std::vector<std::string> ours_rows(SltLocalBackend& s, const std::string& sql) {
    const SltReply r = s.run_query(sql);
    if (!r.ok) fail("ours: " + sql + ": " + r.error);
    std::vector<std::string> rows;
    for (const auto& row : r.rows) {
        std::string line;
        for (const auto& c : row) line += (c.is_null ? "NULL" : c.text) + " ";
        rows.push_back(line);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> lite_rows(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        fail("SQLite: " + sql + ": " + sqlite3_errmsg(db));
    std::vector<std::string> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string line;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto* t = sqlite3_column_text(st, i);
            line += (t ? reinterpret_cast<const char*>(t) : "NULL") + std::string(" ");
        }
        rows.push_back(line);
    }
    sqlite3_finalize(st);
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ours_plan(MemCtx* mem, const std::string& sql, int n) {
    MemSwitch sw(mem);
    ExFrame fr;
    try {
        for (int i = 0; i < n; ++i) {
            if (!parse_and_plan(mem, sql.c_str(), 0)) fail("ours: no plan for " + sql);
            mem->reset(mem);
        }
    } catch (const RkError& e) {
        fr.caught(e);
        fail("ours: " + sql + ": " + curr_thd()->err.text);
    }
}

void lite_plan(sqlite3* db, const std::string& sql, int n) {
    for (int i = 0; i < n; ++i) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
            fail("SQLite: " + sql + ": " + sqlite3_errmsg(db));
        sqlite3_finalize(st);
    }
}

void run(SltLocalBackend& s, const std::string& sql, sqlite3* db) {
    const SltReply r = s.run_statement(sql);
    if (!r.ok) fail("ours: " + sql + ": " + r.error);
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("SQLite: " + sql + ": " + sqlite3_errmsg(db));
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 20;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
    if (repeat < 1) fail("usage: bench_plan_join [--repeat N>=1]");
    print_load("start");
    Db env;
    SltLocalBackend s(Db::db(), 1, false);
    s.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) fail("SQLite: cannot open a database in memory");
    // Five to fourteen rows a table, K from 0 up and V below 5: every
    // chain and star keeps the rows of J0.
    for (int i = 0; i < TABLES; ++i) {
        run(s, "CREATE TABLE " + table(i) + " (K INTEGER, V INTEGER)", db);
        std::string rows;
        for (int k = 0; k < 5 + (i * 7) % 10; ++k)
            rows += std::string(k ? ", " : "") + "(" + std::to_string(k) + ", " + std::to_string((k * (i + 2) + 3) % 5) + ")";
        run(s, "INSERT INTO " + table(i) + " VALUES " + rows, db);
    }
    if (!s.run_statement("COMMIT").ok) fail("ours: COMMIT");

    const Shape shapes[] = {{"chain of 64", chain(TABLES)}, {"star of 64", star(TABLES)}, {"star of 8", star(8)},
                            {"star of 9", star(9)}};
    for (const Shape& shape : shapes)
        if (ours_rows(s, shape.sql) != lite_rows(db, shape.sql)) fail(std::string("the rows differ: ") + shape.name);
    if (!s.run_statement("COMMIT").ok) fail("ours: COMMIT");

    // The statements' transaction, as the dispatcher opens it for a query.
    begin_command(true);
    MemCtx* mem = as_ctx(create_bin_mem(curr_mem(), 64 * 1024, false));
    for (const Shape& shape : shapes) {
        ours_plan(mem, shape.sql, 1);
        lite_plan(db, shape.sql, 1);
        std::vector<double> ours, lite;
        for (int rep = 0; rep < 3; ++rep) {
            ours.push_back(secs([&] { ours_plan(mem, shape.sql, repeat); }));
            lite.push_back(secs([&] { lite_plan(db, shape.sql, repeat); }));
        }
        const double o = median(ours), l = median(lite);
        std::printf("%-12s ours %8.3f ms  SQLite %8.3f ms  ours/SQLite %.2f\n", shape.name, o / repeat * 1e3,
                    l / repeat * 1e3, o / l);
        std::fflush(stdout);
    }
    destroy_mem(mem);
    end_command();
    sqlite3_close(db);
    print_load("end");
    return 0;
}
