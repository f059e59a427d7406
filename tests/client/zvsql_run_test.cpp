// The zvsql program against a scripted server on a loopback port: what it
// prints for a script, and its exit status on success, on a failed
// statement and on a refused login.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "zc_test_bytes.h"

using namespace zv::client;

namespace {

using zct::be32;
using zct::lp;

// Runs the built zvsql program through the shell against a server thread in the test process, then
// compares its output files and exit status. Each block fills a FakeServer's answers or login
// reply first, calls serve, and then run_zvsql, which returns once the program has ended. Joining
// the thread after that makes the login text it recorded complete before it is checked. Requests
// are read in exact sizes because a stream socket may deliver fewer bytes than asked for.
bool read_all(int fd, void* dst, size_t n) {
    size_t at = 0;
    while (at < n) {
        ssize_t got = recv(fd, static_cast<char*>(dst) + at, n - at, 0);
        if (got <= 0) return false;
        at += static_cast<size_t>(got);
    }
    return true;
}

// One connection: the login answered by login_reply, then each request by
// the table (an unknown text gets 'K' alone).
struct FakeServer {
    int listener = -1, port = 0;
    std::string login_reply = "K";
    std::map<std::string, std::string> answers;
    std::string login;
    std::thread thread;
    FakeServer() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one; getsockname reads it back for the -P
        // argument.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listen(listener, 1);
    }
    void serve() {
        // The thread reads answers and login_reply without a lock, so both must be set before
        // serve is called.
        thread = std::thread([this] {
            int fd = accept(listener, nullptr, nullptr);
            char buf[1024];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) login.assign(buf, static_cast<size_t>(n));
            // Only an accepted login, a bare 'K', leads to the request loop; after a refusal the
            // connection is closed at once.
            if (n > 0 && send(fd, login_reply.data(), login_reply.size(), MSG_NOSIGNAL) > 0 && login_reply == "K") {
                char head[5];
                while (read_all(fd, head, 5)) {
                    // Going through unsigned char keeps a byte of 0x80 or more from being
                    // sign-extended over the higher bytes.
                    uint32_t len = static_cast<uint32_t>(static_cast<unsigned char>(head[1])) << 24 |
                                   static_cast<unsigned char>(head[2]) << 16 | static_cast<unsigned char>(head[3]) << 8 |
                                   static_cast<unsigned char>(head[4]);
                    // The five bytes after the text are its closing zero and a parameter count of
                    // 0. A request with parameters would leave bytes behind and upset the next
                    // header.
                    std::string text(len, '\0'), tail(5, '\0');
                    if (!read_all(fd, text.data(), len) || !read_all(fd, tail.data(), 5)) break;
                    auto it = answers.find(text);
                    std::string reply = (it == answers.end() ? std::string() : it->second) + "K";
                    // MSG_NOSIGNAL turns a client that has gone into a failed send; without it
                    // SIGPIPE would end the test process.
                    if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) <= 0) break;
                }
            }
            close(fd);
        });
    }
    ~FakeServer() {
        // A thread still joinable when destroyed would terminate the process, so it is joined here
        // unless the test did so already.
        if (thread.joinable()) thread.join();
        close(listener);
    }
};

struct ZvsqlRun {
    int status;
    std::string out, err;
};

std::string slurp_file(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ZvsqlRun run_zvsql(int port, const std::string& sql) {
    const char* build = std::getenv("ZV_BUILD_DIR");
    std::string dir = ::testing::TempDir(), out = dir + "zvsql_out.txt", err = dir + "zvsql_err.txt";
    // The SQL stands in double quotes for the shell, so it must hold no double quote, dollar sign,
    // backquote or backslash. Input comes from /dev/null, so a prompt would meet its end instead
    // of waiting on a terminal.
    std::string cmd = "ZVPASSWORD=pw '" + std::string(build ? build : ".") + "/tools/zvsql' -P " + std::to_string(port) +
                      " -u ADMIN -c \"" + sql + "\" > " + out + " 2> " + err + " < /dev/null";
    int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp_file(out), slurp_file(err)};
}

TEST(ZvsqlRunTest, PrintsRowsAndExitsByOutcome) {
    std::string col = lp("T.A") + be32(5) + be32(0xFFFFFFFF) + be32(1);
    {
        FakeServer srv;
        // CREATE TABLE has no entry, so it is answered by 'K' alone and adds nothing to the
        // expected output.
        srv.answers["INSERT INTO t VALUES (1)"] = "I" + lp("AAAAAAAAAAAAAAAAAAAAAA==");
        srv.answers["SELECT a FROM t"] = "A" + be32(1) + col + "R" + lp("1");
        srv.serve();
        ZvsqlRun r = run_zvsql(srv.port, "CREATE TABLE t(a INT); INSERT INTO t VALUES (1); SELECT a FROM t");
        srv.thread.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "1 row inserted\n A\n--\n 1\n(1 row)\n");
        EXPECT_EQ(r.err, "");
        EXPECT_NE(srv.login.find("user=ADMIN password=pw "), std::string::npos) << srv.login;
    }
    {
        FakeServer srv;
        srv.answers["SELECT nope"] = "E" + lp(std::string("[E2150] no column NOPE") + '\0');
        srv.serve();
        ZvsqlRun r = run_zvsql(srv.port, "SELECT nope; SELECT 2");
        srv.thread.join();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "[E2150] no column NOPE\n");
    }
    {
        FakeServer srv;
        srv.login_reply = "F" + lp("Illegal user.");
        srv.serve();
        ZvsqlRun r = run_zvsql(srv.port, "SELECT 1");
        srv.thread.join();
        // A refused login exits with 2, apart from the 1 of a failed statement.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "zvsql: login refused: Illegal user.\n");
    }
}

}  // namespace
