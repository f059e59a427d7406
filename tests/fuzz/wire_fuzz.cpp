// Fuzzes what a client sends to a server that runs in this process, so that
// the coverage of its listener, logins, request framing, parameter decoding
// and replies guides the search. The server boots on a fresh folder of the
// build tree and listens on a free loopback port.
//
// An input is a mode byte and the bytes a client sends. Mode bit 0 clear:
// the harness logs in first (as ADMIN; bit 1 adds CHAR_SET=GBK, bit 2
// RESULT=CHAR, bit 3 RETURN_ROWID=ON); set: the bytes start the connection
// (a login packet, or "~ssl~"). Bit 4 sends them in two writes, a moment
// apart. The harness then ends its sending side.
//
// Oracle, the server's own invariants: what it sends back is a sequence of
// whole reply messages, each request's ending with 'K' (read by our client
// library's reader, which knows every layout), and it closes the
// connection within a bound; afterwards no session is left registered, none
// counts as waiting for its login, and every so often a fresh login and a
// statement work. Sanitizer reports and the server's internal assertions
// stop the run as well.
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "client/zc_client.h"
#include "free_port.h"
#include "net/net_registry.h"
#include "process/wire_client.h"
#include "runtime/guard.h"
#include "server/boot.h"

using namespace zv::client;
using namespace zv::server;

namespace {

std::string g_dir;
int g_port = 0;
std::atomic<bool> g_running{false};

// The signals whose handling libFuzzer and the sanitizers own: the server
// sets its own as it starts and whenever a service thread starts, and
// these are put back before every input.
constexpr int OWNED[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGINT, SIGTERM, SIGALRM, SIGXFSZ};
struct sigaction g_owned[sizeof OWNED / sizeof OWNED[0]];
bool g_owned_saved = false;

void restore_owned_signals() {
    for (size_t i = 0; i < sizeof OWNED / sizeof OWNED[0]; ++i) ::sigaction(OWNED[i], &g_owned[i], nullptr);
}

void save_owned_signals() {
    for (size_t i = 0; i < sizeof OWNED / sizeof OWNED[0]; ++i) ::sigaction(OWNED[i], nullptr, &g_owned[i]);
}

void remove_dir() {
    if (g_dir.empty()) return;
    const std::string cmd = "rm -rf '" + g_dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "wire_fuzz: %s failed\n", cmd.c_str());
}

// The server's threads still run when the fuzzer ends: the process ends at
// once, without running the destructors under them.
void end_process() {
    remove_dir();
    std::fflush(nullptr);
    ::_exit(0);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "wire_fuzz: %s\n", why.c_str());
    std::abort();
}

// The server on a fresh folder beside this program, booted on a thread of
// its own; returns once it takes logins.
void start_server() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) fail("no own path");
    const std::string exe(self, static_cast<size_t>(n));
    g_dir = exe.substr(0, exe.rfind('/')) + "/wire_fuzz.data";
    remove_dir();
    if (std::system(("mkdir -p '" + g_dir + "/bin' '" + g_dir + "/SETUP'").c_str()) != 0) fail("no folder");
    g_port = free_port();
    if (g_port == 0) fail("no free port");
    FILE* ini = std::fopen((g_dir + "/SETUP/zovu.ini").c_str(), "w");
    if (!ini) fail("no setup file");
    std::fprintf(ini,
                 "task_thd_num = 5;\r\nmin_sga_mem = 1;\r\ndefault_xlog_size = 16;\r\ndata_buff_mem = 16;\r\n"
                 "swap_buff_mem = 4;\r\nnio_timeout = 5;\r\nlogin_timeout = 3;\r\npassword_hash_cost = 1;\r\n"
                 "port = %d;\r\n",
                 g_port);
    std::fclose(ini);
    // The server's console goes to a file; libFuzzer writes to standard error.
    const int out = ::open((g_dir + "/console.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0 || ::dup2(out, 1) < 0) fail("no console file");
    ::close(out);
    save_owned_signals();
    g_on_server_running = [] { g_running.store(true); };
    std::thread([] { boot_system((g_dir + "/bin").c_str(), g_dir.c_str()); }).detach();
    for (int i = 0; i < 1200 && !g_running.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!g_running.load()) fail("the server did not start");
    restore_owned_signals();
}

// A logged-in connection of our client library as ADMIN.
bool admin_query(const std::string& sql, std::string* error) {
    ZcConfig cfg;
    cfg.port = g_port;
    cfg.user = "ADMIN";
    cfg.password = "ZOVUDB";
    cfg.timeout_ms = 20000;
    ZcConn conn;
    if (!zc_connect(cfg, &conn, error)) return false;
    ZcResult r;
    const bool ok = zc_query(&conn, sql, &r, error) && r.ok;
    if (!r.ok) *error = r.error;
    zc_close(&conn);
    return ok;
}

// Tables the inputs can read and write: one holds a text that GBK cannot
// hold.
void make_tables() {
    std::string error;
    for (int i = 0; i < 300 && !admin_query("BEGIN", &error); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const char* sql : {"CREATE TABLE fz_t (n INT PRIMARY KEY, v VARCHAR(20), d DOUBLE)",
                            "INSERT INTO fz_t VALUES (1, 'ab', 1.5), (2, 'x\xE0\xB8\x81', NULL), (3, '', 0)",
                            "CREATE TABLE fz_lob (n INT, b BLOB, c CLOB)"})
        if (!admin_query(sql, &error)) fail(std::string(sql) + ": " + error);
}

// Sessions still registered, and those of them waiting for their login.
std::pair<int32_t, int32_t> session_counts() {
    MutexGuard g(&net_mutex);
    return {conn_num, login_wait_num};
}

// Reads replies until the server closes: every message whole, within the
// bound. Raw connections that asked for the key exchange get the key
// block, not messages: only the close is checked.
void expect_replies_then_close(zvw::Conn& c, bool key_exchange) {
    if (key_exchange) {
        if (!c.closed_within(20000)) fail("the server did not close after a key exchange");
        return;
    }
    bool at_start = true;   // the next byte would start a reply
    bool ended = false;     // the server closed there
    bool timed_out = false;
    const ZcReadExact read_exact = [&](void* dst, size_t n) {
        const std::string got = c.take(n, 20000);
        std::memcpy(dst, got.data(), got.size());
        if (got.size() < n) {
            ended = got.empty() && c.eof && at_start;
            timed_out = !c.eof;
        }
        at_start = false;
        return got.size() == n;
    };
    for (;;) {
        ZcResult r;
        std::string error;
        at_start = true;
        if (zc_read_replies(read_exact, &r, &error)) continue;
        if (ended) return;
        if (timed_out) fail("the server neither answered nor closed");
        if (error.rfind("refused: ", 0) == 0) {
            if (!c.closed_within(20000)) fail("no close after a refusal");
            return;
        }
        fail("a reply was cut or out of step: " + error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    start_server();
    std::atexit(end_process);
    make_tables();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint64_t runs = 0;
    if (!g_owned_saved) {
        // libFuzzer's own, set after the start.
        save_owned_signals();
        g_owned_saved = true;
    }
    restore_owned_signals();
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool raw = mode & 1;
    {
        zvw::Conn c(g_port);
        if (!c.ok()) fail("no connection");
        if (!raw) {
            std::string more;
            if (mode & 2) more += " CHAR_SET=GBK";
            if (mode & 4) more += " RESULT=CHAR";
            if (mode & 8) more += " RETURN_ROWID=ON";
            if (!c.put(zvw::login_text("ADMIN", "ZOVUDB", "", more))) fail("no login sent");
            const std::string answer = c.message(20000);
            if (answer != "K") fail("the login got " + answer);
        }
        if (mode & 16) {
            c.put(bytes.substr(0, bytes.size() / 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            c.put(bytes.substr(bytes.size() / 2));
        } else {
            c.put(bytes);
        }
        ::shutdown(c.fd, SHUT_WR);
        expect_replies_then_close(c, raw && ::strncasecmp(bytes.c_str(), "~ssl~", 5) == 0);
    }
    // The server forgets the connection once its request (if any) is done.
    std::pair<int32_t, int32_t> counts;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((counts = session_counts()) != std::pair<int32_t, int32_t>{0, 0} && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (counts != std::pair<int32_t, int32_t>{0, 0})
        fail("sessions left registered: " + std::to_string(counts.first) + ", waiting to log in: " +
             std::to_string(counts.second));
    if (++runs % 64 == 0) {
        std::string error;
        if (!admin_query("BEGIN", &error)) fail("a fresh login failed after an input: " + error);
    }
    return 0;
}
