// Helpers of the process tests: a fresh install folder per test with the
// real program in it, starting it by its full path, bounded waits, and the
// end of every process started from the folder when the test ends, passed
// or not.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "free_port.h"
#include "test_files.h"

namespace zvp {

using zvt::exists;
using zvt::slurp;
using zvt::spit;

inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Polls until pred holds or ms pass.
template <class Pred>
bool wait_until(Pred pred, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// The wait status of a child of this process, or -1 when it has not ended
// within ms.
inline int wait_exit(pid_t pid, int ms) {
    int status = -1;
    bool done = wait_until([&] {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    }, ms);
    return done ? status : -1;
}

inline int exit_code(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// How long a server may take to start or stop: a bound for slow (sanitizer)
// builds; the waits end as soon as it is done.
constexpr int START_MS = 60000;

// Parent process id and state letter from /proc/<pid>/stat.
inline bool proc_stat(pid_t pid, pid_t* ppid, char* state) {
    std::string s = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t close = s.rfind(')');
    if (close == std::string::npos || close + 4 >= s.size()) return false;
    *state = s[close + 2];
    *ppid = static_cast<pid_t>(std::atol(s.c_str() + close + 4));
    return true;
}

// How a process is started, besides its arguments.
struct Launch {
    std::string cwd;    // the folder unless given
    std::string argv0;  // the program's full path unless given
    std::string exe;    // the program file run: prog unless given
    std::vector<std::string> env;  // NAME=value entries added to the environment
    std::vector<std::pair<int, rlim_t>> limits;  // soft and hard resource limits
    int out_fd = -1;    // standard output and error: this descriptor, else console.txt
};

// Whether this test program runs under a sanitizer, which needs address
// space that a limit on it would take away.
inline bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)  // clang 14 names its sanitizers only this way
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// A copy of the built program (a hard link when the folders share a disk):
// the program finds its folder through /proc/self/exe, which resolves a
// symbolic link to the build folder.
inline bool place_program(const std::string& real, const std::string& at) {
    if (::link(real.c_str(), at.c_str()) == 0) return true;
    std::string cmd = "cp '" + real + "' '" + at + "'";
    return std::system(cmd.c_str()) == 0;
}

using ::free_port;

// Whether a configuration text sets the client port.
inline bool sets_port(const std::string& ini) {
    std::istringstream in(ini);
    for (std::string line; std::getline(in, line);) {
        size_t i = line.find_first_not_of(" \t");
        if (i != std::string::npos && ::strncasecmp(line.c_str() + i, "port", 4) == 0 &&
            line.find_first_not_of(" \t", i + 4) != std::string::npos && line[line.find_first_not_of(" \t", i + 4)] == '=')
            return true;
    }
    return false;
}

struct Folder {
    std::string top;      // the temporary folder
    std::string prog;     // <top>/bin/zovu, the built program
    std::string console;  // standard output and error of the processes started
    std::vector<pid_t> started;
    // The client port of this folder's server: every server binds its port,
    // so tests running side by side must not share one. A configuration
    // that names no port gets this one when a server starts.
    int port = free_port();

    Folder() {
        // Daemons that leave their parent are re-parented here, so that the
        // test can wait for them and read their exit status.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::string tmpl = zvt::temp_root() + "/zv_proc_XXXXXX";
        const char* d = ::mkdtemp(tmpl.data());
        EXPECT_NE(d, nullptr);
        top = d ? d : "/nonexistent";
        ::mkdir((top + "/bin").c_str(), 0700);
        prog = top + "/bin/zovu";
        console = top + "/console.txt";
        const char* build = std::getenv("ZV_BUILD_DIR");
        EXPECT_NE(build, nullptr) << "ZV_BUILD_DIR names the build folder";
        std::string real = std::string(build ? build : ".") + "/src/zovu";
        EXPECT_TRUE(exists(real)) << real;
        EXPECT_TRUE(place_program(real, prog));
    }

    ~Folder() {
        for (pid_t pid : started)
            if (::waitpid(pid, nullptr, WNOHANG) == 0) ::kill(pid, SIGKILL);
        for (pid_t pid : processes()) ::kill(pid, SIGKILL);
        wait_until([&] { return processes().empty(); }, 3000);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::string cmd = "rm -rf '" + top + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }

    // Starts the program by argv0 (its full path unless given) with args, in
    // cwd (the folder unless given), output appended to console.
    pid_t start(const std::vector<std::string>& args, const std::string& cwd = "", const std::string& argv0 = "") {
        Launch how;
        how.cwd = cwd;
        how.argv0 = argv0;
        return start(args, how);
    }

    // Starts the program (the one at prog unless how.exe names another,
    // whatever argv0 says) as how says.
    pid_t start(const std::vector<std::string>& args, const Launch& how) {
        std::string dir = how.cwd.empty() ? top : how.cwd;
        const std::string ini = top + "/SETUP/zovu.ini";
        if (exists(ini) && !sets_port(slurp(ini))) spit(ini, slurp(ini) + "\r\nport = " + std::to_string(port) + ";\r\n");
        std::string a0 = how.argv0.empty() ? prog : how.argv0;
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = how.out_fd >= 0 ? how.out_fd : ::open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                ::close(fd);
            }
            if (::chdir(dir.c_str()) != 0) _exit(120);
            for (const auto& [resource, value] : how.limits) {
                rlimit lim{value, value};
                if (::setrlimit(resource, &lim) != 0) _exit(122);
            }
            for (const std::string& e : how.env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(a0.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(how.exe.empty() ? prog.c_str() : how.exe.c_str(), argv.data());
            _exit(121);
        }
        started.push_back(pid);
        return pid;
    }

    // Live processes of this folder's program (zombies left out).
    std::vector<pid_t> processes() const {
        std::vector<pid_t> out;
        DIR* d = ::opendir("/proc");
        if (!d) return out;
        while (dirent* e = ::readdir(d)) {
            pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
            if (pid <= 0) continue;
            char exe[4096];
            ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
            if (n <= 0 || std::string(exe, static_cast<size_t>(n)) != prog) continue;
            pid_t ppid;
            char state;
            if (proc_stat(pid, &ppid, &state) && state != 'Z') out.push_back(pid);
        }
        ::closedir(d);
        return out;
    }

    // The live processes of the program whose parent is ppid.
    std::vector<pid_t> children_of(pid_t ppid) const {
        std::vector<pid_t> out;
        for (pid_t pid : processes()) {
            pid_t p;
            char state;
            if (proc_stat(pid, &p, &state) && p == ppid) out.push_back(pid);
        }
        return out;
    }

    std::string read(const std::string& rel) const { return slurp(top + "/" + rel); }

    // A configuration that starts quickly (few workers, little work and buffer
    // memory, small log files, the cheapest password hashes), for tests that
    // do not look at the default one.
    void light_setup(const std::string& more = "") const {
        ::mkdir((top + "/SETUP").c_str(), 0700);
        spit(top + "/SETUP/zovu.ini", "task_thd_num = 5;\r\nmin_sga_mem = 1;\r\ndefault_xlog_size = 16;\r\n"
                                      "data_buff_mem = 16;\r\nswap_buff_mem = 4;\r\npassword_hash_cost = 1;\r\n" + more);
    }

    bool wait_text(const std::string& rel, const std::string& text, int ms, size_t times = 1) const {
        return wait_until([&] { return count_of(read(rel), text) >= times; }, ms);
    }
};

// The configuration text without its lines that set the client port.
inline std::string without_port(const std::string& ini) {
    std::istringstream in(ini);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (!sets_port(line)) out += line + "\n";
    return out;
}

// Starts the server of f (its setup written) and waits until it listens at
// f.port or ends. The test programs reserve their ports (free_port.h), but a
// program outside them may bind the port before the server does: such a
// start is made again on another free port, at most three times, the
// console emptied first so that the checks read only the new start. The
// last start's pid; *status its wait status when it ended, else -1.
inline pid_t start_on_free_port(Folder& f, int* status) {
    const std::string ini = f.top + "/SETUP/zovu.ini";
    for (int again = 0;; ++again) {
        const pid_t pid = f.start({"-console", "-child"});
        const std::string listening = "Listening at port " + std::to_string(f.port);
        *status = -1;
        wait_until([&] {
            int st;
            if (::waitpid(pid, &st, WNOHANG) == pid) *status = st;
            return *status != -1 || f.read("console.txt").find(listening) != std::string::npos;
        }, START_MS);
        if (*status == -1 || again == 3 || f.read("console.txt").find("cannot be listened on") == std::string::npos)
            return pid;
        f.port = free_port();
        spit(ini, without_port(slurp(ini)));
        spit(f.console, "");
    }
}

// Starts the server of f on a light setup (plus setup) and waits until it
// listens: the listener is the start's last step, its line follows "All
// service started.".
inline pid_t start_listening(Folder& f, const std::string& setup = "") {
    f.light_setup(setup);
    int status;
    pid_t pid = start_on_free_port(f, &status);
    EXPECT_TRUE(f.wait_text("console.txt", "All service started.", START_MS)) << f.read("console.txt");
    EXPECT_TRUE(f.wait_text("console.txt", "Listening at port " + std::to_string(f.port), START_MS))
        << f.read("console.txt");
    return pid;
}

// Stops the server of f with SIGTERM and expects its orderly exit.
inline void stop(Folder& f, pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(exit_code(wait_exit(pid, START_MS)), 3) << f.read("console.txt");
}

}  // namespace zvp
