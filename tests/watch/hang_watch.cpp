// The hang watch (see hang_watch.h). The watch thread sleeps on the
// monotonic clock until its time; nothing else runs until then. Its print
// first tries gdb, spawned with its output in a memory file (a pipe could
// fill while gdb holds every thread stopped, the reader among them);
// without a stack from gdb it falls back to signalling each thread in turn.
#include "watch/hang_watch.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// How long gdb may take to attach and print before the fallback runs, and
// how long a signalled thread may take to answer.
constexpr int GDB_SECONDS = 30;
constexpr int ANSWER_MS = 2000;

void put(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string slurp_fd(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string slurp_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out = slurp_fd(fd);
    ::close(fd);
    return out;
}

std::string find_in_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (!dir.empty()) {
            std::string file = dir + "/" + name;
            if (::access(file.c_str(), X_OK) == 0) return file;
        }
        start = end + 1;
    }
    return {};
}

// Copies gdb's backtraces of process pid to fd; false when it gave none
// (not installed, not allowed to attach, too slow).
bool print_by_gdb(int fd, pid_t target) {
    const std::string gdb = find_in_path("gdb");
    if (gdb.empty()) return false;
    const std::string pid = std::to_string(target);
    std::vector<std::string> args = {gdb,  "-batch", "-nx", "-q", "-iex", "set debuginfod enabled off",
                                     "-ex", "set pagination off", "-ex", "thread apply all bt", "-p", pid};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out = ::memfd_create("hang_watch", MFD_CLOEXEC);
    if (out < 0) return false;
    // Where a security module lets a process be traced by its ancestors
    // only, gdb (a child) is allowed here.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_addopen(&acts, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&acts, out, 1);
    posix_spawn_file_actions_adddup2(&acts, out, 2);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &acts, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acts);
    bool ended = spawned != 0;
    for (int waited_ms = 0; !ended && waited_ms < GDB_SECONDS * 1000; waited_ms += 50) {
        const pid_t r = ::waitpid(child, nullptr, WNOHANG);
        // ECHILD: a test's own reaping took it.
        ended = r == child || (r < 0 && errno != EINTR);
        if (!ended) ::usleep(50 * 1000);
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::lseek(out, 0, SEEK_SET);
    const std::string text = slurp_fd(out);
    ::close(out);
    put(fd, text);
    return text.find("\n#0 ") != std::string::npos;
}

// The fallback's signal and the answer of the thread it was sent to.
const int STACK_SIGNAL = SIGRTMAX - 1;
void* g_frames[64];
std::atomic<int> g_depth{-1};

void take_own_stack(int) {
    const int saved = errno;
    g_depth.store(backtrace(g_frames, 64), std::memory_order_release);
    errno = saved;
}

void print_by_signals(int fd) {
    // The first backtrace loads the unwinder: here, not in the handler.
    backtrace(g_frames, 1);
    struct sigaction act {}, old{};
    act.sa_handler = take_own_stack;
    act.sa_flags = SA_RESTART;
    sigemptyset(&act.sa_mask);
    ::sigaction(STACK_SIGNAL, &act, &old);
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* e = tasks ? ::readdir(tasks) : nullptr) {
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        if (tid <= 0 || tid == self) continue;
        const std::string dir = "/proc/self/task/" + std::to_string(tid);
        std::string name = slurp_file(dir + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        put(fd, "\nThread " + std::to_string(tid) + " (" + name + "):\n");
        const std::string kernel = slurp_file(dir + "/stack");
        if (!kernel.empty()) put(fd, "kernel stack:\n" + kernel);
        g_depth.store(-1, std::memory_order_relaxed);
        if (::syscall(SYS_tgkill, ::getpid(), tid, STACK_SIGNAL) != 0) continue;
        int depth = -1;
        for (int ms = 0; ms < ANSWER_MS && (depth = g_depth.load(std::memory_order_acquire)) < 0; ++ms) ::usleep(1000);
        if (depth < 0) {
            put(fd, "(no answer: the thread blocks the signal or is stopped)\n");
            continue;
        }
        backtrace_symbols_fd(g_frames, depth, fd);
    }
    if (tasks) ::closedir(tasks);
    ::sigaction(STACK_SIGNAL, &old, nullptr);
}

// The processes this one started that still run (a process test's server).
std::vector<pid_t> own_children() {
    std::vector<pid_t> out;
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* e = tasks ? ::readdir(tasks) : nullptr) {
        if (e->d_name[0] == '.') continue;
        std::istringstream list(slurp_file(std::string("/proc/self/task/") + e->d_name + "/children"));
        for (pid_t pid; list >> pid;) out.push_back(pid);
    }
    if (tasks) ::closedir(tasks);
    return out;
}

void watch(int seconds) {
    pthread_setname_np(pthread_self(), "hang_watch");
    timespec at{};
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += seconds;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    std::string program = slurp_file("/proc/self/comm");
    if (!program.empty() && program.back() == '\n') program.pop_back();
    put(2, std::string("\n") + HANG_WATCH_HEAD + std::to_string(seconds) + " s of " + program + " (pid " +
               std::to_string(::getpid()) + ")\n");
    if (!print_by_gdb(2, ::getpid())) {
        put(2, "(no stacks from gdb: each thread's own backtrace follows)\n");
        print_by_signals(2);
    }
    for (pid_t child : own_children()) {
        put(2, "\nhang watch: the child process " + std::to_string(child) + "\n");
        if (!print_by_gdb(2, child)) put(2, "(no stacks from gdb)\n");
    }
    put(2, std::string(HANG_WATCH_END) + "\n");
}

int watch_seconds() {
    const char* text = std::getenv("ZV_HANG_WATCH_SECONDS");
    if (!text) return HANG_WATCH_SECONDS;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && v > 0 && v <= 86400 ? static_cast<int>(v) : HANG_WATCH_SECONDS;
}

struct WatchAtLoad {
    WatchAtLoad() { start_hang_watch(watch_seconds()); }
} g_watch_at_load;

}  // namespace

void start_hang_watch(int seconds) {
    try {
        std::thread(watch, seconds).detach();
    } catch (const std::system_error&) {
        put(2, "hang watch: no thread for the watch\n");
    }
}
