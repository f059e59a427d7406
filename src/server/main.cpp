// Process entry: the command line, the install and working directories,
// detaching into the background, and the watchdog that runs the server in a
// child process and starts a new one whenever it dies, until a child ends
// with status 3 or the watchdog is asked to stop.
//
// Three processes may take part. The command a user runs (the launcher)
// detaches a daemon unless -console is given, and waits until the server
// reports that it runs, through a pipe, so that it can exit 3 when the
// server cannot start. The daemon (or, with -console, the command itself)
// is the watchdog; its child is the server. A page shared with the child
// tells the watchdog whether the server ever ran: a child that ends with
// status 3 before that could not start (bad configuration, unusable folder,
// another instance), and the watchdog then ends with status 3 as well.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/setup.h"
#include "server/boot.h"
#include "runtime/mono_clock.h"

namespace zv::server {

namespace {

constexpr size_t DIR_SIZE = 260;  // install_dir and work_dir, terminator included
constexpr long STOP_KILL_MS = 10 * 60 * 1000;

struct Entry {
    char install_dir[DIR_SIZE];
    char work_dir[DIR_SIZE];
    bool daemon = true;
    bool child = false;
};

// What a server child tells its watchdog.
struct SharedState {
    std::atomic<bool> running;  // "All service started." was reached
};
SharedState* g_shared = nullptr;
// Write end of the launcher's pipe while the launcher waits; -1 otherwise.
int g_report_fd = -1;

// The signals that ask the watchdog to stop; with the child's end they are
// taken synchronously (sigtimedwait), never by a handler.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGABRT, SIGQUIT};

[[noreturn]] void usage(const char* prog) {
    std::printf("Usage:\r\n     %s [-Ddirectory]  [-daemon] \r\n", prog);
    std::fflush(stdout);
    _exit(2);
}

// The install directory is the program's own, from /proc/self/exe, so that
// a program found through PATH or started by a relative path still knows
// where it lies; the working directory defaults to its parent.
bool split_program_path(Entry* e) {
    char full[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", full, sizeof full - 1);
    if (n <= 0) return false;
    full[n] = '\0';
    char* slash = std::strrchr(full, '/');
    if (!slash) return false;
    size_t dir_len = static_cast<size_t>(slash - full);
    if (dir_len + 4 > DIR_SIZE) return false;
    std::memcpy(e->install_dir, full, dir_len);
    e->install_dir[dir_len] = '\0';
    std::memcpy(e->work_dir, full, dir_len);
    std::memcpy(e->work_dir + dir_len, "/..", 4);
    return true;
}

void parse_options(int argc, char** argv, Entry* e) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "-D", 2) == 0) {
            if (std::strlen(a) > DIR_SIZE || a[2] == '\0') usage(argv[0]);
            std::snprintf(e->work_dir, DIR_SIZE, "%s", a + 2);
        } else if (::strcasecmp(a, "-daemon") == 0) {
            e->daemon = true;
        } else if (::strcasecmp(a, "-console") == 0) {
            e->daemon = false;
        } else if (::strcasecmp(a, "-child") == 0) {
            e->child = true;
            e->daemon = false;
        } else {
            usage(argv[0]);
        }
    }
}

const char* dir_or_null(const char* d) { return *d ? d : nullptr; }

// The daemon's console is "stdout.txt" in the install directory, appended
// to; without it, /dev/null, so that the next file the server opens never
// becomes its standard output.
void redirect_console(const char* install_dir) {
    char path[DIR_SIZE + 16];
    size_t n = std::strlen(install_dir);
    bool slash = n > 0 && install_dir[n - 1] == '/';
    std::snprintf(path, sizeof path, "%s%sstdout.txt", install_dir, slash ? "" : "/");
    std::fflush(stdout);
    std::fflush(stderr);
    int fd = ::open(path, O_RDWR | O_NOATIME | O_APPEND);
    if (fd < 0) fd = ::open(path, O_RDWR | O_CREAT | O_APPEND, 0600);
    if (fd < 0) fd = ::open("/dev/null", O_WRONLY);
    if (fd < 0) return;
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    if (fd > STDERR_FILENO) ::close(fd);
    int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0 && in != STDIN_FILENO) {
        ::dup2(in, STDIN_FILENO);
        ::close(in);
    }
}

// The launcher's side of the pipe: the server runs (exit 0), or the daemon
// ended without that, and its status is the launcher's.
[[noreturn]] void wait_for_start(pid_t daemon_pid, int read_fd, const char* install_dir) {
    char c = 0;
    ssize_t n;
    while ((n = ::read(read_fd, &c, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) {
        std::printf("Daemon process is still running.\n");
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    while (::waitpid(daemon_pid, &status, 0) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : 1;
    std::printf("The server did not start; see %s/stdout.txt.\n", install_dir);
    std::fflush(stdout);
    _exit(code);
}

// Detaches from the caller: a new session, stdin from /dev/null, stdout and
// stderr to stdout.txt, no descriptor of the caller's kept open.
void detach(const char* install_dir) {
    int fds[2];
    bool piped = ::pipe(fds) == 0;
    if (piped) {
        // Above the standard descriptors, which the daemon replaces.
        for (int& fd : fds) {
            int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = moved;
        }
    }
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid > 0) {
        if (!piped) {
            std::printf("Daemon process is still running.\n");
            _exit(0);
        }
        ::close(fds[1]);
        wait_for_start(pid, fds[0], install_dir);
    }
    // The daemon, or this process when the fork failed.
    if (pid == 0) ::setsid();
    if (piped) ::close(fds[0]);
    ::usleep(200000);
    redirect_console(install_dir);
    const int keep = pid == 0 && piped ? fds[1] : -1;
    if (keep >= 0) {
        ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
        ::close_range(static_cast<unsigned>(keep) + 1, ~0u, 0);
        g_report_fd = keep;
    } else {
        ::close_range(3, ~0u, 0);
    }
}

// Called by the server once every service runs: tells the watchdog and the
// launcher.
void on_server_running() {
    if (g_shared) g_shared->running.store(true);
    if (g_report_fd >= 0) {
        const char ok = '0';
        ssize_t n = ::write(g_report_fd, &ok, 1);
        (void)n;  // a launcher that is gone needs no answer
        ::close(g_report_fd);
        g_report_fd = -1;
    }
}

// Every server start, first or restarted, writes the banner and the start
// time to its console.
[[noreturn]] void run_server(const Entry& e) {
    time_t now = std::time(nullptr);
    struct tm lt;
    ::localtime_r(&now, &lt);
    std::printf("%s\r\n", server_banner());
    std::printf("Start at: %d-%d-%d %d:%d:%d.\r\n", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
                lt.tm_min, lt.tm_sec);
    std::fflush(stdout);
    g_on_server_running = on_server_running;
    boot_system(dir_or_null(e.install_dir), dir_or_null(e.work_dir));
}

long stop_kill_ms() {
    // Tests shorten the wait for a server that does not stop.
    const char* env = std::getenv("ZV_WATCHDOG_KILL_MS");
    long ms = env ? std::strtol(env, nullptr, 10) : 0;
    return ms > 0 ? ms : STOP_KILL_MS;
}

// Waits for the next blocked signal of the set, at most ms (forever when
// negative); 0 when the time ran out.
int next_signal(const sigset_t& set, long ms) {
    for (;;) {
        int sig;
        if (ms < 0) {
            sig = ::sigwaitinfo(&set, nullptr);
        } else {
            timespec ts{ms / 1000, (ms % 1000) * 1000000};
            sig = ::sigtimedwait(&set, nullptr, &ts);
        }
        if (sig > 0) return sig;
        if (errno == EAGAIN) return 0;
    }
}

// The server child's end. A stop signal is passed on and the child is given
// kill_ms to stop in order, then killed (recovery repairs the data at the
// next start). *stopped tells whether a stop was asked.
int wait_server(pid_t pid, const sigset_t& set, long kill_ms, bool* stopped) {
    int64_t deadline = 0;
    for (;;) {
        long left = *stopped ? static_cast<long>(deadline - mono_ms()) : -1;
        int sig = *stopped && left <= 0 ? 0 : next_signal(set, *stopped ? left : -1);
        int status;
        if (sig == SIGCHLD || sig == 0) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return status;
            if (sig == 0) {
                std::printf("The server did not stop within %ld ms; it is killed.\r\n", kill_ms);
                std::fflush(stdout);
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                return status;
            }
            continue;
        }
        ::kill(pid, SIGTERM);
        if (!*stopped) deadline = mono_ms() + kill_ms;
        *stopped = true;
    }
}

// Starts the server child again whenever it dies, except after status 3 or
// a stop request. Restarts back off from 0.1 s, doubling up to 10 s, so
// that a server that cannot come up does not spin; a child that ran for a
// minute resets it. Signals that do not mean stop leave the watchdog alone.
[[noreturn]] void watchdog(const Entry& e) {
    for (int sig : {SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGXFSZ}) ::signal(sig, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    const long kill_ms = stop_kill_ms();
    const pid_t self = ::getpid();
    long delay_ms = 100;
    for (;;) {
        g_shared->running.store(false);
        std::fflush(stdout);
        pid_t pid = ::fork();
        if (pid <= 0) {
            if (pid == 0) {
                for (int sig : {SIGHUP, SIGUSR1, SIGUSR2}) ::signal(sig, SIG_DFL);
                // The server stops in order when the watchdog dies; a stop
                // signal stays blocked until the server's handler is in place.
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (::getppid() != self) ::kill(::getpid(), SIGTERM);
                sigset_t chld;
                sigemptyset(&chld);
                sigaddset(&chld, SIGCHLD);
                sigprocmask(SIG_UNBLOCK, &chld, nullptr);
            } else {
                sigprocmask(SIG_UNBLOCK, &set, nullptr);
            }
            run_server(e);
        }
        time_t started = std::time(nullptr);
        bool stopped = false;
        int status = wait_server(pid, set, kill_ms, &stopped);
        const bool ran = g_shared->running.load();
        if (ran && g_report_fd >= 0) {
            ::close(g_report_fd);
            g_report_fd = -1;
        }
        const bool killed = stopped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (stopped) _exit(killed ? 1 : 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) _exit(ran ? 0 : 3);
        if (std::time(nullptr) - started >= 60) delay_ms = 100;
        if (WIFSIGNALED(status))
            std::printf("Server process ended by signal %d; starting it again.\r\n", WTERMSIG(status));
        else
            std::printf("Server process exited with status %d; starting it again.\r\n", WEXITSTATUS(status));
        std::fflush(stdout);
        // A stop asked while waiting to restart ends the watchdog.
        for (int64_t until = mono_ms() + delay_ms;;) {
            long left = static_cast<long>(until - mono_ms());
            int sig = left > 0 ? next_signal(set, left) : 0;
            if (sig == 0) break;
            if (sig != SIGCHLD) _exit(0);
        }
        delay_ms = delay_ms * 2 > 10000 ? 10000 : delay_ms * 2;
    }
}

// Descriptors 0 to 2 are kept open (on /dev/null when the caller closed
// them), so that no socket or file ever takes one of them and is mistaken
// for the console.
void keep_std_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n >= 0 && n != fd) {
            ::dup2(n, fd);
            ::close(n);
        }
    }
}

}  // namespace

}  // namespace zv::server

int main(int argc, char** argv) {
    using namespace zv::server;
    keep_std_fds();
    // Console lines reach stdout.txt as they are written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* prog = argc > 0 && argv[0] ? argv[0] : "";
    if (prog[0] == '.') {
        std::printf("Please input full path name of program file.\n");
        return 2;
    }
    static Entry e;
    if (!split_program_path(&e)) {
        std::printf("The program's own path is not known or too long (at most %zu characters).\r\n", DIR_SIZE - 4);
        return 3;
    }
    parse_options(argc, argv, &e);
    if (e.daemon) detach(e.install_dir);
    if (e.child) run_server(e);
    void* page = ::mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        std::printf("Cannot map the watchdog's state (%s).\r\n", std::strerror(errno));
        return 3;
    }
    g_shared = new (page) SharedState{};
    watchdog(e);
}
