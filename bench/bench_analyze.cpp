// Parse and analysis against SQLite's sqlite3_prepare_v2 + sqlite3_finalize
// on the statement mix of the parser benchmark (parse_mix.h), over the same
// schema in both: t1, t2, t3 (a, b, c, d INTEGER, e text), made through SQL.
//
//   bench_analyze [--repeat N] [--ours-only KIND]
//
// Ours turns each text into its raw statement, then into the analysed query
// tree (names resolved against the catalog, types, constants folded), in a
// memory context reset after each statement, inside one open transaction of
// an internal session, as a request's statement is analysed on the server.
// SQLite prepares each (parse, name resolution and code generation) and
// finalizes it. Two shapes of the mix are left out: the long table
// definition goes to the DDL handler, whose checks and defaults are analysed
// as they are stored, not as a query; the large routine is compiled by the
// procedural language, not by query analysis (and SQLite has it only as a
// trigger whose body is checked when it fires).
//
// Each shape is timed over its statements of the mix, N passes (10 by
// default), ours then SQLite, three times after one untimed pass of both;
// the median of each is printed with the ratio, with our parse alone for
// the split, and the whole mix's ratio from the sums of the medians.
// --ours-only runs only our parse and analysis of one shape, endlessly (for
// a profiler). Figures are microseconds per statement; ratios below 1 mean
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

#include "bench_db.h"
#include "bench_main.h"
#include "parse_mix.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "slt/slt_local.h"
#include "support/analyze_mix.h"
#include "txn/trans/trans.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

using bench_db::Db;
using bench_db::secs;
using bench_db::median;
using bench_db::fail;
using parse_mix::Statement;

struct Shape {
    const char* name;
    std::vector<int> kinds;  // places in the mix's cycle
};

const Shape SHAPES[] = {
    {"select", {0, 1, 14}},  {"insert", {2}},        {"update", {3}},         {"delete", {4}},
    {"select-case", {5}},    {"join", {6}},          {"group-subq", {7}},     {"union", {8}},
    {"select-long", {9}},    {"distinct-exists", {10}}, {"insert-rows", {11}}, {"update-subq", {12}},
};

void ours_all(MemCtx* mem, const std::vector<const Statement*>& stmts, bool analyse) {
    std::string err;
    if (!parse_mix_all(mem, stmts, analyse, &err)) fail("ours: " + err);
}

void lite_all(sqlite3* db, const std::vector<const Statement*>& stmts) {
    for (const Statement* s : stmts) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, s->sqlite.c_str(), static_cast<int>(s->sqlite.size()), &st, nullptr) != SQLITE_OK)
            fail("SQLite: " + s->sqlite + ": " + sqlite3_errmsg(db));
        sqlite3_finalize(st);
    }
}

const char* const TABLES[] = {"t1", "t2", "t3"};

}  // namespace

int main(int argc, char** argv) {
    int repeat = 10;
    std::string ours_only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--ours-only")) ours_only = argv[i + 1];
    }
    if (repeat < 1) fail("usage: bench_analyze [--repeat N>=1] [--ours-only SHAPE]");
    print_load("start");
    Db env;
    SltLocalBackend s(Db::db(), 1, false);
    s.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) fail("SQLite: cannot open a database in memory");
    for (const char* t : TABLES) {
        const std::string cols = " (a INTEGER, b INTEGER, c INTEGER, d INTEGER, e ";
        const SltReply r = s.run_statement(std::string("CREATE TABLE ") + t + cols + "VARCHAR(100))");
        if (!r.ok) fail("ours: " + r.error);
        if (sqlite3_exec(db, (std::string("CREATE TABLE ") + t + cols + "TEXT)").c_str(), nullptr, nullptr, nullptr) !=
            SQLITE_OK)
            fail("SQLite: cannot make the tables");
    }
    if (!s.run_statement("COMMIT").ok) fail("ours: COMMIT");
    // The statements' transaction, as the dispatcher opens it for a DML
    // statement.
    begin_command(false);

    const std::vector<Statement> mix = parse_mix::statement_mix();
    MemCtx* mem = as_ctx(create_bin_mem(curr_mem(), 64 * 1024, false));
    double sum_ours = 0, sum_lite = 0, sum_parse = 0;
    size_t analysed = 0;
    for (const Shape& shape : SHAPES) {
        if (!ours_only.empty() && ours_only != shape.name) continue;
        std::vector<const Statement*> stmts;
        for (const Statement& st : mix)
            if (std::find(shape.kinds.begin(), shape.kinds.end(), st.kind) != shape.kinds.end()) stmts.push_back(&st);
        analysed += stmts.size();
        if (!ours_only.empty())
            for (;;) ours_all(mem, stmts, true);
        // Warm both sides; each accepts every statement.
        ours_all(mem, stmts, true);
        lite_all(db, stmts);
        std::vector<double> ours, parse, lite;
        for (int rep = 0; rep < 3; ++rep) {
            ours.push_back(secs([&] {
                for (int i = 0; i < repeat; ++i) ours_all(mem, stmts, true);
            }));
            parse.push_back(secs([&] {
                for (int i = 0; i < repeat; ++i) ours_all(mem, stmts, false);
            }));
            lite.push_back(secs([&] {
                for (int i = 0; i < repeat; ++i) lite_all(db, stmts);
            }));
        }
        const double n = static_cast<double>(stmts.size()) * repeat, o = median(ours), p = median(parse),
                     l = median(lite);
        sum_ours += o;
        sum_parse += p;
        sum_lite += l;
        std::printf("%-16s %5zu stmts  ours %7.2f us (parse %6.2f)  SQLite %7.2f us  ours/SQLite %.2f\n", shape.name,
                    stmts.size(), o / n * 1e6, p / n * 1e6, l / n * 1e6, o / l);
        std::fflush(stdout);
    }
    std::printf("whole mix: %zu of %zu statements analysed; ours/SQLite %.2f (parse alone %.2f of SQLite)\n", analysed,
                mix.size(), sum_ours / sum_lite, sum_parse / sum_lite);
    destroy_mem(mem);
    end_command();
    sqlite3_close(db);
    print_load("end");
    return 0;
}
