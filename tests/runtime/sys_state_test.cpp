// The server clock, the stop request and the host services.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/sysinfo_linux.h"

using namespace zv::runtime;

namespace {

// The wall clock's second as the server clock reads it. time() reads the
// kernel's coarse clock, which lags by up to a tick: just after a second
// starts it still gives the one before.
int64_t wall_second() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

std::string slurp_status(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// How often the thread gave up the processor of its own accord.
long voluntary_switches(pid_t tid) {
    const std::string status = slurp_status(tid);
    const size_t at = status.find("voluntary_ctxt_switches:");
    EXPECT_NE(at, std::string::npos) << status;
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen("voluntary_ctxt_switches:"));
}

TEST(SysClock, ThreeValuesFromOneReadingShiftedByTheZone) {
    struct Case {
        int32_t timez;
    } cases[] = {{0}, {28800}, {-19800}};
    for (const Case& c : cases) {
        g_sys_timez = c.timez;
        int64_t before = wall_second() + c.timez;
        refresh_sys_clock();
        int64_t after = wall_second() + c.timez;
        int64_t us = sys_time_us.load();
        EXPECT_EQ(sys_time.load(), us / 1000000);
        EXPECT_EQ(sys_clock.load(), static_cast<uint32_t>(us / 1000));
        EXPECT_GE(sys_time.load(), before);
        EXPECT_LE(sys_time.load(), after);
    }
    g_sys_timez = 0;
}

TEST(SysClock, ExitSemaphoreWaitsOrWakesOnStop) {
    init_exit_sem();
    auto t0 = std::chrono::steady_clock::now();
    wait_exit_sem(30);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(25));
    exit_signal.store(false);
    signal_exit(3);
    EXPECT_TRUE(exit_signal.load());
    EXPECT_EQ(exit_state.load(), 3);
    // The posted stop ends the next wait at once.
    t0 = std::chrono::steady_clock::now();
    wait_exit_sem(5000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    exit_signal.store(false);
    exit_state.store(0);
}

// Two refreshes of the clock may race: the monotonic reading never goes
// back. And while the main loop waits for an idle tick, the thread that
// hands the server work refreshes the clock itself (its work must not read
// a time up to a tick old): nothing else refreshes it here.
TEST(SysClock, HandingWorkToAnIdleServerRefreshesTheClock) {
    const int64_t ahead = sys_mclock.load() + 1000000000;
    sys_mclock.store(ahead);
    refresh_sys_clock();
    EXPECT_EQ(sys_mclock.load(), ahead);

    init_exit_sem();
    std::atomic<bool> done{false};
    std::thread main_loop([&] {
        while (!done.load()) wait_clock_tick([] { return false; });
    });
    sys_mclock.store(0);
    sys_time_us.store(0);
    wake_sys_clock();
    for (int i = 0; i < 5000 && sys_mclock.load() == 0; ++i) {
        usleep(1000);
        wake_sys_clock();
    }
    EXPECT_GT(sys_mclock.load(), 0);
    EXPECT_GT(sys_time_us.load(), 0);
    done = true;
    main_loop.join();
}

// Threads that wait for the server to run sleep until it does: they do not
// wake every millisecond while start-up goes on.
TEST(SysState, WaitersSleepUntilTheServerRuns) {
    set_sys_state(SYS_STARTING);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        tid = gettid();
        wait_sys_running();
        woke = true;
    });
    while (tid.load() == 0) usleep(1000);
    usleep(300 * 1000);
    EXPECT_LT(voluntary_switches(tid.load()), 20);
    EXPECT_FALSE(woke.load());
    // Right after the waiter went to sleep again it sleeps a whole period
    // (100 ms) unless the change of state wakes it.
    const long slept = voluntary_switches(tid.load());
    while (voluntary_switches(tid.load()) == slept) usleep(100);
    auto t0 = std::chrono::steady_clock::now();
    set_sys_state(SYS_RUNNING);
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
    EXPECT_TRUE(woke.load());
    set_sys_state(SYS_STARTING);
}

TEST(SysExit, EndsWithTheStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(sys_exit(2), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(sys_exit(3), ::testing::ExitedWithCode(3), "");
}

TEST(HostInfo, CheckDirMakesEveryMissingLevel) {
    char tmpl[] = "/tmp/zv_dir_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string top = tmpl;
    std::string deep = top + "/a/b/c";
    ASSERT_TRUE(check_dir(deep.c_str()));
    struct stat st;
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(check_dir(deep.c_str())) << "an existing directory is fine";
    EXPECT_TRUE(check_dir((top + "/a/./b/../d").c_str()));
    EXPECT_EQ(stat((top + "/a/d").c_str(), &st), 0);
    // A file in the way.
    std::string file = top + "/f";
    FILE* fp = fopen(file.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    EXPECT_FALSE(check_dir((file + "/x").c_str()));
    EXPECT_EQ(errno, ENOTDIR);
    ASSERT_EQ(std::system(("rm -rf " + top).c_str()), 0);
}

TEST(HostInfo, LoadAndHardwareAddress) {
    EXPECT_EQ(get_cpu_load(), 50u);
    uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(get_network_mac(mac), 1);
    // Zeros unless an eth0..eth3 interface answered; never the old bytes.
    bool zero = true;
    for (uint8_t b : mac) zero = zero && b == 0;
    bool old = mac[0] == 1 && mac[1] == 2 && mac[2] == 3 && mac[3] == 4 && mac[4] == 5 && mac[5] == 6;
    EXPECT_TRUE(zero || !old);
}

}  // namespace
