// Random 8 KB block reads and writes of a data file through the file layer
// (the call table, the transfer loops and the CRC-32C block checksums: set
// on every write, checked on every read) against plain pread and pwrite on
// the same descriptor, with the same block sequence. The file (256 MB) is
// written whole first, so that reads check real checksums and both sides
// read from the page cache. Prints the layer / plain ratio of each pair,
// and what the checksum of one block in cache costs through each CRC-32C
// implementation the processor has: the part of a checked read that is
// not the read itself.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "storage/file/crc32c.h"
#include "storage/file/mount.h"
#include "storage/page/blk.h"
#include "storage/page/blk_sum.h"
#include "storage/space/datafile.h"

using namespace zv::storage;

namespace {

constexpr uint32_t BLOCK = 8192;
constexpr uint32_t BLOCKS = 32768;  // 256 MB
constexpr size_t SEQ = 1 << 16;

struct Bench {
    std::string dir;
    DataFile* file = nullptr;
    std::vector<uint32_t> seq;
};

Bench bench;

void set_up() {
    char tmpl[] = "/tmp/zv_bench_io_XXXXXX";
    bench.dir = ::mkdtemp(tmpl);
    ::mkdir((bench.dir + "/bin").c_str(), 0700);
    ::mkdir((bench.dir + "/SETUP").c_str(), 0700);
    FILE* m = std::fopen((bench.dir + "/SETUP/mount.ini").c_str(), "w");
    std::fprintf(m, "/DATA %s\n", bench.dir.c_str());
    std::fclose(m);
    std::string why;
    load_mount_info((bench.dir + "/bin").c_str(), &why);
    bench.file = create_data_file("/DATA/BENCH.DBF", int64_t{BLOCKS} * BLOCK, -1, 64 * MB);
    if (!bench.file) {
        std::perror("bench_file_io: creating the data file");
        std::exit(1);
    }
    std::vector<uint8_t> run(size_t{256} * BLOCK);
    std::mt19937 rng(11);
    for (uint32_t b = 0; b < BLOCKS; b += 256) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t* p = run.data() + size_t{i} * BLOCK;
            blk_init(p, 1);
            for (int t = 0; t < 40; ++t) {
                char row[180];
                for (char& c : row) c = static_cast<char>(rng());
                blk_insert_tup(p, row, sizeof row);
            }
        }
        write_df_blocks(bench.file, b, run.data(), 256, BlkSum::page);
    }
    for (size_t i = 0; i < SEQ; ++i) bench.seq.push_back(static_cast<uint32_t>(rng() % BLOCKS));
}

void tear_down() {
    delete_data_file(bench.file);
    std::string cmd = "rm -rf '" + bench.dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_file_io: %s failed\n", cmd.c_str());
}

void BM_ReadPlain(benchmark::State& st) {
    std::vector<uint8_t> buf(BLOCK);
    size_t i = 0;
    for (auto _ : st) {
        uint32_t b = bench.seq[i++ % SEQ];
        if (::pread(bench.file->fd, buf.data(), BLOCK, off_t{b} * BLOCK) != BLOCK) st.SkipWithError("pread");
        benchmark::DoNotOptimize(buf.data());
    }
}

void BM_ReadLayer(benchmark::State& st) {
    std::vector<uint8_t> buf(BLOCK);
    size_t i = 0;
    for (auto _ : st) {
        read_df_blocks(bench.file, bench.seq[i++ % SEQ], buf.data(), 1, BlkSum::page);
        benchmark::DoNotOptimize(buf.data());
    }
}

// A page with rows and its checksum, for the writes.
std::vector<uint8_t> page_image() {
    std::vector<uint8_t> buf(BLOCK);
    blk_init(buf.data(), 1);
    for (int t = 0; t < 40; ++t) blk_insert_tup(buf.data(), std::string(180, static_cast<char>('a' + t)).data(), 180);
    blk_sum_set(buf.data(), BLOCK, BlkSum::page);
    return buf;
}

// The plain writes put a checksummed image, so that every block stays valid
// for the reads that run between them; the layer's writes change a byte of
// the tuple area each time, as a real change would, and checksum it.
void BM_WritePlain(benchmark::State& st) {
    std::vector<uint8_t> buf = page_image();
    size_t i = 0;
    for (auto _ : st) {
        uint32_t b = bench.seq[i++ % SEQ];
        if (::pwrite(bench.file->fd, buf.data(), BLOCK, off_t{b} * BLOCK) != BLOCK) st.SkipWithError("pwrite");
    }
}

void BM_WriteLayer(benchmark::State& st) {
    std::vector<uint8_t> buf = page_image();
    size_t i = 0;
    for (auto _ : st) {
        uint32_t b = bench.seq[i++ % SEQ];
        ++buf[100];
        write_df_blocks(bench.file, b, buf.data(), 1, BlkSum::page);
    }
}

// Paired rounds: each does one plain and one layer transfer, of two
// different random blocks, taking turns at going first, and times each; on
// a busy machine both sides then meet the same load within microseconds.
// The medians of the times, not their means, so that a transfer during
// which the thread lost its processor does not count.
// Counters: median time per plain and per layer transfer and their ratio.
double median_of(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

template <class Plain, class Layer>
void run_paired(benchmark::State& st, Plain plain, Layer layer) {
    using clock = std::chrono::steady_clock;
    std::vector<double> t_plain, t_layer;
    size_t i = 0;
    for (auto _ : st) {
        uint32_t a = bench.seq[i % SEQ], b = bench.seq[(i + SEQ / 2) % SEQ];
        bool plain_first = (i++ & 1) != 0;
        auto t0 = clock::now();
        plain_first ? plain(a) : layer(a);
        auto t1 = clock::now();
        plain_first ? layer(b) : plain(b);
        auto t2 = clock::now();
        double first = std::chrono::duration<double, std::nano>(t1 - t0).count();
        double second = std::chrono::duration<double, std::nano>(t2 - t1).count();
        (plain_first ? t_plain : t_layer).push_back(first);
        (plain_first ? t_layer : t_plain).push_back(second);
    }
    double plain_ns = median_of(t_plain), layer_ns = median_of(t_layer);
    st.counters["plain_ns"] = plain_ns;
    st.counters["layer_ns"] = layer_ns;
    st.counters["ratio"] = plain_ns > 0 ? layer_ns / plain_ns : 0;
}

void BM_ReadPaired(benchmark::State& st) {
    std::vector<uint8_t> buf(BLOCK);
    run_paired(
        st,
        [&](uint32_t b) {
            if (::pread(bench.file->fd, buf.data(), BLOCK, off_t{b} * BLOCK) != BLOCK) st.SkipWithError("pread");
        },
        [&](uint32_t b) { read_df_blocks(bench.file, b, buf.data(), 1, BlkSum::page); });
}

void BM_WritePaired(benchmark::State& st) {
    std::vector<uint8_t> image = page_image(), buf = image;
    run_paired(
        st,
        [&](uint32_t b) {
            if (::pwrite(bench.file->fd, image.data(), BLOCK, off_t{b} * BLOCK) != BLOCK) st.SkipWithError("pwrite");
        },
        [&](uint32_t b) {
            ++buf[100];
            write_df_blocks(bench.file, b, buf.data(), 1, BlkSum::page);
        });
}

// One block's CRC, the block in cache, through implementation range(0).
void BM_BlockCrc(benchmark::State& st) {
    const auto impl = static_cast<CrcImpl>(st.range(0));
    if (!crc32c_supported(impl)) {
        st.SkipWithError("not supported here");
        return;
    }
    std::vector<uint8_t> buf = page_image();
    uint32_t c = 0;
    for (auto _ : st) {
        c = crc32c_with(impl, c, buf.data(), BLOCK);
        benchmark::DoNotOptimize(c);
    }
    st.SetLabel(impl == CrcImpl::tables ? "tables" : impl == CrcImpl::crc_insn ? "crc instruction" : "clmul512");
}

// The check a read makes, on a block in cache.
void BM_BlockSumCheck(benchmark::State& st) {
    std::vector<uint8_t> buf = page_image();
    for (auto _ : st) benchmark::DoNotOptimize(blk_sum_ok(buf.data(), BLOCK, BlkSum::page));
}

BENCHMARK(BM_BlockCrc)->DenseRange(0, 2)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_BlockSumCheck)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadPlain)->Repetitions(9)->ReportAggregatesOnly(true)->MinTime(0.3);
BENCHMARK(BM_ReadLayer)->Repetitions(9)->ReportAggregatesOnly(true)->MinTime(0.3);
BENCHMARK(BM_WritePlain)->Repetitions(9)->ReportAggregatesOnly(true)->MinTime(0.3);
BENCHMARK(BM_WriteLayer)->Repetitions(9)->ReportAggregatesOnly(true)->MinTime(0.3);
BENCHMARK(BM_ReadPaired)->Repetitions(9)->ReportAggregatesOnly(true)->MinTime(0.3);
BENCHMARK(BM_WritePaired)->Repetitions(9)->ReportAggregatesOnly(true)->MinTime(0.3);

// Keeps the median time of each benchmark, and the median ratio of the
// paired ones, for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> median;
    std::map<std::string, double> paired;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.aggregate_name != "median") continue;
            median[r.run_name.function_name] = r.GetAdjustedRealTime();
            auto it = r.counters.find("ratio");
            if (it != r.counters.end()) paired[r.run_name.function_name] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    init_mem_mgr();
    Thd thd;
    init_thd(&thd, THD_MAIN, 32 * 1024);
    set_curr_thd(&thd);
    g_data_block_size = BLOCK;
    set_up();
    print_load("start");
    // Repetitions of the four run interleaved, so that a change of the
    // machine's load hits both sides of a pair alike.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int nargs = static_cast<int>(args.size());
    benchmark::Initialize(&nargs, args.data());
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    for (const char* op : {"Read", "Write"}) {
        double plain = rep.median[std::string("BM_") + op + "Plain"], layer = rep.median[std::string("BM_") + op + "Layer"];
        std::printf("%s: layer / plain = %.3f (separate runs), %.3f (paired rounds)\n", op, plain > 0 ? layer / plain : 0,
                    rep.paired[std::string("BM_") + op + "Paired"]);
    }
    print_load("end");
    tear_down();
    set_curr_thd(nullptr);
    destroy_thd(&thd);
    return 0;
}
