// Fuzzes what a client sends to a real server: the first byte of an input
// chooses a logged-in session or a fresh connection, the rest is sent as
// it stands and the sending side closed. Oracle: everything the server
// sends back is a sequence of whole reply messages and the connection then
// closes within a bound; afterwards a fresh login and a statement work,
// and the server is the same process that started (it never restarted).
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "free_port.h"
#include "process/wire_client.h"

namespace {

std::string g_dir;
pid_t g_server = -1;
int g_port = 0;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void stop_server();

// Reports why with the server's error log, and stops the server first: an
// abort skips the exit handlers, which would leave it running.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "wire_fuzz: %s\n", why.c_str());
    if (!g_dir.empty()) std::fprintf(stderr, "ERROR.LOG:\n%s\n", slurp(g_dir + "/ZVLOG/ERROR.LOG").c_str());
    stop_server();
    std::abort();
}

void stop_server() {
    if (g_server > 0) {
        ::kill(g_server, SIGKILL);
        ::waitpid(g_server, nullptr, 0);
        g_server = -1;
    }
    if (!g_dir.empty()) {
        std::string cmd = "rm -rf '" + g_dir + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "wire_fuzz: %s failed\n", cmd.c_str());
    }
}

// A server of this build on a fresh folder and a free port.
void start_server() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) fail("no own path");
    std::string build(self, static_cast<size_t>(n));
    build = build.substr(0, build.rfind('/'));
    build = build.substr(0, build.rfind('/'));
    char tmpl[] = "/tmp/zv_wire_fuzz_XXXXXX";
    if (!::mkdtemp(tmpl)) fail("no folder");
    g_dir = tmpl;
    ::mkdir((g_dir + "/bin").c_str(), 0700);
    ::mkdir((g_dir + "/SETUP").c_str(), 0700);
    std::string cp = "cp '" + build + "/src/zovu' '" + g_dir + "/bin/zovu'";
    if (std::system(cp.c_str()) != 0) fail(cp);
    // A reserved port below the kernel's ephemeral range: one the kernel
    // handed out could go to a connecting socket before the server binds it.
    g_port = free_port();
    if (g_port == 0) fail("no free port");
    std::ofstream(g_dir + "/SETUP/zovu.ini") << "task_thd_num = 4;\r\nmin_sga_mem = 1;\r\ndefault_xlog_size = 16;\r\n"
                                                "data_buff_mem = 16;\r\nswap_buff_mem = 4;\r\nnio_timeout = 5;\r\n"
                                                "password_hash_cost = 1;\r\n"
                                                "port = " << g_port << ";\r\n";
    g_server = ::fork();
    if (g_server == 0) {
        int fd = ::open((g_dir + "/console.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (::chdir(g_dir.c_str()) != 0) _exit(120);
        std::string prog = g_dir + "/bin/zovu";
        ::execl(prog.c_str(), prog.c_str(), "-console", "-child", static_cast<char*>(nullptr));
        _exit(121);
    }
    std::atexit(stop_server);
    for (int i = 0; i < 1200; ++i) {
        if (slurp(g_dir + "/console.txt").find("Listening at port") != std::string::npos) return;
        if (::waitpid(g_server, nullptr, WNOHANG) == g_server) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fail("the server did not start: " + slurp(g_dir + "/console.txt"));
}

void check_server_alive() {
    if (::waitpid(g_server, nullptr, WNOHANG) != 0) fail("the server ended: " + slurp(g_dir + "/console.txt"));
}

// Reads replies until the server closes; every message must be whole.
void expect_replies_then_close(zvw::Conn& c) {
    for (;;) {
        std::string m = c.message(20000);
        if (m == "closed") return;
        if (m == "timeout") fail("the server neither answered nor closed");
        if (m.rfind("unexpected", 0) == 0) fail("a reply of unknown type: " + m);
    }
}

// What a fresh login and a statement got, when not both "K".
std::string fresh_login_problem() {
    zvw::Conn c(g_port);
    if (!c.ok() || !c.put(zvw::login_text("ADMIN", "ZOVUDB"))) return "no connection";
    std::string login = c.message();
    if (login != "K") return "the login got " + login;
    std::vector<std::string> reply = c.run("BEGIN");
    if (reply == std::vector<std::string>{"K"}) return "";
    std::string got = "BEGIN got";
    for (const std::string& m : reply) got += " " + m;
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    start_server();
    if (std::string p = fresh_login_problem(); !p.empty()) fail("no login on the fresh server: " + p);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool logged_in = (data[0] & 1) == 0;
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        zvw::Conn c(g_port);
        if (!c.ok()) fail("no connection");
        if (logged_in && (!c.put(zvw::login_text("ADMIN", "ZOVUDB")) || c.message() != "K")) fail("no login");
        c.put(bytes);
        ::shutdown(c.fd, SHUT_WR);
        // "~ssl~" opening a connection asks for the key exchange: the server
        // answers with its key block, not a message, and reads what follows
        // through the cipher. It must still end the connection.
        if (!logged_in && ::strncasecmp(bytes.c_str(), "~ssl~", 5) == 0) {
            if (!c.closed_within(20000)) fail("the server did not close after a key exchange");
        } else {
            expect_replies_then_close(c);
        }
    }
    check_server_alive();
    if (std::string p = fresh_login_problem(); !p.empty()) fail("a fresh login failed after an input: " + p);
    return 0;
}
