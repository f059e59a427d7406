// An equi-join through SQL in process against SQLite in process, on the
// same rows:
//
//   bench_join [--rows N]
//
// Two tables of --rows rows (default a million), A (K, V) and B (K, W),
// whose keys are the same set in another order, are joined on K with
// COUNT(*) and SUM over the joined rows; three times each, alternating,
// first with the hash operators' memory (max_hash_mem) at 100 MB, within
// the default work memory, where the join stays in memory, and then at 8
// MB, where it spills to partition files. SQLite, which joins through an
// index it builds for the statement, gets the same page cache in each run.
// Then both sides get an index of B (K) and join through it: each row of A
// looks its key up in the index (ours an index join, SQLite a loop over A
// searching the index), with 100 MB again.
// Both sides load their rows with the same INSERT ... SELECT statements,
// and the join is first shown to answer alike on both. Ours runs on an
// internal session of this thread as a client's request runs on the server;
// SQLite works on a database file. Figures are seconds; ratios below 1 mean
// ours is faster.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "access/space/space_change.h"
#include "access/store/store.h"
#include "bench_db.h"
#include "bench_main.h"
#include "runtime/setup.h"
#include "runtime/sga.h"
#include "runtime/upcall.h"
#include "storage/space/space.h"
#include "slt/slt_local.h"
#include "txn/log/xlog.h"
#include "txn/trans/trans.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

using bench_db::Db;
using bench_db::secs;

// Thrown on a failure, so that the fixture still removes its folder (the
// database files take gigabytes).
struct Failed {
    std::string what;
};

[[noreturn]] void fail(const std::string& what) { throw Failed{what}; }

// The first row of a query on our side, as text.
std::vector<std::string> ours(SltLocalBackend& s, const std::string& sql, bool query) {
    const SltReply r = query ? s.run_query(sql) : s.run_statement(sql);
    if (!r.ok) fail("ours: " + sql + ": " + r.error);
    std::vector<std::string> row;
    if (query && !r.rows.empty())
        for (const auto& c : r.rows[0]) row.push_back(c.is_null ? "NULL" : c.text);
    return row;
}

// The first row of a statement on SQLite's side, as text.
std::vector<std::string> lite(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        fail("SQLite: " + sql + ": " + sqlite3_errmsg(db));
    std::vector<std::string> row;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        if (row.empty())
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = sqlite3_column_text(st, i);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
    if (rc != SQLITE_DONE) fail("SQLite: " + sql + ": " + sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return row;
}

// The temporary-file stores made: a spilled join makes some.
int temp_stores = 0;
bool counted_temp_store(uint32_t prev, TempStore* made) {
    if (!create_temp_store(prev, made)) return false;
    ++temp_stores;
    return true;
}

// Times both three times, alternating; prints each run and the medians.
void compare(const std::string& what, const std::function<void()>& a, const std::function<void()>& b) {
    std::vector<double> x, y;
    for (int rep = 0; rep < 3; ++rep) {
        x.push_back(secs(a));
        y.push_back(secs(b));
        std::printf("%s: ours %.3f s, SQLite %.3f s\n", what.c_str(), x.back(), y.back());
        std::fflush(stdout);
    }
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    std::printf("%s: medians ours %.3f s, SQLite %.3f s, ours/SQLite %.2f\n", what.c_str(), x[1], y[1], x[1] / y[1]);
    std::fflush(stdout);
}

// The same join through an index of B (K) that both sides have: every row
// of A looks its key up in the index. The filters on A keep every row but
// their share is unknown to a planner, which then takes A for a small
// input: ours plans an index join, SQLite a loop over A searching the
// index, both the plan they would take for a selective filter.
void index_join(SltLocalBackend& s, sqlite3* db, const std::string& n) {
    // A's rows wait in memory for the index scan, as the in-memory hash
    // join's did.
    g_max_hash_mem = 100;
    lite(db, "PRAGMA cache_size = -" + std::to_string(100 * 1024));
    const std::string index = "CREATE INDEX B_K ON B (K)";
    ours(s, index, false);
    ours(s, "COMMIT", false);
    lite(db, index);
    const std::string join = "SELECT COUNT(*), SUM(A.V + B.W) FROM A, B WHERE A.K = B.K AND A.V + 1 > 0 AND "
                             "A.V + 2 > 0 AND A.V + 3 > 0 AND A.V + 4 > 0";
    const SltReply plan = s.run_query("EXPLAIN " + join);
    bool indexed = false;
    for (const auto& row : plan.rows)
        for (const auto& c : row) {
            std::printf("%s\n", c.text.c_str());
            indexed = indexed || c.text.find("IndexJoin") != std::string::npos;
        }
    if (!indexed) fail("ours plans no index join: " + join);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + join).c_str(), -1, &st, nullptr) != SQLITE_OK)
        fail(std::string("SQLite: ") + sqlite3_errmsg(db));
    while (sqlite3_step(st) == SQLITE_ROW) std::printf("SQLite: %s\n", sqlite3_column_text(st, 3));
    sqlite3_finalize(st);
    const auto a = ours(s, join, true), b = lite(db, join);
    if (a != b || a.size() != 2 || a[0] != n) fail("the answers differ or miss rows: " + join);
    compare("index join of 2 x " + n + " rows", [&] { ours(s, join, true); }, [&] { lite(db, join); });
}

void run(int64_t rows) {
    print_load("start");
    StoreTest::server_log = true;
    Db env;
    set_xlog_hooks(XlogHooks{request_ckpt, forcibly_checkpoint, get_trans_min_xpos, fail_oldest_trans});
    // The work-memory pool as a server with the default settings makes it
    // (min_sga_mem and max_sga_mem: 32 and 120 MB, four blocks a megabyte),
    // and the temporary space a spilling join takes its partition files
    // from, bound as the server binds it.
    init_sga_mgr(4 * g_min_sga_mem, 4 * g_max_sga_mem);
    TFile temp{"/TEMP/T1.DBF", -1, 64 * MB, 64 * MB};
    if (!create_tablespace("T1", &temp, 1, SPACE_TEMP, TEMP_SPACE_ID)) fail("no temporary space");
    g_storage_up.create_temp_store = counted_temp_store;
    g_storage_up.drop_temp_chain = drop_stores;
    SltLocalBackend s(Db::db(), 1, false);
    s.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    sqlite3* db = nullptr;
    const std::string lite_path = env.folder() + "/lite.db";
    if (sqlite3_open(lite_path.c_str(), &db) != SQLITE_OK) fail("SQLite: cannot open " + lite_path);

    // The rows: N numbers from a table of the ten digits; B's keys are A's
    // multiplied by a prime modulo N, the same set when N is no multiple
    // of it.
    const std::string n = std::to_string(rows);
    std::string digits = "D0.X";
    std::string from = "D D0";
    for (int64_t p = 10, i = 1; p < rows; p *= 10, ++i) {
        digits += " + " + std::to_string(p) + " * D" + std::to_string(i) + ".X";
        from += ", D D" + std::to_string(i);
    }
    const std::string num = "(" + digits + ")";
    const std::vector<std::string> load = {
        "CREATE TABLE D (X INTEGER)",
        "INSERT INTO D VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)",
        "CREATE TABLE A (K INTEGER, V INTEGER)",
        "CREATE TABLE B (K INTEGER, W INTEGER)",
        "INSERT INTO A SELECT " + num + ", " + num + " % 1000 FROM " + from + " WHERE " + num + " < " + n,
        "INSERT INTO B SELECT (" + num + " * 7919) % " + n + ", " + num + " % 7 FROM " + from + " WHERE " + num +
            " < " + n,
    };
    if (rows % 7919 == 0) fail("--rows must not be a multiple of 7919");
    const double t_ours = secs([&] {
        for (const std::string& q : load) ours(s, q, false);
        ours(s, "COMMIT", false);
    });
    const double t_lite = secs([&] {
        lite(db, "BEGIN");
        for (const std::string& q : load) lite(db, q);
        lite(db, "COMMIT");
    });
    std::printf("load of 2 x %s rows: ours %.3f s, SQLite %.3f s\n", n.c_str(), t_ours, t_lite);

    const std::string join = "SELECT COUNT(*), SUM(A.V + B.W) FROM A, B WHERE A.K = B.K";
    const SltReply plan = s.run_query("EXPLAIN " + join);
    for (const auto& row : plan.rows)
        for (const auto& c : row) std::printf("%s\n", c.text.c_str());
    for (const int mb : {100, 8}) {
        g_max_hash_mem = mb;
        lite(db, "PRAGMA cache_size = -" + std::to_string(mb * 1024));
        temp_stores = 0;
        const auto a = ours(s, join, true), b = lite(db, join);
        if (a != b || a.size() != 2 || a[0] != n) fail("the answers differ or miss rows: " + join);
        std::printf("with %d MB ours %s (%d temporary stores)\n", mb, temp_stores ? "spills" : "stays in memory",
                    temp_stores);
        compare("join of 2 x " + n + " rows, " + std::to_string(mb) + " MB", [&] { ours(s, join, true); },
                [&] { lite(db, join); });
    }
    index_join(s, db, n);
    ours(s, "COMMIT", false);
    sqlite3_close(db);
    print_load("end");
}

}  // namespace

int main(int argc, char** argv) {
    int64_t rows = 1000000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoll(argv[i + 1]);
    if (rows < 1000 || rows > 100000000) {
        std::fprintf(stderr, "usage: bench_join [--rows N, 1000 to 100000000]\n");
        return 2;
    }
    try {
        run(rows);
    } catch (const Failed& f) {
        std::fprintf(stderr, "%s\n", f.what.c_str());
        return 1;
    }
    return 0;
}
