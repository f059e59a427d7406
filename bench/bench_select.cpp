// Single-table queries through SQL in process against SQLite in process, on
// the same rows (Q: K 0..rows-1, V = K % 1000), three times each,
// alternating, after both were warmed by a first untimed run:
//
//   bench_select [--rows N] [--only NAME] [--ours-only REPEATS] [--explain 1]
//                [--refreshed 1]
//
// - filter: a tenth of the rows pass a filter and are sorted on two keys;
// - sum: SUM over a full scan;
// - group: GROUP BY over every row into 1,000 groups, with COUNT and SUM;
// - sort: every row sorted on two keys;
// - the sort and the grouping again with a work memory of 1 MB on both
//   sides (our pool limited to 4 blocks of 256 KB, SQLite's cache to 1 MB):
//   our sort spills its runs to temporary files (the stores it makes are
//   printed), as SQLite's sorter does; our hash grouping keeps its 1,000
//   groups in one block.
//
// The queries are planned right after the load, as a user's would be;
// --refreshed 1 first runs the server's periodic refresh of the row counts
// the planner estimates from.
// Ours runs on an internal session of this thread, as a client's request
// runs on the server: the statement parsed, planned, executed and its rows
// written to the session's reply memory in the wire format. SQLite prepares
// the statement and reads every column of every row as an integer. The
// answers are first shown to be alike. Each run's wall time and this
// thread's processor time are printed, and the medians of both ratios.
// --only runs one query; --ours-only runs only our side of it that many
// times (for a profiler); --explain 1 prints our plan of each query.
// Figures are seconds; ratios below 1 mean ours is faster.
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_db.h"
#include "bench_main.h"
#include "access/store/store.h"
#include "catalog/table/cata_stat.h"
#include "exec/eval/param.h"
#include "runtime/sga.h"
#include "runtime/thd.h"
#include "slt/slt_local.h"
#include "storage/space/space.h"
#include "runtime/upcall.h"
#include "txn/log/xlog.h"
#include "txn/trans/trans.h"
#include "types/type_int.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

using Clock = std::chrono::steady_clock;
using bench_db::Db;
using bench_db::median;
using bench_db::fail;

void ours(SltLocalBackend& s, const std::string& sql) {
    const SltReply r = s.run_statement(sql);
    if (!r.ok) fail("ours: " + sql + ": " + r.error);
}

using Rows = std::vector<std::vector<std::string>>;

Rows ours_rows(SltLocalBackend& s, const std::string& sql) {
    const SltReply r = s.run_query(sql);
    if (!r.ok) fail("ours: " + sql + ": " + r.error);
    Rows out;
    for (const auto& row : r.rows) {
        out.emplace_back();
        for (const auto& c : row) out.back().push_back(c.is_null ? "NULL" : c.text);
    }
    return out;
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

Rows lite_rows(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = lite_prepare(db, sql);
    Rows out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        out.emplace_back();
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto* t = sqlite3_column_text(st, i);
            out.back().push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
    }
    sqlite3_finalize(st);
    return out;
}

void lite_read_all(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = lite_prepare(db, sql);
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(st); ++i) sum += sqlite3_column_int64(st, i);
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(st);
}

// Loads Q on both sides in transactions of 10,000 prepared INSERTs.
void load(SltLocalBackend& s, sqlite3* db, int rows) {
    ours(s, "CREATE TABLE Q (K INTEGER, V INTEGER)");
    lite(db, "CREATE TABLE Q (K INTEGER, V INTEGER)");
    ours(s, "PREPARE ins AS INSERT INTO Q VALUES (?, ?)");
    sqlite3_stmt* st = lite_prepare(db, "INSERT INTO Q VALUES (?, ?)");
    ZVParam ps[2] = {};
    for (ZVParam& p : ps) p.type_id = 5;
    Thd* thd = curr_thd();
    for (int from = 0; from < rows; from += 10000) {
        lite(db, "BEGIN");
        for (int k = from; k < std::min(rows, from + 10000); ++k) {
            var_set<uint32_t>(&ps[0].value, static_cast<uint32_t>(k));
            var_set<uint32_t>(&ps[1].value, static_cast<uint32_t>(k % 1000));
            thd->params = ps;
            thd->param_count = 2;
            const SltReply r = s.run_statement("CALL ins");
            thd->params = nullptr;
            thd->param_count = 0;
            if (!r.ok) fail("ours: INSERT: " + r.error);
            sqlite3_bind_int(st, 1, k);
            sqlite3_bind_int(st, 2, k % 1000);
            if (sqlite3_step(st) != SQLITE_DONE) fail(std::string("SQLite: ") + sqlite3_errmsg(db));
            sqlite3_reset(st);
        }
        ours(s, "COMMIT");
        lite(db, "COMMIT");
    }
    sqlite3_finalize(st);
    ours(s, "DEALLOCATE ins");
}

double thread_secs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The wall time and this thread's processor time of f: on a loaded
// machine the second is the steadier figure (both sides run on this
// thread alone).
std::pair<double, double> secs(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    const double c0 = thread_secs();
    f();
    return {std::chrono::duration<double>(Clock::now() - t0).count(), thread_secs() - c0};
}

struct Query {
    const char* name;
    const char* sql;
    bool small_mem;  // both sides limited to 1 MB of work memory
    bool ordered;    // the order of the rows is part of the answer
};

const Query QUERIES[] = {
    {"filter", "SELECT K, V FROM Q WHERE V < 100 ORDER BY V DESC, K", false, true},
    {"sum", "SELECT SUM(V) FROM Q", false, true},
    {"group", "SELECT V, COUNT(*), SUM(K) FROM Q GROUP BY V", false, false},
    {"sort", "SELECT K, V FROM Q ORDER BY V DESC, K", false, true},
    {"sort-1mb", "SELECT K, V FROM Q ORDER BY V DESC, K", true, true},
    {"group-1mb", "SELECT V, COUNT(*), SUM(K) FROM Q GROUP BY V", true, false},
};

// Temporary-file stores made so far: whether our side spilled.
int temp_stores = 0;
bool count_temp_store(uint32_t prev, TempStore* made) {
    if (!create_temp_store(prev, made)) return false;
    ++temp_stores;
    return true;
}

// The work memory of both sides for q.
void set_memory(sqlite3* db, const Query& q) {
    init_sga_mgr(0, q.small_mem ? 4 : 0);
    lite(db, q.small_mem ? "PRAGMA cache_size = -1024" : "PRAGMA cache_size = -262144");
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000, ours_only = 0, explain = 0, refreshed = 0;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
        else if (!std::strcmp(argv[i], "--ours-only")) ours_only = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--explain")) explain = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--refreshed")) refreshed = std::atoi(argv[i + 1]);
    }
    if (rows < 1000 || ours_only < 0) {
        std::fprintf(stderr, "usage: bench_select [--rows N>=1000] [--only NAME] [--ours-only REPEATS] [--explain 1] "
                             "[--refreshed 1]\n");
        return 2;
    }
    print_load("start");
    // The log of a new server and what the server binds to it.
    StoreTest::server_log = true;
    Db env;
    set_xlog_hooks(XlogHooks{request_ckpt, forcibly_checkpoint, get_trans_min_xpos, fail_oldest_trans});
    // Spilled sorts go to temporary files, as on the server.
    TFile temp{"/TEMP/T1.DBF", 256 * MB, 256 * MB, 256 * MB};
    if (!create_tablespace("T1", &temp, 1, SPACE_TEMP, TEMP_SPACE_ID)) fail("cannot make the temporary tablespace");
    g_storage_up.create_temp_store = count_temp_store;
    g_storage_up.drop_temp_chain = drop_stores;
    SltLocalBackend s(Db::db(), 1, false);
    s.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    sqlite3* db = nullptr;
    const std::string lite_path = env.folder() + "/lite.db";
    if (sqlite3_open(lite_path.c_str(), &db) != SQLITE_OK) fail("SQLite: cannot open " + lite_path);
    load(s, db, rows);
    if (refreshed) {
        recompute_tables_statis();
        ours(s, "COMMIT");
    }

    for (const Query& q : QUERIES) {
        if (!only.empty() && only != q.name) continue;
        set_memory(db, q);
        if (explain)
            for (const auto& line : ours_rows(s, std::string("EXPLAIN ") + q.sql)) std::printf("  %s\n", line[0].c_str());
        // The first run warms both sides and shows the answers alike.
        const int stores_before = temp_stores;
        Rows a = ours_rows(s, q.sql), b = lite_rows(db, q.sql);
        std::printf("%-10s our temporary-file stores: %d\n", q.name, temp_stores - stores_before);
        if (!q.ordered) {
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
        }
        if (a != b) fail(std::string("the answers differ: ") + q.sql);
        if (ours_only) {
            for (int i = 0; i < ours_only; ++i) ours(s, q.sql);
            continue;
        }
        std::vector<double> ratio, cpu_ratio;
        for (int rep = 0; rep < 3; ++rep) {
            const auto x = secs([&] { ours(s, q.sql); }), y = secs([&] { lite_read_all(db, q.sql); });
            ratio.push_back(x.first / y.first);
            cpu_ratio.push_back(x.second / y.second);
            std::printf("%-10s ours %.3f s (cpu %.3f), SQLite %.3f s (cpu %.3f)\n", q.name, x.first, x.second, y.first,
                        y.second);
        }
        std::printf("%-10s median ours/SQLite %.2f, of processor time %.2f  (%s)\n", q.name, median(ratio),
                    median(cpu_ratio), q.sql);
        std::fflush(stdout);
    }
    ours(s, "COMMIT");
    init_sga_mgr(0, 0);
    sqlite3_close(db);
    print_load("end");
    return 0;
}
