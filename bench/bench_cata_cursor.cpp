// A catalog cursor's point lookup by name: through the table's catalog
// index (a B-tree seek on DB_ID and the name, the row fetched by position)
// against the same cursor without the DB_ID key, which reads the table
// sequentially with the same filter. The table is shaped like the tables
// table of the catalog (DB_ID, TABLE_ID, TABLE_NAME; the index on DB_ID and
// TABLE_NAME) and holds $ZV_BENCH_ROWS committed rows (10,000 by default).
// Both sides look up the same names, each in a read-only transaction of
// its own, and must find the same ids, which is checked before the timing;
// the program prints each side's best CPU time per lookup over three runs
// and their ratio (sequential / index), and the machine's load average.
// The files go to a fresh folder under the current directory (or
// $ZV_BENCH_DIR), removed at the end.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "access/btree/btidx.h"
#include "access/btree/btree.h"
#include "access/gstore/gstore.h"
#include "access/store/store.h"
#include "access/table/table_up.h"
#include "catalog/index/cata_index.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/table/cata_table.h"
#include "crash/crash_db.h"
#include "test_thd.h"
#include "txn/trans/trans.h"
#include "types/charset/cs_sets.h"
#include "types/type_conver.h"
#include "types/type_table.h"

using namespace zv::catalog;

namespace {

int ROWS = 10000;
constexpr int LOOKUPS = 200;
std::string g_dir;
CataTable* g_table = nullptr;
std::vector<std::string> g_names;  // the names looked up, in order
double g_us[2] = {};                // best CPU microseconds per lookup

std::string name_of(int i) { return "TABLE_" + std::to_string(i * 7919 % 1000003); }

double cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void make_table() {
    g_table = new_cata_table(curr_mem(), "SYS_TABLES", 3);
    g_table->tab.id = 8;
    g_table->tab.db_id = 1;
    set_cata_column(g_table, 0, "DB_ID", TypeID::Integer, -1, false, true);
    set_cata_column(g_table, 1, "TABLE_ID", TypeID::Integer, -1, false, true);
    set_cata_column(g_table, 2, "TABLE_NAME", TypeID::Char, 128, true, true);
    auto* chain = static_cast<uint32_t*>(mc_alloc0(table_mem(g_table), sizeof(uint32_t)));
    chain[0] = create_gstore(7, 1, 64 * 1024 * 1024, STO_DATA);
    g_table->tab.first_gstores = chain;
    CataIndex* ci = new_cata_index(g_table, 150, "REL_IDX", IDX_BTREE);
    parse_index_keys(g_table, ci, "DB_ID,TABLE_NAME");
    add_table_index(g_table, ci);
    open_btidx_parti(&ci->bt, 0, create_gstore(8, 1, 64 * 1024 * 1024, STO_DATA));
}

void fill() {
    begin_command(false);
    for (int i = 0; i < ROWS; ++i) {
        Record* r = new_cata_row(g_table);
        set_field_i4(r, g_table, "DB_ID", 1);
        set_field_i4(r, g_table, "TABLE_ID", i);
        set_field_str(r, g_table, "TABLE_NAME", name_of(i).c_str());
        insert_table_row(&g_table->tab, r);
        for (int k = 0; k < r->count; ++k) var_release(&record_cells(r)[k]);
        mc_free_owned(r);
    }
    commit_trans();
    free_trans_locks(0);
}

// The TABLE_ID of the row named name: with db 1 the cursor seeks through
// REL_IDX, with db 0 it reads the table sequentially.
int32_t lookup(int32_t db, const std::string& name) {
    begin_command(true);
    ZVVar key{};
    SetStrVar(&key, name.data(), static_cast<uint32_t>(name.size()));
    CScanPtr c(new CScan(db, g_table, "TABLE_NAME", &key, false));
    var_release(&key);
    int32_t id = -1;
    if (c->begin() && c->next()) id = get_field_i4(c.get(), "TABLE_ID");
    const bool seq = c->scan_kind() == CScanKind::Seq;
    c.reset();
    commit_trans();
    free_trans_locks(0);
    if (seq != (db == 0)) {
        std::fprintf(stderr, "the cursor did not read as asked\n");
        std::exit(1);
    }
    return id;
}

void run_side(benchmark::State& state, int side) {
    const int32_t db = side == 0 ? 1 : 0;
    for (auto _ : state) {
        const double t0 = cpu_us();
        for (const std::string& n : g_names) benchmark::DoNotOptimize(lookup(db, n));
        const double per = (cpu_us() - t0) / static_cast<double>(g_names.size());
        if (g_us[side] == 0 || per < g_us[side]) g_us[side] = per;
    }
}

void BM_CursorThroughIndex(benchmark::State& state) { run_side(state, 0); }
void BM_CursorSequential(benchmark::State& state) { run_side(state, 1); }

BENCHMARK(BM_CursorThroughIndex)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorSequential)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const char* rows = std::getenv("ZV_BENCH_ROWS")) ROWS = std::max(1, std::atoi(rows));
    const char* base = std::getenv("ZV_BENCH_DIR");
    std::string tmpl = std::string(base ? base : ".") + "/zv_bench_cata_cursor_XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    char full[4096];
    g_dir = realpath(tmpl.c_str(), full) ? full : tmpl;
    static TestThd main_thd;
    init_charsets();
    init_dtype_tab();
    init_converts_map();
    g_types_up = types_upcalls();
    crash_env(g_dir);
    init_btree_xlog();
    take_own_trans(&main_thd.thd);
    crash_open(64);
    g_table_up.insert_idx[IDX_BTREE] = insert_btidx;
    g_table_up.delete_idx[IDX_BTREE] = delete_btidx;
    make_table();
    fill();
    // Names spread over the table, and one that no row has.
    for (int i = 0; i < LOOKUPS - 1; ++i) g_names.push_back(name_of(i * (ROWS / (LOOKUPS - 1) + 1) % ROWS));
    g_names.push_back("NO_SUCH_TABLE");
    for (const std::string& n : g_names) {
        const int32_t a = lookup(1, n), b = lookup(0, n);
        if (a != b) {
            std::printf("the cursors disagree on %s: %d and %d\n", n.c_str(), a, b);
            return 1;
        }
    }
    std::printf("%d rows, %zu lookups a run\n", ROWS, g_names.size());
    print_load("start");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("best CPU time a lookup: through the index %.1f us, sequential %.1f us; ratio %.1f\n", g_us[0],
                g_us[1], g_us[1] / g_us[0]);
    print_load("end");
    std::fflush(stdout);
    std::system(("rm -rf '" + g_dir + "'").c_str());
    ::_exit(0);
}
