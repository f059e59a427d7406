// COUNT(*) with a condition on two low-cardinality columns, through SQL in
// process, on three tables of the same rows (K 0..rows-1, A of 10 values
// and B of 16, both from a hash of K): QB with a bitmap index on each of A and
// B, QT with a B-tree index on each, QF with none (a full scan):
//
//   bench_bitmap [--rows N] [--reps N]
//
// - and: A = 3 AND B = 5 (a 160th of the rows);
// - in-or: A IN (1, 2) AND (B = 5 OR B = 6) (a 40th).
//
// The bitmap scan intersects and unites row positions before it reads a
// row; the B-tree scan reads the rows of one index's key and filters them;
// the full scan reads every row. Each query's plans are printed and the
// three answers shown equal first; then each runs --reps times (default 5)
// on each table, the tables alternating, and the median ratios of the wall
// times (bitmap/B-tree, bitmap/full scan) are printed. Same session, same
// buffer pool, same rows: only the access path differs. The indexes are
// built after the load, and the planner's row counts refreshed, as a
// user's ANALYZE would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_db.h"
#include "bench_main.h"
#include "catalog/table/cata_stat.h"
#include "exec/eval/param.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"
#include "slt/slt_local.h"
#include "txn/log/xlog.h"
#include "txn/trans/trans.h"
#include "types/type_int.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

using bench_db::Db;
using bench_db::fail;
using bench_db::median;
using bench_db::secs;

void ours(SltLocalBackend& s, const std::string& sql) {
    const SltReply r = s.run_statement(sql);
    if (!r.ok) fail("ours: " + sql + ": " + r.error);
}

std::string first_cell(SltLocalBackend& s, const std::string& sql) {
    const SltReply r = s.run_query(sql);
    if (!r.ok || r.rows.empty() || r.rows[0].empty()) fail("ours: " + sql + ": " + r.error);
    return r.rows[0][0].text;
}

// Loads QF in transactions of 10,000 prepared INSERTs, then copies it.
void load(SltLocalBackend& s, int rows) {
    // Stores of 64 MB for both kinds: the B-tree build of a column of 10
    // values over a million rows finds the 8 MB default too small.
    for (const char* t : {"QF", "QB", "QT"})
        ours(s, std::string("CREATE TABLE ") + t + " (K INTEGER, A INTEGER, B INTEGER) CHUNK SIZE 64 M");
    ours(s, "PREPARE ins AS INSERT INTO QF VALUES (?, ?, ?)");
    ZVParam ps[3] = {};
    for (ZVParam& p : ps) p.type_id = 5;
    Thd* thd = curr_thd();
    for (int from = 0; from < rows; from += 10000) {
        for (int k = from; k < std::min(rows, from + 10000); ++k) {
            var_set<uint32_t>(&ps[0].value, static_cast<uint32_t>(k));
            const uint32_t h = static_cast<uint32_t>(k) * 2654435761u;
            var_set<uint32_t>(&ps[1].value, h % 10);
            var_set<uint32_t>(&ps[2].value, (h >> 8) % 16);
            thd->params = ps;
            thd->param_count = 3;
            const SltReply r = s.run_statement("CALL ins");
            thd->params = nullptr;
            thd->param_count = 0;
            if (!r.ok) fail("ours: INSERT: " + r.error);
        }
        ours(s, "COMMIT");
    }
    ours(s, "DEALLOCATE ins");
    ours(s, "INSERT INTO QB SELECT * FROM QF");
    ours(s, "INSERT INTO QT SELECT * FROM QF");
    ours(s, "COMMIT");
    const double b = secs([&] {
        ours(s, "CREATE INDEX QB_A ON QB (A) INDEXTYPE IS BITMAP");
        ours(s, "CREATE INDEX QB_B ON QB (B) INDEXTYPE IS BITMAP");
    });
    const double t = secs([&] {
        ours(s, "CREATE INDEX QT_A ON QT (A)");
        ours(s, "CREATE INDEX QT_B ON QT (B)");
    });
    std::printf("index builds: bitmap %.2f s, B-tree %.2f s\n", b, t);
    ours(s, "COMMIT");
    recompute_tables_statis();
    ours(s, "COMMIT");
}

struct Query {
    const char* name;
    const char* where;
};

const Query QUERIES[] = {
    {"and", "A = 3 AND B = 5"},
    {"in-or", "A IN (1, 2) AND (B = 5 OR B = 6)"},
};

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000, reps = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
    }
    if (rows < 1000 || reps < 1) {
        std::fprintf(stderr, "usage: bench_bitmap [--rows N>=1000] [--reps N>=1]\n");
        return 2;
    }
    print_load("start");
    StoreTest::server_log = true;
    Db env;
    set_xlog_hooks(XlogHooks{request_ckpt, forcibly_checkpoint, get_trans_min_xpos, fail_oldest_trans});
    SltLocalBackend s(Db::db(), 1, false);
    s.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    load(s, rows);
    const char* tables[] = {"QB", "QT", "QF"};
    for (const Query& q : QUERIES) {
        std::vector<std::string> sql;
        for (const char* t : tables) sql.push_back(std::string("SELECT COUNT(*) FROM ") + t + " WHERE " + q.where);
        const std::string want = first_cell(s, sql[2]);
        for (size_t i = 0; i < sql.size(); ++i) {
            std::printf("%-6s %s\n", q.name, first_cell(s, "EXPLAIN " + sql[i]).c_str());
            if (first_cell(s, sql[i]) != want) fail(std::string("the answers differ: ") + sql[i]);
        }
        std::vector<double> vs_btree, vs_full;
        for (int rep = 0; rep < reps; ++rep) {
            double t[3];
            for (int i = 0; i < 3; ++i) t[i] = secs([&] { first_cell(s, sql[static_cast<size_t>(i)]); });
            vs_btree.push_back(t[0] / t[1]);
            vs_full.push_back(t[0] / t[2]);
            std::printf("%-6s bitmap %.4f s, B-tree %.4f s, full scan %.4f s\n", q.name, t[0], t[1], t[2]);
        }
        std::printf("%-6s count %s; median bitmap/B-tree %.3f, bitmap/full scan %.3f  (%s)\n", q.name, want.c_str(),
                    median(vs_btree), median(vs_full), q.where);
        std::fflush(stdout);
    }
    ours(s, "COMMIT");
    print_load("end");
    return 0;
}
