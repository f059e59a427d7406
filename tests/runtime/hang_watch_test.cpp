// The test programs' hang watch (tests/watch/hang_watch.h): a child that
// hangs on purpose, its watch set to a second, prints the stack of its
// parked thread and of its own parked child by gdb, and its parked
// thread's by its fallback when no gdb is found.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "sanitizer.h"
#include "watch/hang_watch.h"

namespace {

[[noreturn]] void park_until_killed() {
    pthread_setname_np(pthread_self(), "parked");
    for (;;) ::pause();
}

[[noreturn]] void park_child_until_killed() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) ::pause();
}

// What a hung child wrote to stderr up to the end of its watch's print, or
// within a minute.
std::string hang_and_watch(bool find_gdb) {
    int err[2];
    if (::pipe(err) != 0) return "";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        if (!find_gdb) ::setenv("PATH", "", 1);
        if (::fork() == 0) park_child_until_killed();
        std::thread parked(park_until_killed);
        start_hang_watch(1);
        parked.join();
        ::_exit(0);
    }
    ::close(err[1]);
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.find(HANG_WATCH_END) == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{err[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(err[0]);
    return out;
}

TEST(HangWatch, AHungProgramPrintsEveryThreadsStack) {
    struct Case {
        const char* what;
        bool find_gdb;
        std::string want;        // in the parked thread's stack
        std::string want_child;  // in the child's
    } cases[] = {
        {"gdb", true, "park_until_killed", "park_child_until_killed"},
        // The fallback's frames are module+offset: the thread answered.
        {"the fallback", false, "(parked):\n", "(no stacks from gdb)"},
    };
    for (const Case& c : cases) {
        // The hung child is forked from this process, which runs threads:
        // under the thread sanitizer the child's threads then take no
        // signal, and gdb alone can show their stacks.
        if (!c.find_gdb && under_thread_sanitizer) continue;
        const std::string out = hang_and_watch(c.find_gdb);
        EXPECT_NE(out.find(std::string(HANG_WATCH_HEAD) + "1 s"), std::string::npos) << c.what << ":\n" << out;
        ASSERT_NE(out.find(HANG_WATCH_END), std::string::npos) << c.what << ":\n" << out;
        const size_t at = out.find(c.want);
        ASSERT_NE(at, std::string::npos) << c.what << ":\n" << out;
        EXPECT_NE(out.find("parked"), std::string::npos) << c.what << ": the thread's name\n" << out;
        const size_t child = out.find("the child process ");
        ASSERT_NE(child, std::string::npos) << c.what << ":\n" << out;
        EXPECT_NE(out.find(c.want_child, child), std::string::npos) << c.what << ":\n" << out;
        if (!c.find_gdb) {
            const size_t next = out.find("\nThread ", at);
            const std::string stack = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
            EXPECT_NE(stack.find("[0x"), std::string::npos) << "frames of the parked thread:\n" << out;
            EXPECT_NE(out.find("no stacks from gdb"), std::string::npos) << out;
        }
    }
}

}  // namespace
