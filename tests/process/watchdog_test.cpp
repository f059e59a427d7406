// The daemon and its watchdog: detaching, stdout.txt, restarting a server
// that died, and stopping through the watchdog.
#include <filesystem>

#include "zv_proc.h"

using zvp::exit_code;
using zvp::Folder;
using zvp::START_MS;

namespace {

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
    // The launcher's console keeps only what came before detaching; the
    // server's banner and start time are in stdout.txt.
    EXPECT_EQ(f.read("console.txt").find("All service started."), std::string::npos);
    EXPECT_EQ(f.read("console.txt").find("Start at: "), std::string::npos);
    EXPECT_EQ(f.read("bin/stdout.txt").rfind("Zovu SQL Server 7.0.0 (Built:", 0), 0u) << f.read("bin/stdout.txt");
    EXPECT_NE(f.read("bin/stdout.txt").find("\r\nStart at: "), std::string::npos);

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
    // Each start writes its banner and start time.
    EXPECT_EQ(zvp::count_of(f.read("console.txt"), "Zovu SQL Server 7.0.0 (Built:"), 2u);
    EXPECT_EQ(zvp::count_of(f.read("console.txt"), "Start at: "), 2u);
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

// A stop sent to the watchdog reaches the server, and the watchdog waits
// for it to end: a start right after finds no server in the way. A server
// that does not stop in time is killed.
TEST_F(Watchdog, StopWaitsForTheServerAndEndsOneThatHangs) {
    f.light_setup();
    zvp::Launch how;
    how.env = {"ZV_WATCHDOG_KILL_MS=1500"};
    watchdog = f.start({"-console"}, how);
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    server = server_of(f, watchdog);
    ASSERT_NE(server, 0);
    // A server that cannot act on the stop.
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    ASSERT_EQ(::kill(watchdog, SIGINT), 0);
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(exit_code(zvp::wait_exit(watchdog, START_MS)), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1400));
    EXPECT_TRUE(f.processes().empty());
    EXPECT_NE(f.read("console.txt").find("The server did not stop within 1500 ms; it is killed."), std::string::npos);
    // The lock went with the server.
    pid_t next = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", START_MS, 2)) << f.read("console.txt");
    EXPECT_EQ(f.read("console.txt").find("Another instance is running."), std::string::npos);
    ASSERT_EQ(::kill(next, SIGTERM), 0);
    EXPECT_EQ(exit_code(zvp::wait_exit(next, START_MS)), 3);
}

// Signals that do not mean stop leave the watchdog and its server alone;
// SIGQUIT stops both in order.
TEST_F(Watchdog, OnlyStopSignalsEndTheWatchdog) {
    ASSERT_NO_FATAL_FAILURE(start_console());
    for (int sig : {SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGXFSZ}) ASSERT_EQ(::kill(watchdog, sig), 0);
    usleep(300 * 1000);
    EXPECT_EQ(zvp::wait_exit(watchdog, 0), -1) << "the watchdog is still there";
    EXPECT_EQ(server_of(f, watchdog), server) << "the same server runs";
    ASSERT_EQ(::kill(watchdog, SIGQUIT), 0);
    EXPECT_EQ(exit_code(zvp::wait_exit(watchdog, START_MS)), 0);
    EXPECT_EQ(zvp::count_of(f.read("console.txt"), "System terminated."), 1u) << f.read("console.txt");
    EXPECT_TRUE(f.processes().empty());
}

// A server whose watchdog is killed stops in order by itself.
TEST_F(Watchdog, ServerStopsWhenItsWatchdogDies) {
    ASSERT_NO_FATAL_FAILURE(start_console());
    ASSERT_EQ(::kill(watchdog, SIGKILL), 0);
    EXPECT_TRUE(WIFSIGNALED(zvp::wait_exit(watchdog, START_MS)));
    // The server is now this test's child (the sub-reaper).
    EXPECT_EQ(exit_code(zvp::wait_exit(server, START_MS)), 3);
    EXPECT_NE(f.read("console.txt").find("System terminated."), std::string::npos) << f.read("console.txt");
}

// The command run as a daemon detaches for real: its caller's pipe sees the
// end as soon as it exits (out=$(bin/zovu 2>&1) returns), and the daemon is
// in a session of its own with none of the caller's descriptors.
TEST_F(Watchdog, DaemonLeavesTheCallersSessionAndDescriptors) {
    f.light_setup();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    int marker = ::open((f.top + "/marker").c_str(), O_WRONLY | O_CREAT, 0600);  // inherited: no O_CLOEXEC
    ASSERT_GE(marker, 0);
    zvp::Launch how;
    how.out_fd = out[1];
    pid_t launcher = f.start({}, how);
    ::close(out[1]);
    ::close(marker);
    EXPECT_EQ(exit_code(zvp::wait_exit(launcher, START_MS)), 0);
    // Everything the caller's pipe will ever get, within a bound.
    std::string said;
    ASSERT_EQ(::fcntl(out[0], F_SETFL, O_NONBLOCK), 0);
    bool ended = zvp::wait_until([&] {
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) said.append(buf, static_cast<size_t>(n));
        return n == 0;
    }, 5000);
    ::close(out[0]);
    EXPECT_TRUE(ended) << "a process still holds the caller's output";
    EXPECT_EQ(said, "Daemon process is still running.\n");
    std::vector<pid_t> procs = f.processes();
    ASSERT_EQ(procs.size(), 2u);
    for (pid_t p : procs) {
        if (!f.children_of(p).empty()) watchdog = p;
    }
    ASSERT_NE(watchdog, 0);
    EXPECT_EQ(::getsid(watchdog), watchdog);
    auto target = [&](pid_t p, int fd) {
        char buf[4096];
        ssize_t n = ::readlink(("/proc/" + std::to_string(p) + "/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    for (pid_t p : procs) {
        EXPECT_EQ(target(p, 0), "/dev/null");
        EXPECT_EQ(target(p, 1), f.top + "/bin/stdout.txt");
        EXPECT_EQ(target(p, 2), f.top + "/bin/stdout.txt");
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(p) + "/fd"))
            EXPECT_NE(target(p, std::stoi(e.path().filename().string())), f.top + "/marker");
    }
    stop_watchdog();
}

// The command run as a daemon waits until the server runs or cannot start,
// and tells which by its status: 3 for a server that cannot start.
TEST_F(Watchdog, DaemonCommandFailsWhenTheServerCannotStart) {
    f.light_setup("port = abc\n");
    pid_t launcher = f.start({});
    EXPECT_EQ(exit_code(zvp::wait_exit(launcher, START_MS)), 3);
    EXPECT_NE(f.read("console.txt").find("The server did not start; see " + f.top + "/bin/stdout.txt."),
              std::string::npos) << f.read("console.txt");
    EXPECT_NE(f.read("bin/stdout.txt").find("zovu.ini: port = abc is not a number."), std::string::npos);
    EXPECT_TRUE(zvp::wait_until([&] { return f.processes().empty(); }, START_MS));
    // Without a watchdog too.
    pid_t child = f.start({"-child"});
    EXPECT_EQ(exit_code(zvp::wait_exit(child, START_MS)), 3);
}

}  // namespace
