// Large objects against a plain file: one durable transaction writing a
// 100 MB object in 1 MB appends, then reading it back in 1 MB pieces; the
// file is written in 1 MB writes, made durable with fdatasync, and read
// back the same way. At the end the times are printed as ratios (ours /
// file: below 1 is faster). The database of the crash test is used, in a
// fresh folder under the current directory (or $ZV_BENCH_DIR), removed at
// the end.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "access/lob/lob.h"
#include "crash/crash_db.h"
#include "test_thd.h"
#include "txn/trans/trans.h"

using namespace zv::access;

namespace {

constexpr uint32_t TOTAL = 100u << 20;
constexpr uint32_t PIECE = 1u << 20;

std::string g_dir;
uint32_t g_gstore = 0;
LobId g_id = 0;
double g_ms[4] = {};  // object write, file write, object read, file read

char byte_at(uint32_t i) { return static_cast<char>(i * 7 + (i >> 13)); }

std::vector<char> piece_at(uint32_t off) {
    std::vector<char> p(PIECE);
    for (uint32_t i = 0; i < PIECE; ++i) p[i] = byte_at(off + i);
    return p;
}

// The pieces are made before the timings.
const std::vector<std::vector<char>>& pieces() {
    static std::vector<std::vector<char>> all = [] {
        std::vector<std::vector<char>> v;
        for (uint32_t off = 0; off < TOTAL; off += PIECE) v.push_back(piece_at(off));
        return v;
    }();
    return all;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_lob: %s\n", what);
    std::_Exit(1);
}

void BM_LobWrite(benchmark::State& state) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        begin_command(false);
        LobCtl ctl;
        create_lob(ctl, g_gstore, nullptr, 0);
        for (const auto& p : pieces()) append_write_lob(ctl, p.data(), static_cast<int>(p.size()));
        commit_trans();
        free_trans_locks(0);
        g_id = ctl.pieces[0];
        g_ms[0] = ms_since(t0);
    }
}

void BM_FileWrite(benchmark::State& state) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int fd = ::open((g_dir + "/plain.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) fail("cannot create the file");
        for (const auto& p : pieces())
            if (::write(fd, p.data(), p.size()) != static_cast<ssize_t>(p.size())) fail("write failed");
        if (::fdatasync(fd) != 0) fail("fdatasync failed");
        ::close(fd);
        g_ms[1] = ms_since(t0);
    }
}

void BM_LobRead(benchmark::State& state) {
    std::vector<char> buf(PIECE);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        begin_command(true);
        LobCtl ctl;
        open_lob(ctl, g_id, false);
        if (ctl.length != TOTAL) fail("the object has the wrong length");
        for (uint32_t off = 0, k = 0; off < TOTAL; off += PIECE, ++k) {
            if (read_lob(ctl, off, buf.data(), static_cast<int>(PIECE)) != static_cast<int>(PIECE) ||
                buf != pieces()[k])
                fail("the object reads back wrong");
        }
        commit_trans();
        free_trans_locks(0);
        g_ms[2] = ms_since(t0);
    }
}

void BM_FileRead(benchmark::State& state) {
    std::vector<char> buf(PIECE);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int fd = ::open((g_dir + "/plain.bin").c_str(), O_RDONLY);
        if (fd < 0) fail("cannot open the file");
        for (uint32_t k = 0; k < TOTAL / PIECE; ++k) {
            if (::read(fd, buf.data(), PIECE) != static_cast<ssize_t>(PIECE) || buf != pieces()[k])
                fail("the file reads back wrong");
        }
        ::close(fd);
        g_ms[3] = ms_since(t0);
    }
}

BENCHMARK(BM_LobWrite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileWrite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LobRead)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileRead)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const char* base = std::getenv("ZV_BENCH_DIR");
    std::string tmpl = std::string(base ? base : ".") + "/zv_bench_lob_XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    char full[4096];
    g_dir = realpath(tmpl.c_str(), full) ? full : tmpl;
    static TestThd main_thd;
    crash_env(g_dir);
    take_own_trans(&main_thd.thd);
    crash_open(512);
    g_gstore = crash_lob_gstore();
    pieces();
    print_load("start");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ms[1] > 0 && g_ms[3] > 0)
        std::printf("ratios (ours / file): write %.2f, read %.2f\n", g_ms[0] / g_ms[1], g_ms[2] / g_ms[3]);
    print_load("end");
    std::fflush(stdout);
    std::system(("rm -rf '" + g_dir + "'").c_str());
    ::_exit(0);
}
