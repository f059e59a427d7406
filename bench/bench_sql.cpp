// SQL run in process against SQLite in process, on the same rows, three
// times each, alternating:
//
//   bench_sql [--inserts N] [--rows N] [--updates N] [--update-rows N]
//
// - the bulk load: --inserts single-row INSERTs (default a million) of a
//   statement prepared once with two bound parameters, in one transaction,
//   and its durable commit;
// - UPDATEs by key: --updates statements "SET V = V + 1 WHERE K = ?" on a
//   table of --update-rows rows with an index on K (each finds its row
//   through it, on both sides), in one transaction, and its commit;
// - a filter with ORDER BY over --rows rows (a tenth pass it), and SUM
//   over a full scan of them, loaded untimed in transactions of 10,000.
//
// Ours runs on an internal session of this thread, on the log a new server
// makes (two 500 MB files: one transaction's undo must fit in them, as on
// the server), as a client's request runs on the server: the statement parsed, dispatched, its replies written
// to the session's memory; the parameters of CALL are placed where a
// request's parameter block puts them. SQLite works on a database file with
// its rollback journal and full sync. The queries are first shown to
// answer alike on both. Figures are seconds; ratios below 1 mean ours is
// faster.
#include <sqlite3.h>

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
#include "exec/eval/param.h"
#include "runtime/thd.h"
#include "slt/slt_local.h"
#include "txn/log/xlog.h"
#include "txn/trans/trans.h"
#include "types/type_int.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

using bench_db::Db;
using bench_db::secs;
using bench_db::median;
using bench_db::fail;

void ours(SltLocalBackend& s, const std::string& sql) {
    const SltReply r = s.run_statement(sql);
    if (!r.ok) fail("ours: " + sql + ": " + r.error);
}

std::vector<std::vector<std::string>> ours_rows(SltLocalBackend& s, const std::string& sql) {
    const SltReply r = s.run_query(sql);
    if (!r.ok) fail("ours: " + sql + ": " + r.error);
    std::vector<std::vector<std::string>> out;
    for (const auto& row : r.rows) {
        out.emplace_back();
        for (const auto& c : row) out.back().push_back(c.is_null ? "NULL" : c.text);
    }
    return out;
}

// Runs the prepared statement name with two INTEGER parameters, placed as
// a request's parameter block places them.
void ours_call(SltLocalBackend& s, const std::string& call, int32_t a, int32_t b) {
    ZVParam ps[2] = {};
    for (ZVParam& p : ps) p.type_id = 5;
    var_set<uint32_t>(&ps[0].value, static_cast<uint32_t>(a));
    var_set<uint32_t>(&ps[1].value, static_cast<uint32_t>(b));
    Thd* thd = curr_thd();
    thd->params = ps;
    thd->param_count = 2;
    const SltReply r = s.run_statement(call);
    thd->params = nullptr;
    thd->param_count = 0;
    if (!r.ok) fail("ours: " + call + ": " + r.error);
}

void lite(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) fail("SQLite: " + sql + ": " + err);
}

sqlite3_stmt* lite_prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) fail("SQLite: " + sql + ": " + sqlite3_errmsg(db));
    return st;
}

// Every row of sql as text.
std::vector<std::vector<std::string>> lite_rows(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = lite_prepare(db, sql);
    std::vector<std::vector<std::string>> out;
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

using ArgsFn = std::function<std::pair<int, int>(int)>;

// Runs the statement prepared as bulk_ins with (a, b) = args(i) for each i < n.
void ours_run(SltLocalBackend& s, int n, const ArgsFn& args) {
    const std::string call = "CALL bulk_ins";
    for (int i = 0; i < n; ++i) {
        const auto [a, b] = args(i);
        ours_call(s, call, a, b);
    }
}

void lite_run(sqlite3* db, sqlite3_stmt* st, int n, const ArgsFn& args) {
    for (int i = 0; i < n; ++i) {
        const auto [a, b] = args(i);
        sqlite3_bind_int(st, 1, a);
        sqlite3_bind_int(st, 2, b);
        if (sqlite3_step(st) != SQLITE_DONE) fail(std::string("SQLite: ") + sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
}

// The loops of the timed INSERTs and UPDATEs, out of line under names of
// their own (noipa: never merged with their twins): bench/instr_check
// counts the instructions run inside each with callgrind, so they hold the
// statements' runs alone, without the PREPARE, the COMMIT or the loads.
[[gnu::noipa]] void ours_insert_loop(SltLocalBackend& s, int n, const ArgsFn& args) { ours_run(s, n, args); }
[[gnu::noipa]] void ours_update_loop(SltLocalBackend& s, int n, const ArgsFn& args) { ours_run(s, n, args); }
[[gnu::noipa]] void lite_insert_loop(sqlite3* db, sqlite3_stmt* st, int n, const ArgsFn& args) {
    lite_run(db, st, n, args);
}
[[gnu::noipa]] void lite_update_loop(sqlite3* db, sqlite3_stmt* st, int n, const ArgsFn& args) {
    lite_run(db, st, n, args);
}
using OursLoop = void (*)(SltLocalBackend&, int, const ArgsFn&);
using LiteLoop = void (*)(sqlite3*, sqlite3_stmt*, int, const ArgsFn&);

// Runs sql with (a, b) = args(i) bound for each i < n, in one transaction.
void lite_each(sqlite3* db, const std::string& sql, int n, const ArgsFn& args, LiteLoop loop = lite_run) {
    lite(db, "BEGIN");
    sqlite3_stmt* st = lite_prepare(db, sql);
    loop(db, st, n, args);
    sqlite3_finalize(st);
    lite(db, "COMMIT");
}

void ours_each(SltLocalBackend& s, const std::string& sql, int n, const ArgsFn& args, OursLoop loop = ours_run) {
    ours(s, "PREPARE bulk_ins AS " + sql);
    loop(s, n, args);
    ours(s, "COMMIT");
    ours(s, "DEALLOCATE bulk_ins");
}

// Reads every row of a query, as a client would.
void lite_read_all(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = lite_prepare(db, sql);
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(st); ++i) sum += sqlite3_column_int64(st, i);
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(st);
}

// Times ours and SQLite's three times, alternating, and prints both and
// the median ratio.
void compare(const std::string& what, const std::function<void(int)>& a, const std::function<void(int)>& b) {
    std::vector<double> ratio;
    for (int rep = 0; rep < 3; ++rep) {
        const double x = secs([&] { a(rep); }), y = secs([&] { b(rep); });
        std::printf("%s: ours %.3f s, SQLite %.3f s\n", what.c_str(), x, y);
        std::fflush(stdout);
        ratio.push_back(x / y);
    }
    std::printf("%s: median ours/SQLite %.2f\n", what.c_str(), median(ratio));
    std::fflush(stdout);
}

const char* FILTER = "SELECT K, V FROM Q WHERE V < 100 ORDER BY V DESC, K";
const char* SUM = "SELECT SUM(V) FROM Q";

}  // namespace

int main(int argc, char** argv) {
    int inserts = 1000000, rows = 1000000, updates = 100000, update_rows = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--inserts")) inserts = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--updates")) updates = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--update-rows")) update_rows = std::atoi(argv[i + 1]);
    }
    if (inserts < 1 || rows < 1000 || updates < 1 || update_rows < 1) {
        std::fprintf(stderr, "usage: bench_sql [--inserts N>=1] [--rows N>=1000] [--updates N>=1] [--update-rows N>=1]\n");
        return 2;
    }
    print_load("start");
    // The log of a new server (500 MB files, a 16 MB ring) and what the
    // server binds to it: a transaction that outgrows the log fails rather
    // than waits.
    StoreTest::server_log = true;
    Db env;
    set_xlog_hooks(XlogHooks{request_ckpt, forcibly_checkpoint, get_trans_min_xpos, fail_oldest_trans});
    SltLocalBackend s(Db::db(), 1, false);
    s.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    sqlite3* db = nullptr;
    const std::string lite_path = env.folder() + "/lite.db";
    if (sqlite3_open(lite_path.c_str(), &db) != SQLITE_OK) fail("SQLite: cannot open " + lite_path);
    lite(db, "PRAGMA synchronous = FULL");

    const auto load_args = [](int i) { return std::pair<int, int>{i, i % 1000}; };
    const auto load = [&](int n) {
        return std::pair<std::function<void(int)>, std::function<void(int)>>{
            [&, n](int rep) {
                ours(s, "CREATE TABLE L" + std::to_string(rep) + " (K INTEGER, V INTEGER)");
                ours_each(s, "INSERT INTO L" + std::to_string(rep) + " VALUES (?, ?)", n, load_args, ours_insert_loop);
            },
            [&, n](int rep) {
                lite(db, "CREATE TABLE L" + std::to_string(rep) + " (K INTEGER, V INTEGER)");
                lite_each(db, "INSERT INTO L" + std::to_string(rep) + " VALUES (?, ?)", n, load_args, lite_insert_loop);
            }};
    };
    const auto [load_ours, load_lite] = load(inserts);
    compare("prepared INSERTs, " + std::to_string(inserts) + " in one transaction", load_ours, load_lite);

    // The update tables, loaded untimed.
    for (int rep = 0; rep < 3; ++rep) {
        const std::string t = "U" + std::to_string(rep);
        ours(s, "CREATE TABLE " + t + " (K INTEGER, V INTEGER)");
        ours_each(s, "INSERT INTO " + t + " VALUES (?, ?)", update_rows, load_args);
        ours(s, "CREATE INDEX " + t + "K ON " + t + " (K)");
        ours(s, "COMMIT");
        lite(db, "CREATE TABLE " + t + " (K INTEGER, V INTEGER)");
        lite_each(db, "INSERT INTO " + t + " VALUES (?, ?)", update_rows, load_args);
        lite(db, "CREATE INDEX " + t + "K ON " + t + " (K)");
    }
    const auto key = [update_rows](int i) {
        return std::pair<int, int>{1, static_cast<int>((static_cast<int64_t>(i) * 7919) % update_rows)};
    };
    compare("UPDATEs by key, " + std::to_string(updates) + " on " + std::to_string(update_rows) + " rows",
            [&](int rep) {
                ours_each(s, "UPDATE U" + std::to_string(rep) + " SET V = V + ? WHERE K = ?", updates, key,
                          ours_update_loop);
            },
            [&](int rep) {
                lite_each(db, "UPDATE U" + std::to_string(rep) + " SET V = V + ?1 WHERE K = ?2", updates, key,
                          lite_update_loop);
            });

    ours(s, "CREATE TABLE Q (K INTEGER, V INTEGER)");
    lite(db, "CREATE TABLE Q (K INTEGER, V INTEGER)");
    for (int from = 0; from < rows; from += 10000) {
        const int n = std::min(10000, rows - from);
        const auto args = [from](int i) { return std::pair<int, int>{from + i, (from + i) % 1000}; };
        ours_each(s, "INSERT INTO Q VALUES (?, ?)", n, args);
        lite_each(db, "INSERT INTO Q VALUES (?, ?)", n, args);
    }

    // The queries answer alike before they are timed.
    for (const char* q : {FILTER, SUM, "SELECT SUM(V), COUNT(*) FROM U0"}) {
        const auto a = ours_rows(s, q), b = lite_rows(db, q);
        if (a != b) fail(std::string("the answers differ: ") + q);
    }
    ours(s, "COMMIT");
    compare(std::string("filter and ORDER BY over ") + std::to_string(rows) + " rows",
            [&](int) { ours(s, FILTER); }, [&](int) { lite_read_all(db, FILTER); });
    compare("SUM over " + std::to_string(rows) + " rows", [&](int) { ours(s, SUM); },
            [&](int) { lite_read_all(db, SUM); });
    ours(s, "COMMIT");
    sqlite3_close(db);
    print_load("end");
    return 0;
}
