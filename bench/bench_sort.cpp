// External sort against std::sort: 10 million 64-bit integers sorted by a
// Sort limited to 16 MB of work memory, which spills runs to temporary
// files and merges them, and read back in order; against std::sort of the
// same numbers in memory and a pass over them. same_order() first shows
// that both give the same sequence.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "access/sort/sort.h"
#include "bench_main.h"
#include "runtime/mem.h"
#include "runtime/schedule.h"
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

using namespace zv::access;

namespace {

constexpr int64_t ROWS = 10'000'000;
constexpr int32_t WORK_BLOCKS = 64;  // 16 MB: the sort's own two and 62 from the pool
constexpr int64_t TEMP_MB = 512;

int cmp_i64(const void* a, int, const void* b, int) {
    int64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return x < y ? -1 : x > y;
}

// Temporary-file stores: the 8 MB units of one temporary tablespace,
// handed out from a free list.
struct Units {
    std::mutex m;
    Tablespace* space = nullptr;
    std::vector<uint32_t> free;
    // A store is numbered by its unit; chain_of names the first store of
    // its chain, chains the units of each chain by its first store.
    std::vector<uint32_t> chain_of = std::vector<uint32_t>(TEMP_MB / 8);
    std::vector<std::vector<uint32_t>> chains = std::vector<std::vector<uint32_t>>(TEMP_MB / 8);

    static Units& the() {
        static Units u;
        return u;
    }
    static bool create(uint32_t prev, TempStore* made) {
        Units& u = the();
        std::lock_guard<std::mutex> g(u.m);
        if (u.free.empty()) return false;
        const uint32_t unit = u.free.back();
        u.free.pop_back();
        const uint32_t first = prev ? u.chain_of[prev] : unit;
        u.chain_of[unit] = first;
        u.chains[first].push_back(unit);
        *made = TempStore{unit, u.space, unit};
        return true;
    }
    static void drop_chain(uint32_t first) {
        Units& u = the();
        std::vector<uint32_t> units;
        {
            std::lock_guard<std::mutex> g(u.m);
            units.swap(u.chains[first]);
            u.free.insert(u.free.end(), units.begin(), units.end());
        }
        const uint32_t per_unit = static_cast<uint32_t>(VF_STORE_BYTES / blk_size());
        for (uint32_t unit : units) yield_store_lbuffs(u.space, unit * per_unit, per_unit);
    }
};

struct Env {
    Thd thd;
    std::string top;
    std::vector<int64_t> data;

    Env() {
        init_mem_mgr();
        init_thd(&thd, THD_MAIN, 32 * 1024);
        set_curr_thd(&thd);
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
        for (uint32_t u = static_cast<uint32_t>(TEMP_MB / 8) - 1; u >= 1; --u) Units::the().free.push_back(u);
        g_storage_up.create_temp_store = Units::create;
        g_storage_up.drop_temp_chain = Units::drop_chain;
        g_write_back_thd_num = 2;
        g_buff_log.flush_to = [](uint64_t pos) { return pos; };
        init_buff_mgr(8, 2);
        init_lbuff_mgr(32);
        init_buff_io();
        set_buff_loops(g_storage_up);
        start_buff_thds();
        init_sga_mgr(0, WORK_BLOCKS - 2);
        uint64_t s = 88172645463325252ull;
        data.resize(ROWS);
        for (int64_t& v : data) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            v = static_cast<int64_t>(s % 1'000'000'000'000ull);
        }
    }
    ~Env() {
        if (std::system(("rm -rf '" + top + "'").c_str()) != 0) std::perror("rm");
    }
};

Env& env() {
    static Env e;
    return e;
}

const CmpItem key = {nullptr, 0, 1, 6, cmp_i64};

// Sorts the first n numbers externally and hands each in order to visit.
template <class Visit>
void external_sort(int64_t n, Visit visit) {
    LinkMem* ctx = create_link_mem(nullptr, false);
    {
        MemSwitch sw(as_ctx(ctx));
        Sort* s = create_sort(as_ctx(ctx), SORT_DATA);
        s->keys = &key;
        for (int64_t i = 0; i < n; ++i) insert_data_to_sort(s, 8, &env().data[static_cast<size_t>(i)]);
        do_sort(s);
        int len;
        while (const uint8_t* p = sort_next_data(s, &len)) {
            int64_t v;
            std::memcpy(&v, p, 8);
            visit(v);
        }
        delete_sort(s);
    }
    destroy_mem(as_ctx(ctx));
}

void same_order() {
    const int64_t n = 2'000'000;  // enough for several runs
    std::vector<int64_t> want(env().data.begin(), env().data.begin() + n), got;
    std::sort(want.begin(), want.end());
    external_sort(n, [&](int64_t v) { got.push_back(v); });
    if (got != want) {
        std::fprintf(stderr, "the external sort and std::sort disagree\n");
        std::exit(1);
    }
}

void BM_ExternalSort(benchmark::State& st) {
    int64_t sum = 0;
    for (auto _ : st) external_sort(ROWS, [&](int64_t v) { sum += v; });
    benchmark::DoNotOptimize(sum);
    st.SetItemsProcessed(st.iterations() * ROWS);
}

void BM_StdSort(benchmark::State& st) {
    int64_t sum = 0;
    for (auto _ : st) {
        std::vector<int64_t> v = env().data;
        std::sort(v.begin(), v.end());
        for (int64_t x : v) sum += x;
    }
    benchmark::DoNotOptimize(sum);
    st.SetItemsProcessed(st.iterations() * ROWS);
}

BENCHMARK(BM_ExternalSort)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return run_checked_benchmarks(argc, argv, same_order); }
