// The TCP back-end against a scripted server on a loopback port: a script's
// statements and queries travel as requests, rows come back as text cells
// (BOOLEAN as 1 and 0, NULL as NULL), errors keep their code, and what the
// script created is dropped at its end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>

#include "slt/slt_tcp.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

// Shifts by 24, 16, 8 and 0, so the highest byte goes out first whatever the host's byte order: 5
// becomes the bytes 0, 0, 0, 5.
std::string tcp_be32(uint32_t v) {
    std::string s;
    for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>(v >> sh);
    return s;
}
// The prefix counts the bytes of the string alone, not its own four: "T1.A" is sent as 0, 0, 0, 4
// and then the text.
std::string tcp_lp(const std::string& s) { return tcp_be32(static_cast<uint32_t>(s.size())) + s; }

// One recv may return only part of what was asked for, so this loops until n bytes are in. False
// means the peer closed or the read failed; n of 0 succeeds without reading.
bool tcp_read(int fd, void* dst, size_t n) {
    size_t at = 0;
    while (at < n) {
        ssize_t got = recv(fd, static_cast<char*>(dst) + at, n - at, 0);
        if (got <= 0) return false;
        at += static_cast<size_t>(got);
    }
    return true;
}

// Serves one connection: 'K' to the login, then each request's text is
// noted and answered from the table (an unknown text gets 'K' alone).
struct ScriptedServer {
    int listener = -1;
    int port = 0;
    std::map<std::string, std::string> answers;
    // Filled by the server thread without a lock, so read it only after joining the thread.
    std::vector<std::string> seen;
    std::thread thread;
    ScriptedServer() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        // The address was bound with port 0, so the system picked a free port; it is read back
        // here for the client.
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listen(listener, 1);
    }
    // Fill answers before this call: the thread looks texts up there without a lock.
    void start() {
        thread = std::thread([this] {
            int fd = accept(listener, nullptr, nullptr);
            char login[1024];
            if (recv(fd, login, sizeof login, 0) > 0 && send(fd, "K", 1, 0) == 1) {
                for (;;) {
                    char head[5];
                    if (!tcp_read(fd, head, 5)) break;
                    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(head[1])) << 24 |
                                 static_cast<unsigned char>(head[2]) << 16 | static_cast<unsigned char>(head[3]) << 8 |
                                 static_cast<unsigned char>(head[4]);
                    // Five more bytes follow the text. Their content is ignored, but they must be
                    // consumed or the next request's head would be read from the wrong place.
                    std::string text(n, '\0'), tail(5, '\0');
                    if (!tcp_read(fd, text.data(), n) || !tcp_read(fd, tail.data(), 5)) break;
                    seen.push_back(text);
                    auto it = answers.find(text);
                    std::string reply = (it == answers.end() ? std::string() : it->second) + "K";
                    // MSG_NOSIGNAL turns a send to a closed connection into an error return
                    // instead of a SIGPIPE that would end the test process.
                    if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
                }
            }
            close(fd);
        });
    }
    ~ScriptedServer() {
        // A std::thread destroyed while joinable terminates the process; after the test's own
        // join, or without start(), there is nothing to join.
        if (thread.joinable()) thread.join();
        close(listener);
    }
};

TEST(SltTcpTest, RunsAScriptOverTheWireAndDropsWhatItMade) {
    ScriptedServer srv;
    std::string col_a = tcp_lp("T1.A") + tcp_be32(5) + tcp_be32(0xFFFFFFFF) + tcp_be32(1);
    std::string col_b = tcp_lp("EXPR1") + tcp_be32(2) + tcp_be32(0xFFFFFFFF) + tcp_be32(0);
    // Three rows against the script's expected 1 0, 2 1, NULL NULL: F and T must read as 0 and 1,
    // while the zero-length cell and the U must both read as NULL.
    srv.answers["SELECT a, a > 1 FROM t1"] = "A" + tcp_be32(2) + col_a + col_b + "R" + tcp_lp("1") + tcp_lp("F") + "R" +
                                             tcp_lp("2") + tcp_lp("T") + "R" + tcp_be32(0) + tcp_lp("U");
    // The appended zero byte is part of the message and counted in its length. The script's
    // "statement error 2150" has to match the number in the brackets.
    srv.answers["INSERT INTO nowhere VALUES (1)"] = "E" + tcp_lp(std::string("[E2150] no table NOWHERE") + '\0');
    srv.start();

    SltFile file = slt_parse("t.test",
                             "statement ok\nCREATE TABLE t1(a INT)\n\n"
                             "statement ok\nCREATE VIEW v1 AS SELECT a FROM t1\n\n"
                             "statement ok\ncreate table t2(b INT)\n\n"
                             "statement ok\nDROP TABLE t2\n\n"
                             "statement error 2150\nINSERT INTO nowhere VALUES (1)\n\n"
                             "query II nosort\nSELECT a, a > 1 FROM t1\n----\n1\n0\n2\n1\nNULL\nNULL\n");
    zv::client::ZcConfig cfg;
    cfg.port = srv.port;
    cfg.user = "ADMIN";
    cfg.password = "x";
    cfg.timeout_ms = 5000;
    {
        SltTcpBackend backend(cfg);
        std::string err;
        ASSERT_TRUE(backend.connect(&err)) << err;
        SltFileReport rep = slt_run_file(file, backend);
        for (const SltResult& r : rep.results) EXPECT_EQ(r.verdict, SltVerdict::Pass) << r.line << ": " << r.message;
        EXPECT_EQ(rep.count(SltVerdict::Pass), 6);
        backend.drop_created();
    }
    // The server loop ends only when a read or send fails, so the back-end's scope closes before
    // this join.
    srv.thread.join();
    // Guards the size() - 2 below, which would wrap on a shorter list. The drops run in reverse
    // order of creation, the view before the table it reads.
    ASSERT_GE(srv.seen.size(), 2u);
    EXPECT_EQ(srv.seen[srv.seen.size() - 2], "DROP VIEW V1");
    EXPECT_EQ(srv.seen.back(), "DROP TABLE T1");
}

// Names written in lower case come back in upper case, and neither leading blanks nor an IF [NOT]
// EXISTS clause may be taken for the name.
TEST(SltTcpTest, DdlTargets) {
    struct Case {
        const char* sql;
        bool found, create;
        const char* kind;
        const char* name;
    } cases[] = {
        {"CREATE TABLE t1(a INT)", true, true, "TABLE", "T1"},
        {"create table if not exists t2 (a int)", true, true, "TABLE", "T2"},
        {"DROP VIEW IF EXISTS v9", true, false, "VIEW", "V9"},
        {"  CREATE VIEW v1 AS SELECT 1", true, true, "VIEW", "V1"},
        {"CREATE INDEX i1 ON t1(a)", false, false, "", ""},
        {"SELECT 1", false, false, "", ""},
    };
    for (const Case& c : cases) {
        bool create = false;
        std::string kind, name;
        ASSERT_EQ(slt_ddl_target(c.sql, &create, &kind, &name), c.found) << c.sql;
        // With no target found, the outputs are left unchecked.
        if (!c.found) continue;
        EXPECT_EQ(create, c.create) << c.sql;
        EXPECT_EQ(kind, c.kind) << c.sql;
        EXPECT_EQ(name, c.name) << c.sql;
    }
}

}  // namespace
