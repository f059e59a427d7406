// The ORDER BY operator against SQLite in process: one million rows of two
// BIGINT columns (a random, b its row number) sorted on a and read back in
// order, summing b. Our rows come from a generator operator over an array
// in memory, SQLite's from a table of an in-memory database (temp_store
// MEMORY, so its sorter works in memory as ours does: the work memory is
// not limited on either side). same_rows() first shows that both give the
// same sequence of a.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_main.h"
#include "exec/eval/node.h"
#include "exec/sort/sort.h"
#include "runtime/sga.h"
#include "test_thd.h"
#include "types/type_table.h"
#include "types_once.h"

using namespace zv::exec;

namespace {

constexpr int64_t ROWS = 1'000'000;

// Delivers the rows of the array: (a, b) BIGINT cells.
class GenScan : public Scan {
public:
    const std::vector<int64_t>* data;
    explicit GenScan(const std::vector<int64_t>* d) : Scan(0, nullptr, 2, nullptr, 0, 0), data(d) {
        reserve_slice(sizeof(Slice));
    }
    void init(char* state) override { init_slice(state); }
    bool begin(char* state) override {
        slice(state)->at = 0;
        return true;
    }
    bool next(char* state) override {
        Slice* s = slice(state);
        if (s->at >= data->size()) return false;
        var_set<int64_t>(&s->head.cells[0], (*data)[s->at]);
        var_set<int64_t>(&s->head.cells[1], static_cast<int64_t>(s->at));
        ++s->at;
        return true;
    }
    void clean(char* state) override { free_cells(state); }

private:
    struct Slice {
        SliceHead head;
        size_t at;
    };
    Slice* slice(char* state) const { return reinterpret_cast<Slice*>(state + state_off); }
};

struct Env {
    TestThd t;
    std::vector<int64_t> data;
    sqlite3* db = nullptr;
    Env() {
        start_types_once();
        init_sga_mgr(0, 0);
        uint64_t s = 88172645463325252ull;
        data.resize(ROWS);
        for (int64_t& v : data) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            v = static_cast<int64_t>(s % 1'000'000'000'000ull);
        }
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "PRAGMA temp_store=MEMORY; CREATE TABLE t(a INTEGER, b INTEGER); BEGIN", nullptr, nullptr,
                     nullptr);
        sqlite3_stmt* ins;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &ins, nullptr);
        for (int64_t i = 0; i < ROWS; ++i) {
            sqlite3_bind_int64(ins, 1, data[static_cast<size_t>(i)]);
            sqlite3_bind_int64(ins, 2, i);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

Env& env() {
    static Env e;
    return e;
}

// ORDER BY a over the generator; each row's a handed to visit with b.
template <class Visit>
void zv_sort(Visit visit) {
    LinkMem* ctx = create_link_mem(nullptr, false);
    {
        MemSwitch sw(as_ctx(ctx));
        const uint32_t saved = start_plan_state();
        auto* gen = new_scan<GenScan>(as_ctx(ctx), &env().data);
        auto** exprs = static_cast<Eval**>(mc_alloc0(as_ctx(ctx), 2 * sizeof(Eval*)));
        for (int i = 0; i < 2; ++i) exprs[i] = make_scan_data(as_ctx(ctx), gen, i, TypeID::BigInt);
        static CmpItem key{nullptr, 0, 1, type_num(TypeID::BigInt), nullptr};
        key.cmp = type_by_id(TypeID::BigInt)->cmp;
        auto* sort = new_scan<OrderBy>(as_ctx(ctx), as_ctx(ctx), gen, 2, exprs, &key, 0, false, false);
        std::vector<char> state(end_plan_state(saved), 0);
        sort->init(state.data());
        if (sort->begin(state.data())) {
            const ZVVar* cells = sort->head(state.data())->cells;
            while (sort->next(state.data())) visit(var_get<int64_t>(&cells[0]), var_get<int64_t>(&cells[1]));
            sort->stop(state.data());
        }
        sort->clean(state.data());
    }
    destroy_mem(as_ctx(ctx));
}

template <class Visit>
void sqlite_sort(Visit visit) {
    sqlite3_stmt* q;
    sqlite3_prepare_v2(env().db, "SELECT a, b FROM t ORDER BY a", -1, &q, nullptr);
    while (sqlite3_step(q) == SQLITE_ROW) visit(sqlite3_column_int64(q, 0), sqlite3_column_int64(q, 1));
    sqlite3_finalize(q);
}

void same_rows() {
    std::vector<int64_t> ours, theirs;
    zv_sort([&](int64_t a, int64_t) { ours.push_back(a); });
    sqlite_sort([&](int64_t a, int64_t) { theirs.push_back(a); });
    if (ours != theirs || ours.size() != static_cast<size_t>(ROWS)) {
        std::fprintf(stderr, "the sort operator and SQLite disagree\n");
        std::exit(1);
    }
}

void BM_OrderBy(benchmark::State& st) {
    int64_t sum = 0;
    for (auto _ : st) zv_sort([&](int64_t, int64_t b) { sum += b; });
    benchmark::DoNotOptimize(sum);
    st.SetItemsProcessed(st.iterations() * ROWS);
}
void BM_SqliteOrderBy(benchmark::State& st) {
    int64_t sum = 0;
    for (auto _ : st) sqlite_sort([&](int64_t, int64_t b) { sum += b; });
    benchmark::DoNotOptimize(sum);
    st.SetItemsProcessed(st.iterations() * ROWS);
}

BENCHMARK(BM_OrderBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteOrderBy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    env();
    return run_checked_benchmarks(argc, argv, same_rows);
}
