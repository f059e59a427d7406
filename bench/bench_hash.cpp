// The hash join and hash grouping against SQLite in process on the same
// rows: a 1M x 1M equi-join with COUNT and SUM of the joined rows (in
// memory with max_hash_mem at 256 MB, and at 8 MB so that the join spills to
// partition files), and GROUP BY over 1M rows into 1,000 groups with COUNT
// and MAX.
// Our operators read their inputs from in-memory row sources; SQLite reads
// its in-memory database (":memory:", no journal). check() first shows that
// both compute the same answers. Hash grouping never spills, so it has no
// small-memory variant.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench_main.h"
#include "exec/eval/expr.h"
#include "exec/exec_scan.h"
#include "exec/group/hash_group.h"
#include "exec/join/hash_join.h"
#include "runtime/mem.h"
#include "runtime/schedule.h"
#include "runtime/setup.h"
#include "runtime/sga.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"
#include "storage/buffer/buff.h"
#include "storage/buffer/buff_wb.h"
#include "storage/buffer/lbuff.h"
#include "storage/file/mount.h"
#include "storage/page/blk.h"
#include "storage/space/space.h"
#include "storage/temp/vfile.h"
#include "types/agg_count.h"
#include "types/type_int.h"
#include "types_once.h"

using namespace zv::exec;

namespace {

// Builds one set of random rows, hands them both to engine operators and to SQLite, and reduces
// each answer to a JoinSums that can be compared and timed. Env sets up the engine's memory,
// storage and buffers, fills the Pairs vectors and copies them into SQLite. PairScan feeds those
// vectors to a HashJoin or HashGroup, which run_plan() drives row by row, while Units supplies the
// temporary space behind a spilling join. Env is made by the first env() call and shared from then
// on, and that call must come before the first run_plan(), which already needs the engine's memory
// manager and current thread.
constexpr int64_t ROWS = 1'000'000;
constexpr int64_t GROUPS = 1000;
// Cut into 8 MB units, so it must stay a multiple of 8: 1024 gives 128 units, numbered 0 to 127.
constexpr int64_t TEMP_MB = 1024;

// Temporary-file stores: the 8 MB units of one temporary tablespace.
struct Units {
    // Guards free, chain_of and chains. space is set once in Env before the buffer threads start,
    // and is read without the lock.
    std::mutex m;
    Tablespace* space = nullptr;
    std::vector<uint32_t> free;
    // For a unit in use, the first unit of its chain. The entry of a freed unit goes stale and is
    // overwritten when create() hands the unit out again.
    std::vector<uint32_t> chain_of = std::vector<uint32_t>(TEMP_MB / 8);
    // Indexed by a chain's first unit and listing all its units; the other entries stay empty.
    std::vector<std::vector<uint32_t>> chains = std::vector<std::vector<uint32_t>>(TEMP_MB / 8);

    static Units& the() {
        static Units u;
        return u;
    }
    // Hands out one unit, either starting a chain (prev is 0) or extending the one prev belongs
    // to. Returns false when no unit is free and then leaves made untouched.
    static bool create(uint32_t prev, TempStore* made) {
        Units& u = the();
        std::lock_guard<std::mutex> g(u.m);
        if (u.free.empty()) return false;
        const uint32_t unit = u.free.back();
        u.free.pop_back();
        // Any member of the chain will do as prev, since chain_of leads to the first. Starting
        // fresh, create(0) gives unit 1 as its own chain, create(1) gives unit 2 with chain_of[2]
        // = 1, and create(2) gives unit 3, so that chains[1] is {1, 2, 3}.
        const uint32_t first = prev ? u.chain_of[prev] : unit;
        u.chain_of[unit] = first;
        u.chains[first].push_back(unit);
        *made = TempStore{unit, u.space, unit};
        return true;
    }
    // Takes the chain's first unit, not just any member: chains is filled only at that index.
    static void drop_chain(uint32_t first) {
        Units& u = the();
        std::vector<uint32_t> units;
        {
            std::lock_guard<std::mutex> g(u.m);
            // The swap also empties the entry, so that when this unit later starts a new chain,
            // the old members are not listed, and freed, a second time.
            units.swap(u.chains[first]);
            u.free.insert(u.free.end(), units.begin(), units.end());
        }
        const uint32_t per_unit = static_cast<uint32_t>(VF_STORE_BYTES / blk_size());
        // A unit's blocks are numbered in a row from unit * per_unit, so one call covers the whole
        // unit.
        for (uint32_t unit : units) yield_store_lbuffs(u.space, unit * per_unit, per_unit);
    }
};

// Two BIGINT columns per row.
struct Pairs {
    std::vector<int64_t> a, b;
};

// A row source over Pairs.
class PairScan : public Scan {
public:
    // Borrowed: the Pairs must outlive the plan. Here they belong to Env.
    const Pairs* rows;
    // The slice holds the SliceHead and, right after it, 8 bytes for the read position, which
    // pos() finds again. The object itself keeps no running state, so construction must fall
    // between start_plan_state() and end_plan_state() in run_plan().
    explicit PairScan(const Pairs* r) : Scan(SCAN_VTAB, nullptr, 2, nullptr, 0, 0), rows(r) {
        reserve_slice(sizeof(SliceHead) + 8);
    }
    void init(char* state) override { init_slice(state); }
    bool begin(char* state) override {
        pos(state) = 0;
        return true;
    }
    // Writes each row over the same two cells, so a caller must use them before asking for the
    // next row.
    bool next(char* state) override {
        int64_t& p = pos(state);
        if (p >= static_cast<int64_t>(rows->a.size())) return false;
        ZVVar* c = head(state)->cells;
        var_set<int64_t>(&c[0], rows->a[static_cast<size_t>(p)]);
        var_set<int64_t>(&c[1], rows->b[static_cast<size_t>(p)]);
        ++p;
        return true;
    }
    void clean(char* state) override { free_cells(state); }

private:
    int64_t& pos(char* state) const { return *reinterpret_cast<int64_t*>(state + state_off + sizeof(SliceHead)); }
};

// The order of the set-up matters: memory and thread first, then the mount file before it is
// loaded, the tablespace before its units are handed out, and the temp-store hooks before
// g_storage_up is passed to the buffer loops.
struct Env {
    Thd thd;
    std::string top;
    Pairs outer, inner, grouped;
    sqlite3* db = nullptr;

    Env() {
        init_mem_mgr();
        init_thd(&thd, THD_MAIN, 32 * 1024);
        set_curr_thd(&thd);
        start_types_once();
        char tmpl[] = "/tmp/zv_bench_XXXXXX";
        top = ::mkdtemp(tmpl);
        for (const char* d : {"/bin", "/SETUP", "/TEMP"}) ::mkdir((top + d).c_str(), 0700);
        FILE* m = std::fopen((top + "/SETUP/mount.ini").c_str(), "w");
        std::fprintf(m, "/TEMP %s/TEMP\n", top.c_str());
        std::fclose(m);
        std::string why;
        load_mount_info((top + "/bin").c_str(), &why);
        g_data_block_size = 8192;
        init_space_mgr();
        DataFile* f = create_data_file("/TEMP/BENCH.DBF", TEMP_MB * MB, TEMP_MB * MB, 64 * MB);
        Tablespace* temp = new_tablespace(SPACE_TEMP, TEMP_SPACE_ID, nullptr);
        add_space_file_rec(temp, f);
        register_tablespace(temp);
        Units::the().space = temp;
        // Unit 0 is held back because create() reads prev 0 as "no chain yet". Pushing from 127
        // down to 1 leaves 1 at the back, where create() takes it first.
        for (uint32_t u = static_cast<uint32_t>(TEMP_MB / 8) - 1; u >= 1; --u) Units::the().free.push_back(u);
        g_storage_up.create_temp_store = Units::create;
        g_storage_up.drop_temp_chain = Units::drop_chain;
        g_write_back_thd_num = 2;
        // No log is kept here, so every position is reported as flushed at once.
        g_buff_log.flush_to = [](uint64_t pos) { return pos; };
        init_buff_mgr(8, 2);
        init_lbuff_mgr(32);
        init_buff_io();
        set_buff_loops(g_storage_up);
        start_buff_thds();
        init_sga_mgr(0, 0);
        g_hash_parti_num = 8;

        // Keys 0 .. ROWS - 1 on both sides, the inner ones shuffled: every
        // outer row joins exactly one inner row.
        uint64_t s = 88172645463325252ull;
        // A xorshift generator with a fixed seed, so each run gets the same rows. The state must
        // not be 0, which the shifts would map to 0 for ever.
        auto rnd = [&] {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            return s;
        };
        for (int64_t i = 0; i < ROWS; ++i) {
            outer.a.push_back(i);
            outer.b.push_back(static_cast<int64_t>(rnd() % 1000));
            inner.a.push_back(i);
            inner.b.push_back(static_cast<int64_t>(rnd() % 1000));
            grouped.a.push_back(static_cast<int64_t>(rnd() % GROUPS));
            grouped.b.push_back(static_cast<int64_t>(rnd() % 1'000'000));
        }
        // A Fisher-Yates shuffle: position i swaps with a random j in 0..i. Both columns use the
        // same j, so each key keeps its value and the join's sum does not change.
        for (int64_t i = ROWS - 1; i > 0; --i) {
            const auto j = static_cast<size_t>(rnd() % static_cast<uint64_t>(i + 1));
            std::swap(inner.a[static_cast<size_t>(i)], inner.a[j]);
            std::swap(inner.b[static_cast<size_t>(i)], inner.b[j]);
        }
        load_sqlite();
    }
    ~Env() {
        sqlite3_close(db);
        if (std::system(("rm -rf '" + top + "'").c_str()) != 0) std::perror("rm");
    }

    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s\n", err);
            std::exit(1);
        }
    }
    void fill(const char* table, const Pairs& p) {
        sqlite3_stmt* st;
        const std::string sql = std::string("INSERT INTO ") + table + " VALUES (?, ?)";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        // The statement is compiled once and must be reset after each step before new values can
        // be bound.
        for (size_t i = 0; i < p.a.size(); ++i) {
            sqlite3_bind_int64(st, 1, p.a[i]);
            sqlite3_bind_int64(st, 2, p.b[i]);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    void load_sqlite() {
        sqlite3_open(":memory:", &db);
        exec("PRAGMA journal_mode = OFF");
        // The BEGIN at the end keeps all three fills in one transaction, closed by the COMMIT
        // below. No index is declared on any table.
        exec("CREATE TABLE o (k INTEGER, v INTEGER); CREATE TABLE i (k INTEGER, v INTEGER);"
             "CREATE TABLE g (k INTEGER, v INTEGER); BEGIN");
        fill("o", outer);
        fill("i", inner);
        fill("g", grouped);
        exec("COMMIT");
    }
};

// Built on first use and destroyed at exit, which removes the temporary folder.
Env& env() {
    static Env e;
    return e;
}

// Matches the right operand's type as well as the symbol, since both sides of the join key are
// BIGINT.
const Operator* bigint_eq() {
    TypeRows rows = get_bigint_rows();
    for (int i = 0; i < rows.op_count; ++i)
        if (!std::strcmp(rows.ops[i].symbol, "=") && !std::strcmp(rows.ops[i].right, "BIGINT")) return &rows.ops[i];
    std::fprintf(stderr, "no BIGINT = BIGINT\n");
    std::exit(1);
}

const Aggre* bigint_max() {
    TypeRows rows = get_bigint_rows();
    for (int i = 0; i < rows.aggr_count; ++i)
        if (!std::strcmp(rows.aggrs[i].name, "MAX")) return &rows.aggrs[i];
    std::fprintf(stderr, "no MAX(BIGINT)\n");
    std::exit(1);
}

// Plans keep its address in their aggregate list, so it lives at namespace scope rather than in
// our_group().
const Aggre count_row = count_aggre_row();

// Allocates from the current memory context, so inside run_plan() the array goes away with the
// plan and is never freed singly.
Eval** arr(std::initializer_list<Eval*> v) {
    auto** a = static_cast<Eval**>(mc_alloc0(curr_mem(), static_cast<uint32_t>(v.size()) * sizeof(Eval*)));
    size_t k = 0;
    for (Eval* e : v) a[k++] = e;
    return a;
}

// Runs a plan built by build in a fresh context; visit sees each row's cells.
template <class Build, class Visit>
void run_plan(Build build, Visit visit) {
    // Holds every node the plan allocates, so one destroy_mem() frees them together. The inner
    // block ends first, so that MemSwitch has restored the previous context before this one is
    // destroyed.
    LinkMem* ctx = create_link_mem(nullptr, false);
    {
        MemSwitch sw(as_ctx(ctx));
        const uint32_t saved = start_plan_state();
        Scan* root = build();
        // Each scan reserves its slice while build() runs, so the total is known only now. The
        // state starts zeroed.
        std::vector<char> state(end_plan_state(saved), 0);
        root->init(state.data());
        if (root->begin(state.data())) {
            while (root->next(state.data())) visit(root->head(state.data())->cells);
            // Reached only if begin() succeeded, whereas clean() pairs with init() and runs either
            // way.
            root->stop(state.data());
        }
        root->clean(state.data());
    }
    destroy_mem(as_ctx(ctx));
}

struct JoinSums {
    int64_t count = 0, sum = 0;
};

// SELECT COUNT(*), SUM(i.v) FROM o JOIN i ON o.k = i.k.
JoinSums our_join(int32_t mem_mb) {
    // A global that stays set after the call, so each join sets its own limit.
    g_max_hash_mem = mem_mb;
    JoinSums r;
    run_plan(
        [&] {
            MemCtx* c = curr_mem();
            auto* o = new_scan<PairScan>(c, &env().outer);
            auto* i = new_scan<PairScan>(c, &env().inner);
            Eval* ok = make_scan_data(c, o, 0, TypeID::BigInt);
            Eval* ik = make_scan_data(c, i, 0, TypeID::BigInt);
            Eval* cond = make_oper_node(c, bigint_eq(), ok, ik, nullptr);
            // The join returns only i.v; the counting and summing happen in the visitor below.
            return new_scan<HashJoin>(c, arr({make_scan_data(c, i, 1, TypeID::BigInt)}), 1, o, i, 1, arr({ok}),
                                      arr({ik}), cond, nullptr, JOIN_INNER, 0, 0);
        },
        [&](const ZVVar* cells) {
            ++r.count;
            r.sum += var_get<int64_t>(&cells[0]);
        });
    return r;
}

JoinSums sqlite_join() {
    JoinSums r;
    sqlite3_stmt* st;
    sqlite3_prepare_v2(env().db, "SELECT COUNT(*), SUM(i.v) FROM o JOIN i ON o.k = i.k", -1, &st, nullptr);
    // Without a row r stays {0, 0}, which check() rejects because it expects ROWS.
    if (sqlite3_step(st) == SQLITE_ROW) r = {sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1)};
    sqlite3_finalize(st);
    return r;
}

// SELECT k, COUNT(*), MAX(v) FROM g GROUP BY k, summed over the groups.
JoinSums our_group() {
    JoinSums r;
    run_plan(
        [&] {
            MemCtx* c = curr_mem();
            auto* g = new_scan<PairScan>(c, &env().grouped);
            // COUNT gets a constant 1 as its argument. It is never null, so every row counts.
            ZVVar one{};
            var_set<int64_t>(&one, 1);
            auto* aggs = static_cast<const Aggre**>(mc_alloc0(c, 2 * sizeof(Aggre*)));
            aggs[0] = &count_row;
            aggs[1] = bigint_max();
            auto* cmps = static_cast<RawCmpFn*>(mc_alloc0(c, sizeof(RawCmpFn)));
            cmps[0] = long_cmp;
            // One key and two aggregates: the list holds the key, then one argument per aggregate,
            // and the output cells follow as key, COUNT, MAX.
            return new_scan<HashGroup>(c, g, 1, 2,
                                       arr({make_scan_data(c, g, 0, TypeID::BigInt), make_const_node(c, &one),
                                            make_scan_data(c, g, 1, TypeID::BigInt)}),
                                       cmps, aggs, static_cast<double>(GROUPS));
        },
        [&](const ZVVar* cells) {
            // Adding up the groups makes the result independent of their order. The counts must
            // total ROWS.
            r.count += var_get<int64_t>(&cells[1]);
            r.sum += var_get<int64_t>(&cells[2]);
        });
    return r;
}

JoinSums sqlite_group() {
    JoinSums r;
    sqlite3_stmt* st;
    sqlite3_prepare_v2(env().db, "SELECT k, COUNT(*), MAX(v) FROM g GROUP BY k", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        r.count += sqlite3_column_int64(st, 1);
        r.sum += sqlite3_column_int64(st, 2);
    }
    sqlite3_finalize(st);
    return r;
}

void check() {
    // sqlite_join() has to stay first: it calls env(), whereas our_join() reaches env() only
    // inside build(), after run_plan() has already used the engine.
    const JoinSums s = sqlite_join(), m = our_join(256), p = our_join(8);
    const JoinSums gs = sqlite_group(), g = our_group();
    // Comparing with ROWS ties SQLite's own answer to the data, where each key meets exactly one
    // partner.
    if (s.count != ROWS || m.count != s.count || m.sum != s.sum || p.count != s.count || p.sum != s.sum ||
        g.count != gs.count || g.sum != gs.sum) {
        std::fprintf(stderr, "the join or grouping disagrees with SQLite\n");
        std::exit(1);
    }
}

void BM_HashJoin(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(our_join(256));
    // The rate counts input rows of one side, not both: 3 iterations make 3,000,000 items.
    st.SetItemsProcessed(st.iterations() * ROWS);
}
void BM_HashJoinSpilled(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(our_join(8));
    st.SetItemsProcessed(st.iterations() * ROWS);
}
void BM_SqliteJoin(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(sqlite_join());
    st.SetItemsProcessed(st.iterations() * ROWS);
}
void BM_HashGroup(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(our_group());
    st.SetItemsProcessed(st.iterations() * ROWS);
}
void BM_SqliteGroup(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(sqlite_group());
    st.SetItemsProcessed(st.iterations() * ROWS);
}

// Wall time is used because the main thread's CPU time would leave out waits and the work of the
// buffer threads.
BENCHMARK(BM_HashJoin)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HashJoinSpilled)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SqliteJoin)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HashGroup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SqliteGroup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return run_checked_benchmarks(argc, argv, check); }
