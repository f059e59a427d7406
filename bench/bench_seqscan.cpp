// The cost of the operator framework and the expression evaluator: a
// sequential scan with the filter a + b * 2 > c over a heap table of three
// BIGINT columns, against a hand-written loop over the same rows (the heap
// store cursor, the three fields read from each row image and the same
// test in C++, overflow checks included). Both read the same committed
// rows through the same snapshot; both must count the same rows, which is
// checked before the ratio is printed (ours / hand-written: the overhead
// factor), taken from the best of three runs of each in thread CPU time, as
// the machine may be shared. $ZV_BENCH_ROWS sets the row count (10 million by default); the
// files go to a fresh folder under the current directory (or
// $ZV_BENCH_DIR), removed at the end.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "access/gstore/gstore.h"
#include "access/heap/heap_scan.h"
#include "access/store/store.h"
#include "access/table/table.h"
#include "crash/crash_db.h"
#include "exec/eval/expr.h"
#include "exec/scan/seq_scan.h"
#include "test_thd.h"
#include "txn/trans/trans.h"
#include "types/type_int.h"

using namespace zv::exec;

namespace {

int64_t ROWS = 10000000;
std::string g_dir;
double g_ms[2] = {};
int64_t g_count[2] = {-1, -2};

Field big_col(const char* name) { return Field{name, type_num(TypeID::BigInt), false, false, false, false, 0, 8}; }
Field g_fields[3] = {big_col("A"), big_col("B"), big_col("C")};
uint32_t g_chain[1];
Table g_table{};

const Operator* find_big_op(const char* sym) {
    TypeRows rows = get_bigint_rows();
    for (int i = 0; i < rows.op_count; ++i)
        if (!std::strcmp(rows.ops[i].symbol, sym) && !std::strcmp(rows.ops[i].left, "BIGINT")) return &rows.ops[i];
    std::fprintf(stderr, "no BIGINT operator %s\n", sym);
    std::exit(1);
}

// Row i: a = i, b = i % 1000, c = 2500 - i % 5000.
void fill() {
    begin_command(false);
    Record* rec = new_record(curr_mem(), 3);
    for (int64_t i = 0; i < ROWS; ++i) {
        var_set<int64_t>(&record_cells(rec)[0], i % 3000);
        var_set<int64_t>(&record_cells(rec)[1], i % 1000);
        var_set<int64_t>(&record_cells(rec)[2], 2500 - i % 5000);
        insert_table_row(&g_table, rec);
        if (i % 100000 == 99999) {
            commit_trans();
            free_trans_locks(0);
            begin_command(false);
        }
    }
    commit_trans();
    free_trans_locks(0);
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Keeps the best time of a variant.
void note_best(int variant, double ms) {
    if (g_ms[variant] == 0 || ms < g_ms[variant]) g_ms[variant] = ms;
}

void BM_SeqScanFilter(benchmark::State& state) {
    MemCtx* ctx = curr_mem();
    auto col = [&](int i) { return static_cast<Eval*>(make_field_val(ctx, &g_table, i, 0, 0)); };
    ZVVar two{};
    var_set<int64_t>(&two, 2);
    Eval* filter = make_oper_node(
        ctx, find_big_op(">"),
        make_oper_node(ctx, find_big_op("+"), col(0),
                       make_oper_node(ctx, find_big_op("*"), col(1), make_const_node(ctx, &two), nullptr), nullptr),
        col(2), nullptr);
    Eval* targets[3] = {col(0), col(1), col(2)};
    const uint32_t saved = start_plan_state();
    SeqScan* scan = new_scan<SeqScan>(ctx, &g_table, targets, 3, filter, nullptr, false, false);
    std::vector<char> st(end_plan_state(saved), 0);
    for (auto _ : state) {
        const double t0 = cpu_ms();
        begin_command(true);
        std::fill(st.begin(), st.end(), 0);
        int64_t n = 0;
        scan->init(st.data());
        if (scan->begin(st.data()))
            while (scan->next(st.data())) ++n;
        scan->stop(st.data());
        scan->clean(st.data());
        commit_trans();
        g_count[0] = n;
        note_best(0, cpu_ms() - t0);
    }
}

// The same rows and the same test, written by hand over the heap cursor.
void BM_HandLoop(benchmark::State& state) {
    for (auto _ : state) {
        const double t0 = cpu_ms();
        begin_command(true);
        int64_t n = 0;
        for (uint32_t g = g_chain[0]; g; g = get_next_gstore(g, nullptr)) {
            uint16_t node;
            uint32_t store;
            get_major_info(g, &node, &store);
            HeapScan sc;
            heap_scan_begin(sc, get_store(store));
            while (heap_scan_next(sc)) {
                const uint8_t* s = row_srow(sc.row.data());
                int64_t v[3];
                for (uint32_t i = 0; i < 3; ++i) {
                    uint32_t len;
                    std::memcpy(&v[i], srow_field(s, i, &len), 8);
                }
                int64_t b2, sum;
                if (__builtin_mul_overflow(v[1], 2, &b2) || __builtin_add_overflow(v[0], b2, &sum)) std::abort();
                if (sum > v[2]) ++n;
            }
        }
        commit_trans();
        g_count[1] = n;
        note_best(1, cpu_ms() - t0);
    }
}

BENCHMARK(BM_SeqScanFilter)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const char* rows = std::getenv("ZV_BENCH_ROWS")) ROWS = std::max<int64_t>(1, std::atoll(rows));
    const char* base = std::getenv("ZV_BENCH_DIR");
    std::string tmpl = std::string(base ? base : ".") + "/zv_bench_seqscan_XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    char full[4096];
    g_dir = realpath(tmpl.c_str(), full) ? full : tmpl;
    static TestThd main_thd;
    crash_env(g_dir);
    take_own_trans(&main_thd.thd);
    // The log holds every insert until the end: about 200 bytes a row.
    crash_open(std::max<int64_t>(64, ROWS * 200 / (1 << 20)));
    g_chain[0] = create_gstore(7, 1, 64 * 1024 * 1024, STO_DATA);
    g_table.name = "T";
    g_table.kind = TAB_HEAP;
    g_table.acl_mask = ACL_INSERT;
    g_table.field_num = 3;
    g_table.fields = g_fields;
    g_table.first_gstores = g_chain;
    const auto t0 = std::chrono::steady_clock::now();
    fill();
    std::printf("%lld rows loaded in %.0f ms\n", static_cast<long long>(ROWS), ms_since(t0));
    print_load("start");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_count[0] != g_count[1]) {
        std::printf("the scans disagree: %lld and %lld rows\n", static_cast<long long>(g_count[0]),
                    static_cast<long long>(g_count[1]));
        std::fflush(stdout);
        ::_exit(1);
    }
    std::printf("%lld rows pass; best CPU time: scan operator %.0f ms, hand-written loop %.0f ms; ratio %.2f\n",
                static_cast<long long>(g_count[0]), g_ms[0], g_ms[1], g_ms[0] / g_ms[1]);
    print_load("end");
    std::fflush(stdout);
    std::system(("rm -rf '" + g_dir + "'").c_str());
    ::_exit(0);
}
