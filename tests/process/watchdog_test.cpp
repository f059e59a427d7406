// The daemon and its watchdog: detaching, stdout.txt, restarting a server
// that died, and stopping through the watchdog.
#include "zv_proc.h"

using zvp::exit_code;
using zvp::Folder;

namespace {

constexpr int START_MS = 60000;  // a bound for slow (sanitizer) builds; waits end early

// The one server child of the watchdog, or 0 when there is not exactly one.
pid_t server_of(const Folder& f, pid_t watchdog) {
    std::vector<pid_t> kids;
    zvp::wait_until([&] { return (kids = f.children_of(watchdog)).size() == 1; }, START_MS);
    return kids.size() == 1 ? kids[0] : 0;
}

class Watchdog : public ::testing::Test {
protected:
    Folder f;
    pid_t watchdog = 0;
    pid_t server = 0;

    // A watchdog started with -console, with its first server up.
    void start_console() {
        f.light_setup();
        watchdog = f.start({"-console"});
        ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
        server = server_of(f, watchdog);
        ASSERT_NE(server, 0);
    }
    // The server ended by sig, and the next one up.
    void crash_server(int sig) {
        ASSERT_EQ(::kill(server, sig), 0);
        ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS, 2)) << f.read("console.txt");
    }
    // Terminate to the watchdog: it leaves with 0 and no process is left.
    void stop_watchdog() {
        ASSERT_EQ(::kill(watchdog, SIGTERM), 0);
        EXPECT_EQ(exit_code(zvp::wait_exit(watchdog, START_MS)), 0);
        EXPECT_TRUE(zvp::wait_until([&] { return f.processes().empty(); }, START_MS));
    }
};

TEST_F(Watchdog, DaemonDetachesAndWritesStdoutTxt) {
    f.light_setup();
    pid_t launcher = f.start({});
    EXPECT_EQ(exit_code(zvp::wait_exit(launcher, START_MS)), 0);
    EXPECT_NE(f.read("console.txt").find("Daemon process is still running.\n"), std::string::npos);
    ASSERT_TRUE(f.wait_text("bin/stdout.txt", "All service started.", START_MS)) << f.read("bin/stdout.txt");
    // The launcher's console keeps only what came before detaching.
    EXPECT_EQ(f.read("console.txt").find("All service started."), std::string::npos);

    // The daemon is the watchdog; its child is the server.
    std::vector<pid_t> procs = f.processes();
    ASSERT_EQ(procs.size(), 2u);
    for (pid_t p : procs)
        if (!f.children_of(p).empty()) watchdog = p;
    ASSERT_NE(watchdog, 0);
    server = server_of(f, watchdog);
    ASSERT_NE(server, 0);

    // Terminate to the watchdog: the server stops in order, then the
    // watchdog leaves with 0.
    ASSERT_EQ(::kill(watchdog, SIGTERM), 0);
    EXPECT_EQ(exit_code(zvp::wait_exit(watchdog, START_MS)), 0);
    EXPECT_TRUE(f.processes().empty());
    EXPECT_NE(f.read("bin/stdout.txt").find("System terminated.\r\n"), std::string::npos) << f.read("bin/stdout.txt");
}

TEST_F(Watchdog, KilledServerIsStartedAgain) {
    ASSERT_NO_FATAL_FAILURE(start_console());
    ASSERT_NO_FATAL_FAILURE(crash_server(SIGKILL));
    EXPECT_NE(f.read("console.txt").find("Server process ended by signal 9"), std::string::npos);
    pid_t again = server_of(f, watchdog);
    EXPECT_NE(again, 0);
    EXPECT_NE(again, server);

    // A terminate signal straight to the server is an orderly stop for good:
    // the watchdog ends too.
    ASSERT_EQ(::kill(again, SIGTERM), 0);
    EXPECT_EQ(exit_code(zvp::wait_exit(watchdog, START_MS)), 0);
    EXPECT_EQ(zvp::count_of(f.read("console.txt"), "System terminated."), 1u);
    EXPECT_TRUE(zvp::wait_until([&] { return f.processes().empty(); }, START_MS));
}

TEST_F(Watchdog, RestartsBackOff) {
    ASSERT_NO_FATAL_FAILURE(start_console());
    // Each crash in a row waits twice as long before the next start: 0.1 s,
    // 0.2 s, 0.4 s. Only lower bounds are checked; a slow machine only adds.
    for (int delay_ms : {100, 200, 400}) {
        auto killed = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(server, SIGKILL), 0);
        pid_t next = 0;
        ASSERT_TRUE(zvp::wait_until([&] {
            std::vector<pid_t> kids = f.children_of(watchdog);
            next = kids.size() == 1 && kids[0] != server ? kids[0] : 0;
            return next != 0;
        }, START_MS));
        auto waited = std::chrono::steady_clock::now() - killed;
        EXPECT_GE(waited, std::chrono::milliseconds(delay_ms - 5)) << "delay " << delay_ms;
        server = next;
    }
    stop_watchdog();
}

TEST_F(Watchdog, HardwareFaultIsLoggedAndTheServerStartedAgain) {
    ASSERT_NO_FATAL_FAILURE(start_console());
    ASSERT_NO_FATAL_FAILURE(crash_server(SIGSEGV));
    EXPECT_NE(f.read("console.txt").find("Server process exited with status 1"), std::string::npos);
    EXPECT_NE(f.read("ZVLOG/EVENT.LOG").find("THD_ERR(SEGV)"), std::string::npos) << f.read("ZVLOG/EVENT.LOG");
    stop_watchdog();
}

TEST_F(Watchdog, ChildFlagOverDaemonRunsWithoutWatchdog) {
    f.light_setup();
    pid_t launcher = f.start({"-child", "-daemon"});
    EXPECT_EQ(exit_code(zvp::wait_exit(launcher, START_MS)), 0);
    ASSERT_TRUE(f.wait_text("bin/stdout.txt", "All service started.", START_MS)) << f.read("bin/stdout.txt");
    std::vector<pid_t> procs = f.processes();
    ASSERT_EQ(procs.size(), 1u);
    EXPECT_TRUE(f.children_of(procs[0]).empty());
    ASSERT_EQ(::kill(procs[0], SIGINT), 0);
    EXPECT_EQ(exit_code(zvp::wait_exit(procs[0], START_MS)), 3);
    EXPECT_NE(f.read("bin/stdout.txt").find("System terminated."), std::string::npos);
}

// When stdout.txt cannot be opened the daemon runs without console output;
// the console lines must not land in a file the server opens later.
TEST_F(Watchdog, WithoutStdoutTxtConsoleLinesReachNoOtherFile) {
    f.light_setup();
    ASSERT_EQ(::mkdir((f.top + "/bin/stdout.txt").c_str(), 0700), 0);  // a folder cannot be opened as the file
    pid_t launcher = f.start({"-child", "-daemon"});
    EXPECT_EQ(exit_code(zvp::wait_exit(launcher, START_MS)), 0);
    ASSERT_TRUE(f.wait_text("ZVLOG/EVENT.LOG", "SYS_START", START_MS)) << f.read("ZVLOG/EVENT.LOG");
    std::vector<pid_t> procs = f.processes();
    ASSERT_EQ(procs.size(), 1u);
    ASSERT_EQ(::kill(procs[0], SIGINT), 0);
    EXPECT_EQ(exit_code(zvp::wait_exit(procs[0], START_MS)), 3);
    for (const char* file : {"SETUP/zovu.ini", "ZVLOG/ERROR.LOG", "ZVLOG/EVENT.LOG", "ZVLOG/TRACE.LOG"}) {
        const std::string text = f.read(file);
        EXPECT_EQ(text.find("All service started."), std::string::npos) << file << ":\n" << text;
        EXPECT_EQ(text.find("Resource limit:"), std::string::npos) << file << ":\n" << text;
    }
}

}  // namespace
