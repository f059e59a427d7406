// Process entry: the command line, the install and working directories,
// detaching into the background, and the watchdog that runs the server in a
// child process and starts a new one whenever it dies, until a child ends
// with status 3.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/setup.h"
#include "server/boot.h"

namespace {

constexpr size_t DIR_SIZE = 260;  // install_dir and work_dir, terminator included

struct Entry {
    char install_dir[DIR_SIZE];
    char work_dir[DIR_SIZE];
    bool daemon = true;
    bool child = false;
};

std::atomic<pid_t> child_pid{0};

[[noreturn]] void usage(const char* prog) {
    std::printf("Usage:\r\n     %s [-Ddirectory]  [-daemon] \r\n", prog);
    std::fflush(stdout);
    _exit(0);
}

// The install directory is the program's own; the working directory
// defaults to its parent. A relative program path is taken from the current
// directory first, so that the install directory still names the same
// place after the server changes to its working directory.
bool split_program_path(const char* prog, Entry* e) {
    char full[2 * DIR_SIZE];
    if (prog[0] != '/') {
        char cwd[DIR_SIZE];
        if (!::getcwd(cwd, sizeof cwd)) return false;
        if (std::snprintf(full, sizeof full, "%s/%s", cwd, prog) >= static_cast<int>(sizeof full)) return false;
        prog = full;
    }
    size_t len = std::strlen(prog);
    size_t cut = len;
    while (cut > 0 && prog[cut - 1] != '/' && prog[cut - 1] != '\\') --cut;
    if (cut == 0) {
        std::snprintf(e->install_dir, DIR_SIZE, "./");
        std::snprintf(e->work_dir, DIR_SIZE, "../");
        return true;
    }
    size_t dir_len = cut - 1;  // the separator and the program name are dropped
    if (dir_len + 3 >= DIR_SIZE) return false;
    std::memcpy(e->install_dir, prog, dir_len);
    e->install_dir[dir_len] = '\0';
    std::memcpy(e->work_dir, prog, dir_len);
    std::memcpy(e->work_dir + dir_len, "/..", 4);
    return true;
}

void parse_options(int argc, char** argv, Entry* e) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "-D", 2) == 0) {
            if (std::strlen(a) > DIR_SIZE) usage(argv[0]);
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

// The daemon's console is "stdout.txt" in the install directory, appended to.
void redirect_stdout(const char* install_dir) {
    char path[DIR_SIZE + 16];
    size_t n = std::strlen(install_dir);
    bool slash = n > 0 && install_dir[n - 1] == '/';
    std::snprintf(path, sizeof path, "%s%sstdout.txt", install_dir, slash ? "" : "/");
    std::fflush(stdout);
    int fd = ::open(path, O_RDWR | O_NOATIME);
    if (fd < 0) fd = ::open(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        // No console output then; the descriptor stays taken by /dev/null so
        // that the next file the server opens does not become its stdout.
        int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd < 0) {
            ::close(STDOUT_FILENO);
            return;
        }
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
        return;
    }
    ::lseek(fd, 0, SEEK_END);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

void detach(const char* install_dir) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid > 0) {
        std::printf("Daemon process is still running.\n");
        std::fflush(stdout);
        _exit(0);
    }
    // The child, or this process when the fork failed.
    ::usleep(200000);
    redirect_stdout(install_dir);
}

// Interrupt, terminate or abort to the watchdog: the server child is asked
// to stop and the watchdog leaves at once.
void on_watchdog_signal(int) {
    pid_t pid = child_pid.load();
    if (pid > 0) ::kill(pid, SIGTERM);
    _exit(0);
}

const char* dir_or_null(const char* d) { return *d ? d : nullptr; }

// Starts the server child again whenever it dies, except after status 3.
// Restarts back off from 0.1 s, doubling up to 10 s, so that a server that
// cannot come up does not spin; a child that ran for a minute resets it.
[[noreturn]] void watchdog(const Entry& e) {
    struct sigaction sa {};
    sa.sa_handler = on_watchdog_signal;
    sigemptyset(&sa.sa_mask);
    sigset_t stop_sigs;
    sigemptyset(&stop_sigs);
    for (int sig : {SIGINT, SIGTERM, SIGABRT}) sigaddset(&stop_sigs, sig);
    long delay_ms = 100;
    for (;;) {
        // Stop signals wait until the child's id is known.
        sigprocmask(SIG_BLOCK, &stop_sigs, nullptr);
        std::fflush(stdout);
        pid_t pid = ::fork();
        if (pid <= 0) {
            if (pid == 0) {
                struct sigaction dfl {};
                dfl.sa_handler = SIG_DFL;
                for (int sig : {SIGINT, SIGTERM, SIGABRT}) ::sigaction(sig, &dfl, nullptr);
            }
            sigprocmask(SIG_UNBLOCK, &stop_sigs, nullptr);
            boot_system(dir_or_null(e.install_dir), dir_or_null(e.work_dir));
        }
        child_pid.store(pid);
        for (int sig : {SIGINT, SIGTERM, SIGABRT}) ::sigaction(sig, &sa, nullptr);
        sigprocmask(SIG_UNBLOCK, &stop_sigs, nullptr);
        time_t started = std::time(nullptr);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        child_pid.store(0);  // the id may be reused from now on
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) _exit(0);
        if (std::time(nullptr) - started >= 60) delay_ms = 100;
        if (WIFSIGNALED(status))
            std::printf("Server process ended by signal %d; starting it again.\r\n", WTERMSIG(status));
        else
            std::printf("Server process exited with status %d; starting it again.\r\n", WEXITSTATUS(status));
        std::fflush(stdout);
        ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
        delay_ms = delay_ms * 2 > 10000 ? 10000 : delay_ms * 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Console lines reach stdout.txt as they are written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    time_t now = std::time(nullptr);
    struct tm lt;
    ::localtime_r(&now, &lt);
    const char* prog = argc > 0 && argv[0] ? argv[0] : "";
    if (prog[0] == '.') {
        std::printf("Please input full path name of program file.\n");
        return 0;
    }
    std::printf("%s\r\n", server_banner());
    std::printf("Start at: %d-%d-%d %d:%d:%d.\r\n", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
                lt.tm_min, lt.tm_sec);
    static Entry e;
    if (!split_program_path(prog, &e)) {
        std::printf("The program path is too long (at most %zu characters).\r\n", DIR_SIZE - 4);
        return 3;
    }
    parse_options(argc, argv, &e);
    if (e.daemon) detach(e.install_dir);
    if (e.child) boot_system(dir_or_null(e.install_dir), dir_or_null(e.work_dir));
    watchdog(e);
}
