// Durable commits: each committing thread places one 512-byte record (or
// $ZV_BENCH_REC bytes) and waits until it is on disk, through the log
// (a lone commit writes and syncs its own record; under load one write and
// one sync serve every waiting commit), with 1, 8 and 32 threads; against
// a plain loop of write and fdatasync of the same framed size on a file of
// the same kind on the same disk, the most one thread can do alone. At the
// end the rates are printed as ratios to the plain loop.
//
// The files go to a fresh folder under the current directory (or under
// $ZV_BENCH_DIR), which is removed at the end. $ZV_BENCH_SYNC_US adds that
// many microseconds to every sync (see use_sync_time); $ZV_BENCH_WRITTEN
// runs on files written once (see g_written). Built with -DZV_XLOG_STATS=ON,
// the commit runs also show the log's counters (see put_stats).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <utility>
#include <vector>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

#include "runtime/mem.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "storage/file/file_io.h"
#include "storage/file/mount.h"
#include "txn/log/xlog.h"
#include "txn/log/xlog_stats.h"

using namespace zv::txn;

namespace {

uint16_t REC = 512;
constexpr int64_t FILE_SIZE = 256 * 1024 * 1024;

std::string g_dir;

void write_text(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0) {
        std::fprintf(stderr, "bench_xlog: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// With $ZV_BENCH_WRITTEN the log files and the plain file are written whole
// before the runs: the state of a log file after its first cycle, whose
// blocks a write only overwrites. On a file only reserved, the first write
// to a block also changes the file system's records of it, which the next
// sync must commit: a commit's round of several kilobytes does so at every
// sync, the plain loop's 520-byte writes at one sync in eight.
bool g_written = false;

// Writes zeros over the whole file at path, then syncs it.
void write_whole(const std::string& path) {
    const int fd = file_open(path.c_str(), O_RDWR);
    std::vector<uint8_t> zeros(1 << 20);
    bool ok = fd >= 0;
    for (int64_t off = 0; ok && off < FILE_SIZE; off += static_cast<int64_t>(zeros.size()))
        ok = file_write_at(fd, zeros.data(), zeros.size(), static_cast<off_t>(off)) == 0;
    if (!ok || file_sync(fd) != 0) {
        std::fprintf(stderr, "bench_xlog: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    close(fd);
}

void open_log() {
    init_mem_mgr();
    static Thd main_thd;
    init_thd(&main_thd, THD_MAIN, 32 * 1024);
    set_curr_thd(&main_thd);
    const char* base = std::getenv("ZV_BENCH_DIR");
    std::string tmpl = std::string(base ? base : ".") + "/zv_bench_xlog_XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror("bench_xlog: mkdtemp");
        std::exit(1);
    }
    char full[4096];
    g_dir = realpath(tmpl.c_str(), full) ? full : tmpl;
    for (const char* sub : {"/bin", "/SETUP", "/REDO"}) mkdir((g_dir + sub).c_str(), 0700);
    write_text(g_dir + "/SETUP/mount.ini", "/REDO " + g_dir + "/REDO\n");
    std::string why;
    if (!load_mount_info((g_dir + "/bin").c_str(), &why)) {
        std::fprintf(stderr, "bench_xlog: %s\n", why.c_str());
        std::exit(1);
    }
    const std::vector<std::string> paths{"/REDO/REDO1.LOG", "/REDO/REDO2.LOG"};
    create_redo_log(paths, FILE_SIZE);
    if (g_written)
        for (const char* name : {"/REDO/REDO1.LOG", "/REDO/REDO2.LOG"}) write_whole(g_dir + name);
    open_redo_log(XlogOpen{paths, 0, 0, 0, 0});
}

#ifdef ZV_XLOG_STATS
// Where the time of the run went, from the log's counters: synced rounds
// a second, commits a round, the average round's write, sync and release
// (us), and the average commit's wake-up after its round's release, its
// way back to the next commit and its placing (us).
void put_stats(benchmark::State& state, const XlogStats& s) {
    const auto per = [](uint64_t ns, uint64_t n) { return n ? static_cast<double>(ns) / 1e3 / static_cast<double>(n) : 0.0; };
    state.counters["rounds_s"] = s.elapsed_ns ? static_cast<double>(s.synced) * 1e9 / static_cast<double>(s.elapsed_ns) : 0;
    state.counters["lone_pct"] = s.rounds ? 100.0 * static_cast<double>(s.lone) / static_cast<double>(s.rounds) : 0;
    state.counters["per_round"] = s.synced ? static_cast<double>(s.commits) / static_cast<double>(s.synced) : 0;
    state.counters["write_us"] = per(s.write_ns, s.rounds);
    state.counters["sync_us"] = per(s.sync_ns, s.synced);
    state.counters["release_us"] = per(s.release_ns, s.rounds);
    state.counters["wake_us"] = per(s.wake_ns, s.woken);
    state.counters["back_us"] = per(s.back_ns, s.back);
    state.counters["place_us"] = per(s.place_ns, s.woken);
}
#endif

void BM_DurableCommit(benchmark::State& state) {
    std::vector<uint8_t> rec(REC);
    rec[7] = 83;  // the type of a transaction's end record
#ifdef ZV_XLOG_STATS
    if (state.thread_index() == 0) xlog_stats_take();
#endif
    for (auto _ : state) benchmark::DoNotOptimize(reg_redo_item_durable(rec.data(), REC));
    state.SetItemsProcessed(state.iterations());
#ifdef ZV_XLOG_STATS
    if (state.thread_index() == 0) put_stats(state, xlog_stats_take());
#endif
}
BENCHMARK(BM_DurableCommit)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(2.0);

// What the log does per commit, by hand: the framed record written after
// the previous one, then the data synced; on a file made as the log's are.
struct PlainFile {
    int fd = -1;
    off_t off = 0;
    std::vector<uint8_t> rec;
};
PlainFile g_plain;

void open_plain() {
    const std::string path = g_dir + "/REDO/PLAIN.LOG";
    g_plain.fd = file_open(path.c_str(), O_RDWR | O_CREAT, FILE_MODE);
    if (g_plain.fd < 0 || file_allocate(g_plain.fd, 0, FILE_SIZE) != 0 || file_sync(g_plain.fd) != 0) {
        std::fprintf(stderr, "bench_xlog: cannot make the plain file\n");
        std::exit(1);
    }
    if (g_written) write_whole(path);
    g_plain.rec.assign(REC + XFRAME_EXTRA, 0);
}

bool plain_write_sync() {
    const size_t n = g_plain.rec.size();
    if (g_plain.off + static_cast<off_t>(n) > FILE_SIZE) g_plain.off = 0;
    if (pwrite(g_plain.fd, g_plain.rec.data(), n, g_plain.off) != static_cast<ssize_t>(n) || file_datasync(g_plain.fd) != 0)
        return false;
    g_plain.off += static_cast<off_t>(n);
    return true;
}

void BM_PlainWriteSync(benchmark::State& state) {
    for (auto _ : state) {
        if (!plain_write_sync()) {
            state.SkipWithError("write or sync failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainWriteSync)->UseRealTime()->MinTime(2.0);

// A lone commit and the plain write and sync in turn, each timed, the one
// first and then the other: a change of the disk's or the machine's load
// meets both alike, which separate runs of a few seconds do not ensure.
// Counts the median times and the plain loop's median over the commit's
// (above 1: the commit is the faster); medians, as a few syncs that wait
// behind other programs' writes would otherwise decide the means.
double median_of(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_PairedLoneCommit(benchmark::State& state) {
    std::vector<uint8_t> rec(REC);
    rec[7] = 83;
    std::vector<double> commit, plain;
    bool commit_first = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const auto t0 = std::chrono::steady_clock::now();
            if ((side == 0) == commit_first) {
                reg_redo_item_durable(rec.data(), REC);
                commit.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            } else {
                if (!plain_write_sync()) state.SkipWithError("write or sync failed");
                plain.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            }
        }
        commit_first = !commit_first;
    }
    const double c = median_of(commit), p = median_of(plain);
    state.counters["commit_us"] = c;
    state.counters["plain_us"] = p;
    state.counters["plain_over_commit"] = c > 0 ? p / c : 0;
}
BENCHMARK(BM_PairedLoneCommit)->UseRealTime()->MinTime(4.0);

// Keeps each run's rate and prints the ratios to the plain loop at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::vector<std::pair<std::string, double>> rate;  // in run order
    double paired = 0;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rate.emplace_back(r.benchmark_name(), it->second);
            it = r.counters.find("plain_over_commit");
            if (it != r.counters.end()) paired = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const {
        double plain = 0;
        for (const auto& [name, r] : rate)
            if (name.rfind("BM_PlainWriteSync", 0) == 0) plain = r;
        if (plain > 0) {
            std::printf("\nDurable commits per second against write + fdatasync (%.0f/s):\n", plain);
            for (const auto& [name, r] : rate)
                if (name.rfind("BM_DurableCommit", 0) == 0)
                    std::printf("  %-52s %10.0f/s  %6.2fx\n", name.c_str(), r, r / plain);
        }
        if (paired > 0) std::printf("One thread, commits and plain writes in turn (medians): %.2fx the plain loop's rate\n", paired);
    }
};

// A disk of a known speed, for runs on a disk that other programs share:
// every sync (of the log and of the plain loop alike) takes at least us
// microseconds more, as a sleep; with $ZV_BENCH_DIR on a memory file system
// that is the whole of its time.
FileOps g_timed_ops;
long g_sync_ns = 0;

int timed_datasync(int fd) {
    const int r = sys_file_ops.datasync(fd);
    const timespec t{0, g_sync_ns};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
    return r;
}

void use_sync_time(long us) {
    prctl(PR_SET_TIMERSLACK, 1UL);
    g_sync_ns = std::clamp(us, 0L, 999999L) * 1000;
    g_timed_ops = sys_file_ops;
    g_timed_ops.datasync = timed_datasync;
    g_file_ops.store(&g_timed_ops);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* us = std::getenv("ZV_BENCH_SYNC_US")) use_sync_time(std::atol(us));
    g_written = std::getenv("ZV_BENCH_WRITTEN") != nullptr;
    if (const char* rec = std::getenv("ZV_BENCH_REC")) REC = static_cast<uint16_t>(std::clamp(std::atoi(rec), 16, 4096));
    open_log();
    open_plain();
    std::printf("records of %u bytes, on files %s\n", REC, g_written ? "written once (ZV_BENCH_WRITTEN)" : "only reserved");
    print_load("start");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    print_load("end");
    benchmark::Shutdown();
    close(g_plain.fd);
    close_redo_log(false);
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return ec ? 1 : 0;
}
