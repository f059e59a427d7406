// Window queries over points through our R-tree index against a full scan
// of the same table, and against SQLite's R*Tree module, all in process:
//
//   bench_rtree [--rows N] [--windows W] [--scans S]
//
// Both sides hold N points (default 1,000,000) of integer coordinates in
// [0, 10000) x [0, 10000), so that SQLite's 32-bit boxes hold them exactly:
// ours in a table P (ID INTEGER, PT POINT) whose R-tree index is built
// after the load, SQLite in an R*Tree virtual table. Each side then runs W
// (default 10,000) window queries of 100 x 100 (about a hundred points
// each) as SQL text, each statement parsed, planned and run, and every id
// read: ours on an internal session as a client's request runs,
// "SELECT ID FROM P WHERE PT WITHIN BOX(...)", SQLite prepared, stepped
// and finalized, "SELECT id FROM R WHERE minx <= x1 AND maxx >= x0 AND
// miny <= y1 AND maxy >= y0". SQLite answers that from the R*Tree alone,
// where ours fetches each row from its table (to test its visibility and
// the condition): SQLite is also timed doing that, the points kept in a
// table P (id INTEGER PRIMARY KEY, x, y) as well and each row found by
// its id, "SELECT P.id FROM R, P WHERE P.id = R.id AND ...". The full
// scan is the same query of ours with
// a branch the index cannot answer ("OR ID < 0"), S times (default 20).
// The answers are first shown to be alike; the runs alternate, three of
// each, and the medians of the ratios are printed with the load average.
// SQLite's page cache is 256 MB; ours is the test database's buffer pool.
// Figures are seconds; ratios below 1 mean ours is faster.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_db.h"
#include "bench_main.h"
#include "exec/eval/param.h"
#include "runtime/thd.h"
#include "slt/slt_local.h"
#include "txn/log/xlog.h"
#include "txn/trans/trans.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

using bench_db::Db;
using bench_db::fail;
using bench_db::median;
using bench_db::secs;

constexpr int SPAN = 10000;
constexpr int SIDE = 100;

void ours(SltLocalBackend& s, const std::string& sql) {
    const SltReply r = s.run_statement(sql);
    if (!r.ok) fail("ours: " + sql + ": " + r.error);
}

// The number of rows and the sum of their ids.
std::pair<int64_t, int64_t> ours_ids(SltLocalBackend& s, const std::string& sql) {
    const SltReply r = s.run_query(sql);
    if (!r.ok) fail("ours: " + sql + ": " + r.error);
    int64_t sum = 0;
    for (const auto& row : r.rows) sum += std::stoll(row[0].text);
    return {static_cast<int64_t>(r.rows.size()), sum};
}

void lite(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) fail("SQLite: " + sql + ": " + err);
}

sqlite3_stmt* lite_prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        fail("SQLite: " + sql + ": " + sqlite3_errmsg(db));
    return st;
}

std::pair<int64_t, int64_t> lite_ids(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = lite_prepare(db, sql);
    int64_t n = 0, sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++n;
        sum += sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return {n, sum};
}

struct Window {
    int x0, y0;
};

std::string ours_sql(const Window& w, bool scan) {
    return "SELECT ID FROM P WHERE PT WITHIN BOX(" + std::to_string(w.x0) + ", " + std::to_string(w.y0) + ", " +
           std::to_string(w.x0 + SIDE) + ", " + std::to_string(w.y0 + SIDE) + ")" + (scan ? " OR ID < 0" : "");
}

std::string lite_sql(const Window& w, bool fetch = false) {
    const std::string cond = "minx <= " + std::to_string(w.x0 + SIDE) + " AND maxx >= " + std::to_string(w.x0) +
                             " AND miny <= " + std::to_string(w.y0 + SIDE) + " AND maxy >= " + std::to_string(w.y0);
    return fetch ? "SELECT P.id FROM R, P WHERE P.id = R.id AND " + cond : "SELECT id FROM R WHERE " + cond;
}

// Loads the points on both sides in transactions of 10,000 prepared
// INSERTs.
void load(SltLocalBackend& s, sqlite3* db, int rows) {
    ours(s, "CREATE TABLE P (ID INTEGER, PT POINT)");
    lite(db, "CREATE VIRTUAL TABLE R USING rtree(id, minx, maxx, miny, maxy)");
    lite(db, "CREATE TABLE P (id INTEGER PRIMARY KEY, x REAL, y REAL)");
    ours(s, "PREPARE ins AS INSERT INTO P VALUES (?, POINT(?, ?))");
    sqlite3_stmt* st = lite_prepare(db, "INSERT INTO R VALUES (?, ?, ?, ?, ?)");
    sqlite3_stmt* pt = lite_prepare(db, "INSERT INTO P VALUES (?, ?, ?)");
    std::mt19937 rng(5);
    ZVParam ps[3] = {};
    ps[0].type_id = 5;
    ps[1].type_id = ps[2].type_id = 9;
    Thd* thd = curr_thd();
    for (int from = 0; from < rows; from += 10000) {
        lite(db, "BEGIN");
        for (int k = from; k < std::min(rows, from + 10000); ++k) {
            const double x = static_cast<double>(rng() % SPAN), y = static_cast<double>(rng() % SPAN);
            var_set<uint32_t>(&ps[0].value, static_cast<uint32_t>(k));
            var_set<double>(&ps[1].value, x);
            var_set<double>(&ps[2].value, y);
            thd->params = ps;
            thd->param_count = 3;
            const SltReply r = s.run_statement("CALL ins");
            thd->params = nullptr;
            thd->param_count = 0;
            if (!r.ok) fail("ours: INSERT: " + r.error);
            sqlite3_bind_int(st, 1, k);
            sqlite3_bind_double(st, 2, x);
            sqlite3_bind_double(st, 3, x);
            sqlite3_bind_double(st, 4, y);
            sqlite3_bind_double(st, 5, y);
            if (sqlite3_step(st) != SQLITE_DONE) fail(std::string("SQLite: ") + sqlite3_errmsg(db));
            sqlite3_reset(st);
            sqlite3_bind_int(pt, 1, k);
            sqlite3_bind_double(pt, 2, x);
            sqlite3_bind_double(pt, 3, y);
            if (sqlite3_step(pt) != SQLITE_DONE) fail(std::string("SQLite: ") + sqlite3_errmsg(db));
            sqlite3_reset(pt);
        }
        ours(s, "COMMIT");
        lite(db, "COMMIT");
    }
    sqlite3_finalize(st);
    sqlite3_finalize(pt);
    ours(s, "DEALLOCATE ins");
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000, windows = 10000, scans = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--windows")) windows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--scans")) scans = std::atoi(argv[i + 1]);
    }
    if (rows < 1000 || windows < 10 || scans < 1) {
        std::fprintf(stderr, "usage: bench_rtree [--rows N>=1000] [--windows W>=10] [--scans S>=1]\n");
        return 2;
    }
    print_load("start");
    StoreTest::server_log = true;
    Db env;
    set_xlog_hooks(XlogHooks{request_ckpt, forcibly_checkpoint, get_trans_min_xpos, fail_oldest_trans});
    SltLocalBackend s(Db::db(), 1, false);
    s.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    sqlite3* db = nullptr;
    const std::string lite_path = env.folder() + "/lite.db";
    if (sqlite3_open(lite_path.c_str(), &db) != SQLITE_OK) fail("SQLite: cannot open " + lite_path);
    lite(db, "PRAGMA cache_size = -262144");
    const double loaded = secs([&] { load(s, db, rows); });
    const double built = secs([&] {
        ours(s, "CREATE INDEX P_PT ON P (PT) INDEXTYPE IS RTREE");
        ours(s, "COMMIT");
    });
    std::printf("%d points loaded in %.1f s (both sides); our R-tree built in %.2f s\n", rows, loaded, built);

    std::mt19937 rng(9);
    std::vector<Window> ws(static_cast<size_t>(windows));
    for (Window& w : ws) w = Window{static_cast<int>(rng() % (SPAN - SIDE)), static_cast<int>(rng() % (SPAN - SIDE))};
    const SltReply plan = s.run_query("EXPLAIN " + ours_sql(ws[0], false));
    const SltReply scan_plan = s.run_query("EXPLAIN " + ours_sql(ws[0], true));
    if (!plan.ok || plan.rows.empty() || plan.rows[0][0].text.rfind("RtIndexScan", 0) != 0)
        fail("ours: the window query does not read the R-tree");
    if (!scan_plan.ok || scan_plan.rows.empty() || scan_plan.rows[0][0].text.rfind("SeqScan", 0) != 0)
        fail("ours: the full-scan query does not scan the table");
    // The answers alike (this also warms every side).
    int64_t found = 0;
    for (int i = 0; i < 100; ++i) {
        const auto a = ours_ids(s, ours_sql(ws[static_cast<size_t>(i)], false));
        const auto b = lite_ids(db, lite_sql(ws[static_cast<size_t>(i)]));
        if (a != b || lite_ids(db, lite_sql(ws[static_cast<size_t>(i)], true)) != a)
            fail("the answers differ: " + ours_sql(ws[static_cast<size_t>(i)], false));
        if (i < scans && ours_ids(s, ours_sql(ws[static_cast<size_t>(i)], true)) != a)
            fail("the full scan differs: " + ours_sql(ws[static_cast<size_t>(i)], true));
        found += a.first;
    }
    std::printf("%.1f points per window\n", static_cast<double>(found) / 100);

    std::vector<double> vs_lite, vs_fetch, vs_scan;
    for (int rep = 0; rep < 3; ++rep) {
        const double o = secs([&] {
            for (const Window& w : ws) benchmark::DoNotOptimize(ours_ids(s, ours_sql(w, false)));
        });
        const double l = secs([&] {
            for (const Window& w : ws) benchmark::DoNotOptimize(lite_ids(db, lite_sql(w)));
        });
        const double lf = secs([&] {
            for (const Window& w : ws) benchmark::DoNotOptimize(lite_ids(db, lite_sql(w, true)));
        });
        const double f = secs([&] {
            for (int i = 0; i < scans; ++i) benchmark::DoNotOptimize(ours_ids(s, ours_sql(ws[static_cast<size_t>(i)], true)));
        });
        const double per_o = o / windows, per_f = f / scans;
        vs_lite.push_back(o / l);
        vs_fetch.push_back(o / lf);
        vs_scan.push_back(per_o / per_f);
        std::printf("%d windows: ours %.3f s, SQLite R*Tree %.3f s, with its rows fetched %.3f s; full scan %.4f s "
                    "per query, R-tree %.6f s\n",
                    windows, o, l, lf, per_f, per_o);
        std::fflush(stdout);
    }
    std::printf("median ours/SQLite R*Tree %.2f, ours/SQLite R*Tree with its rows fetched %.2f; median R-tree/full "
                "scan per query %.4f\n",
                median(vs_lite), median(vs_fetch), median(vs_scan));
    ours(s, "COMMIT");
    sqlite3_close(db);
    print_load("end");
    return 0;
}
