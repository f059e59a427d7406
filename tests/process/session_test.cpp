// Sessions of a real server seen from clients: the rows of SYS_SESSIONS
// (who is connected, from where, in which state and transaction) and of
// the view SV_SESSIONS (only one's own without the DBA right), a long
// result stopped by the cancel byte while another session goes on, and a
// client that stops reading a large result, which the server drops after
// nio_timeout without holding other sessions or growing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <poll.h>
#include <thread>

#include "client/zc_client.h"
#include "wire_client.h"
#include "zv_proc.h"

using namespace zv::client;

using zvp::Folder;
using zvp::START_MS;
using zvp::start_listening;

namespace {

using Clock = std::chrono::steady_clock;

ZcConfig login(int port, const std::string& user, const std::string& password) {
    ZcConfig c;
    c.port = port;
    c.user = user;
    c.password = password;
    c.timeout_ms = 30000;
    return c;
}
ZcConfig admin(int port) { return login(port, "ADMIN", "ZOVUDB"); }
ZcConfig guest(int port) { return login(port, "GUEST", "ZOVUGUESTS"); }  // the default of guest_password

// A result as rows of column name -> value text.
using Row = std::map<std::string, std::string>;
std::vector<Row> query(ZcConn* c, const std::string& sql) {
    ZcResult r;
    std::string err;
    EXPECT_TRUE(zc_query(c, sql, &r, &err)) << err;
    EXPECT_TRUE(r.ok) << sql << ": " << r.error;
    std::vector<Row> out;
    for (const auto& values : r.rows) {
        Row row;
        for (size_t i = 0; i < r.columns.size(); ++i)
            row[zc_column_heading(r.columns[i])] = zc_value_text(r.columns[i], values[i], true);
        out.push_back(row);
    }
    return out;
}

// The SYS_SESSIONS rows by user name.
std::map<std::string, Row> sessions_by_user(ZcConn* c) {
    std::map<std::string, Row> out;
    for (const Row& r : query(c, "SELECT * FROM SYS_SESSIONS")) out[r.at("USER_NAME")] = r;
    return out;
}

bool eventually(const std::function<bool()>& ok, int ms) {
    for (const auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

// A query whose result is far too long to wait for.
const char* const ENDLESS = "SELECT a.ERR_STR, b.ERR_NAME FROM SYS_ERR_DEFS a, SYS_ERR_DEFS b, SYS_ERR_DEFS c";

int64_t rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

}  // namespace

TEST(Sessions, SysSessionsListsTheLiveSessions) {
    Folder f;
    pid_t pid = start_listening(f);
    ZcConn a, g;
    std::string err;
    ASSERT_TRUE(zc_connect(admin(f.port), &a, &err)) << err;
    ASSERT_TRUE(zc_connect(guest(f.port), &g, &err)) << err;
    // The guest's transaction is open while it sits idle.
    ASSERT_TRUE(query(&g, "SET AUTO COMMIT OFF").empty());
    query(&g, "SELECT ID FROM DUAL");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::map<std::string, Row> seen = sessions_by_user(&a);
    ASSERT_EQ(seen.size(), 2u);
    const Row& me = seen["ADMIN"];
    const Row& other = seen["GUEST"];
    EXPECT_NE(me.at("SESSION_ID"), other.at("SESSION_ID"));
    for (const Row* r : {&me, &other}) {
        EXPECT_EQ(r->at("IP"), "127.0.0.1");
        EXPECT_EQ(r->at("DB_ID"), "1");
        EXPECT_EQ(r->at("DB_NAME"), "SYSTEM");
        EXPECT_EQ(r->at("ISO_LEVEL"), "1");
        EXPECT_NE(r->at("START_T"), "NULL");
    }
    EXPECT_EQ(me.at("USER_ID"), "1");
    EXPECT_NE(other.at("USER_ID"), "1");
    // Logged in, socket open: running (3) while it reads the table, idle (0)
    // between requests.
    EXPECT_EQ(me.at("STATUS"), "113");
    EXPECT_EQ(other.at("STATUS"), "110");
    EXPECT_NE(me.at("CURR_CID"), "NULL");
    EXPECT_NE(me.at("CMD_START_T"), "NULL");
    EXPECT_EQ(other.at("CURR_CID"), "NULL");
    EXPECT_EQ(other.at("CMD_START_T"), "NULL");
    EXPECT_EQ(me.at("AUTO_COMMIT"), "TRUE");
    EXPECT_EQ(other.at("AUTO_COMMIT"), "FALSE");
    EXPECT_NE(other.at("CURR_TID"), "NULL");
    EXPECT_NE(other.at("TRANS_START_T"), "NULL");

    // Every user may read the table; it lists every session.
    EXPECT_EQ(sessions_by_user(&g).size(), 2u);
    // The built-in view shows the administrator every session and any
    // other user its own.
    EXPECT_EQ(query(&a, "SELECT USER_NAME FROM SV_SESSIONS").size(), 2u);
    const std::vector<Row> own = query(&g, "SELECT USER_NAME FROM SV_SESSIONS");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].at("USER_NAME"), "GUEST");
    ASSERT_TRUE(query(&g, "COMMIT").empty());
    ASSERT_TRUE(query(&g, "SET AUTO COMMIT ON").empty());
    query(&g, "SELECT ID FROM DUAL");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sessions_by_user(&a)["GUEST"].at("CURR_TID"), "NULL");

    // A session that ends leaves the table.
    zc_close(&g);
    EXPECT_TRUE(eventually([&] { return sessions_by_user(&a).size() == 1; }, 10000));
    zc_close(&a);
    zvp::stop(f, pid);
}

TEST(Sessions, TheCancelByteStopsALongResultWhileOthersGoOn) {
    Folder f;
    pid_t pid = start_listening(f);
    zvw::Conn c(f.port);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.put(zvw::login_text("ADMIN", "ZOVUDB")));
    ASSERT_EQ(c.message(30000), "K");
    ASSERT_TRUE(c.put(zvw::request(ENDLESS)));
    // Rows are coming.
    ASSERT_EQ(c.take(4096, 30000).size(), 4096u);
    // Meanwhile another session is served.
    {
        ZcConn other;
        std::string err;
        ASSERT_TRUE(zc_connect(admin(f.port), &other, &err)) << err;
        EXPECT_EQ(query(&other, "SELECT ID FROM DUAL").size(), 1u);
        zc_close(&other);
    }
    const auto t0 = Clock::now();
    ASSERT_TRUE(c.put("."));
    // The rest of the reply, the rows sent before the byte was seen and 'K',
    // then silence.
    char last = 0;
    for (std::string more; !(more = c.take(65536, 2000)).empty() && Clock::now() - t0 < std::chrono::seconds(60);)
        last = more.back();
    EXPECT_FALSE(c.eof);
    EXPECT_EQ(last, 'K');
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
    // The session is in step: the next request gets its own reply.
    ASSERT_TRUE(c.put(zvw::request("SELECT ID FROM DUAL")));
    ZcResult r;
    std::string err;
    auto read_exact = [&](void* dst, size_t n) {
        const std::string got = c.take(n, 30000);
        if (got.size() != n) return false;
        std::memcpy(dst, got.data(), n);
        return true;
    };
    ASSERT_TRUE(zc_read_replies(read_exact, &r, &err)) << err;
    EXPECT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(zc_value_text(r.columns[0], r.rows[0][0], false), "1");
    zvp::stop(f, pid);
}

// The rows of SYS_LOCKS that some transaction holds, as "class:id counts".
// A row without holders is a cluster-wide grant the node keeps for its
// next request of the same kind.
std::vector<std::string> held_locks(ZcConn* c) {
    std::vector<std::string> out;
    for (const Row& r : query(c, "SELECT * FROM SYS_LOCKS"))
        if (r.at("REF") != "[0]0,[1]0,[2]0,[3]0,[4]0")
            out.push_back(r.at("LOCK_TYPE") + ":" + r.at("LOCK_ID") + " " + r.at("REF"));
    return out;
}

// Bytes of what the server sends next on fd within ms (none when it closed
// or stayed silent).
std::string next_bytes(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    if (::poll(&p, 1, ms) <= 0) return "";
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Whether the server closes fd within ms (what it still sends is dropped).
bool closed_within(int fd, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    char buf[256];
    for (pollfd p{fd, POLLIN, 0}; Clock::now() < end;)
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    return false;
}

// Locks live only as long as the transactions that hold them: a server
// that has just started holds none, and a session that ends in the middle
// of a transaction, however it ends, leaves none behind.
TEST(Sessions, AnIdleServerHoldsNoLockAndAnEndedSessionLeavesNone) {
    Folder f;
    pid_t pid = start_listening(f);
    ZcConn watcher;
    std::string err;
    ASSERT_TRUE(zc_connect(admin(f.port), &watcher, &err)) << err;
    EXPECT_EQ(held_locks(&watcher), std::vector<std::string>{}) << "after the first start";
    query(&watcher, "CREATE TABLE T (A INTEGER)");
    const struct {
        const char* name;
        std::function<void(int fd)> end;
    } endings[] = {
        {"a close between requests", [](int) {}},
        {"a close during a long result",
         [](int fd) {
             const std::string req = zvw::request(ENDLESS);
             ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
             EXPECT_FALSE(next_bytes(fd, 30000).empty()) << "rows are coming";
         }},
        {"a request the server cannot read",
         [](int fd) {
             ASSERT_EQ(::send(fd, "X", 1, MSG_NOSIGNAL), 1);
             EXPECT_TRUE(closed_within(fd, 5000));
         }},
    };
    for (const auto& e : endings) {
        ZcConn c;
        ASSERT_TRUE(zc_connect(admin(f.port), &c, &err)) << err;
        query(&c, "SET AUTO_COMMIT OFF");
        query(&c, "INSERT INTO T VALUES (1)");
        EXPECT_FALSE(held_locks(&watcher).empty()) << e.name << ": the open transaction holds its table";
        e.end(c.fd);
        zc_close(&c);
        std::vector<std::string> left;
        EXPECT_TRUE(eventually([&] { return (left = held_locks(&watcher)).empty(); }, 10000))
            << e.name << ": " << testing::PrintToString(left);
    }
    zc_close(&watcher);
    zvp::stop(f, pid);
}

TEST(Sessions, AClientThatStopsReadingIsDroppedAfterTheTimeOut) {
    Folder f;
    pid_t pid = start_listening(f, "nio_timeout = 2;\r\n");
    ZcConn watcher;
    std::string err;
    ASSERT_TRUE(zc_connect(admin(f.port), &watcher, &err)) << err;
    zvw::Conn stuck(f.port);
    ASSERT_TRUE(stuck.ok());
    // A small receive buffer, so that the server's sends fill it soon.
    int small = 4096;
    ::setsockopt(stuck.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(stuck.put(zvw::login_text("ADMIN", "ZOVUDB")));
    ASSERT_EQ(stuck.message(30000), "K");
    const int64_t rss_before = rss_kb(pid);
    const auto t0 = Clock::now();
    ASSERT_TRUE(stuck.put(zvw::request(ENDLESS)));
    // Nothing is read from here on. Others are served meanwhile.
    const std::string count = "SELECT SESSION_ID FROM SYS_SESSIONS";
    EXPECT_EQ(query(&watcher, count).size(), 2u);
    EXPECT_EQ(query(&watcher, "SELECT ID FROM DUAL").size(), 1u);
    // The stuck session goes once a send has waited nio_timeout.
    EXPECT_TRUE(eventually([&] { return query(&watcher, count).size() == 1; }, 30000));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_LT(rss_kb(pid) - rss_before, 64 * 1024) << "kB grown while the client did not read";
    EXPECT_EQ(query(&watcher, "SELECT ID FROM DUAL").size(), 1u);
    zc_close(&watcher);
    zvp::stop(f, pid);
}

// A worker keeps running its session's requests only while nothing else
// waits: with more busy sessions than workers, another session's request
// waits for about as many requests as are ahead of it in the queue, not for
// runs of requests of the others.
TEST(Sessions, BusySessionsDoNotHoldTheWorkersFromOthers) {
    Folder f;
    // Five workers, and one more at most under load.
    pid_t pid = start_listening(f, "max_aux_task_thd = 1;\r\n");
    const std::string slow = "SELECT COUNT(*) FROM SYS_ERR_DEFS a, SYS_ERR_DEFS b";
    ZcConn probe;
    std::string err;
    ASSERT_TRUE(zc_connect(admin(f.port), &probe, &err)) << err;
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0}, done{0};
    std::vector<std::thread> busy;
    for (int i = 0; i < 8; ++i)
        busy.emplace_back([&] {
            ZcConn c;
            std::string e;
            if (!zc_connect(admin(f.port), &c, &e)) {
                ++failed;
                return;
            }
            while (!stop) {
                ZcResult r;
                if (!zc_query(&c, slow, &r, &e) || !r.ok) {
                    ++failed;
                    break;
                }
                ++done;
            }
            zc_close(&c);
        });
    while (done < 16 && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The requests of the others that ended while each probe waited.
    int worst = 0;
    for (int i = 0; i < 5; ++i) {
        const int before = done;
        EXPECT_EQ(query(&probe, "SELECT ID FROM DUAL").size(), 1u);
        worst = std::max(worst, done - before);
    }
    stop = true;
    for (auto& t : busy) t.join();
    EXPECT_EQ(failed.load(), 0);
    // Eight sessions ahead at most, on six workers; a worker that kept its
    // session for a run of requests would let dozens pass.
    EXPECT_LE(worst, 12);
    zc_close(&probe);
    zvp::stop(f, pid);
}
