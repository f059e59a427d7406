// Temporary space on a real server, as hostile or careless clients use it:
// a spill the client cancels or walks away from stops at once while other
// sessions are served, a spill past the session's limit fails with the
// limit named and leaves the temporary file as it was, and the temporary
// file is back to its first size after a restart, orderly or not. The
// server gets almost no work memory, so that its sorts spill soon.
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <thread>

#include "client/zc_client.h"
#include "zv_proc.h"

using namespace zv::client;

using zvp::Folder;
using zvp::START_MS;

namespace {

using TsClock = std::chrono::steady_clock;

constexpr int64_t TS_MB = 1024 * 1024;
const char TS_SETUP[] = "max_sga_mem = 1;\r\n";

// Rows of a sort that spills soon and goes on for minutes, slowly: one
// combination of three error rows in a hundred, ordered.
const char TS_LONG_SPILL[] =
    "SELECT a.ERR_NO, b.ERR_NO, c.ERR_NO FROM SYS_ERR_DEFS a, SYS_ERR_DEFS b, SYS_ERR_DEFS c "
    "WHERE MOD(a.ERR_NO + b.ERR_NO + c.ERR_NO, 100) = 0 ORDER BY 3, 2, 1";
// A sort of a little over a million rows: some 100 MB of runs.
const char TS_BIG_SPILL[] = "SELECT a.ERR_NAME, b.ERR_NAME FROM SYS_ERR_DEFS a, SYS_ERR_DEFS b ORDER BY 1 DESC, 2";

int64_t temp_file_size(const Folder& f) {
    struct stat st;
    return ::stat((f.top + "/ZHOME/TEMP/TEMP1.DBF").c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool ts_connect(int port, const char* user, const char* password, ZcConn* c) {
    ZcConfig cfg;
    cfg.port = port;
    cfg.user = user;
    cfg.password = password;
    cfg.timeout_ms = 30000;
    std::string err;
    const bool ok = zc_connect(cfg, c, &err);
    EXPECT_TRUE(ok) << err;
    return ok;
}

// Sends a request without waiting for its reply.
bool ts_send(ZcConn* c, const std::string& sql) {
    const std::string bytes = zc_request_bytes(sql);
    return ::send(c->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The reply to what was sent, read within ms.
bool ts_reply(ZcConn* c, int ms, ZcResult* r) {
    const auto end = TsClock::now() + std::chrono::milliseconds(ms);
    auto read_exact = [&](void* dst, size_t n) {
        auto* p = static_cast<char*>(dst);
        for (size_t got = 0; got < n;) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - TsClock::now()).count());
            pollfd pf{c->fd, POLLIN, 0};
            if (left <= 0 || ::poll(&pf, 1, left) <= 0) return false;
            const ssize_t k = ::recv(c->fd, p + got, n - got, 0);
            if (k <= 0) return false;
            got += static_cast<size_t>(k);
        }
        return true;
    };
    std::string err;
    return zc_read_replies(read_exact, r, &err);
}

ZcResult ts_query(ZcConn* c, const std::string& sql) {
    ZcResult r;
    std::string err;
    EXPECT_TRUE(zc_query(c, sql, &r, &err)) << sql << ": " << err;
    return r;
}

// Whether a statement of another session is answered.
bool served(int port) {
    ZcConn c;
    if (!ts_connect(port, "ADMIN", "ZOVUDB", &c)) return false;
    const ZcResult r = ts_query(&c, "SELECT ID FROM DUAL");
    zc_close(&c);
    return r.ok && r.rows.size() == 1;
}

// The sessions the server lists besides the one that asks; -1 when it
// cannot ask.
int session_count(int port) {
    ZcConn c;
    if (!ts_connect(port, "ADMIN", "ZOVUDB", &c)) return -1;
    const ZcResult r = ts_query(&c, "SELECT SESSION_ID FROM SYS_SESSIONS");
    zc_close(&c);
    return r.ok ? static_cast<int>(r.rows.size()) - 1 : -1;
}

template <class Pred>
bool within(int ms, Pred pred) {
    return zvp::wait_until(pred, ms);
}

pid_t restart(Folder& f, size_t starts) {
    const pid_t pid = f.start({"-console", "-child"});
    EXPECT_TRUE(f.wait_text("console.txt", "Listening at port " + std::to_string(f.port), START_MS, starts))
        << f.read("console.txt");
    return pid;
}

}  // namespace

// GUEST starts a spill that would run for minutes; once it has taken
// temporary space, the client sends the cancel byte or closes the
// connection. Either stops the statement within a moment (a cancelled one
// answers ERR_ABORT and the session goes on), the temporary file stops
// growing, and another session is served throughout.
TEST(TempSpace, ACancelledOrAbandonedSpillStopsWhileOthersAreServed) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "cancelled");
        Folder f;
        const pid_t pid = zvp::start_listening(f, TS_SETUP);
        const int64_t first_size = temp_file_size(f);
        ZcConn g;
        ASSERT_TRUE(ts_connect(f.port, "GUEST", "ZOVUGUESTS", &g));
        ASSERT_TRUE(ts_send(&g, TS_LONG_SPILL));
        ASSERT_TRUE(within(60000, [&] { return temp_file_size(f) > first_size; })) << "the sort did not spill";
        EXPECT_TRUE(served(f.port));
        const auto t0 = TsClock::now();
        if (close) {
            zc_close(&g);
            EXPECT_TRUE(within(10000, [&] { return session_count(f.port) == 0; }));
        } else {
            ASSERT_EQ(::send(g.fd, ".", 1, MSG_NOSIGNAL), 1);
            ZcResult r;
            ASSERT_TRUE(ts_reply(&g, 10000, &r)) << "no reply to the cancel";
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.code, 19001) << r.error;
            EXPECT_EQ(ts_query(&g, "SELECT ID FROM DUAL").rows.size(), 1u);
            zc_close(&g);
        }
        EXPECT_LT(TsClock::now() - t0, std::chrono::seconds(10));
        const int64_t stopped_at = temp_file_size(f);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(temp_file_size(f), stopped_at) << "the spill goes on";
        EXPECT_TRUE(served(f.port));
        zvp::stop(f, pid);
    }
}

// With max_session_temp_space at 16 MB a spill of some 100 MB fails with
// the limit named, again and again, without the temporary file growing
// after the first time: each failure gave its space back. Another session
// is served meanwhile, and a spill within the limit runs.
TEST(TempSpace, ASpillPastTheSessionLimitFailsAndOthersGoOn) {
    Folder f;
    const pid_t pid = zvp::start_listening(f, std::string(TS_SETUP) + "max_session_temp_space = 16;\r\n");
    ZcConn g;
    ASSERT_TRUE(ts_connect(f.port, "GUEST", "ZOVUGUESTS", &g));
    int64_t after_first = -1;
    for (int i = 0; i < 3; ++i) {
        const ZcResult r = ts_query(&g, TS_BIG_SPILL);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.code, 3128) << r.error;
        EXPECT_NE(r.error.find("(16 MB, the setting max_session_temp_space)"), std::string::npos) << r.error;
        if (i == 0) after_first = temp_file_size(f);
        EXPECT_EQ(temp_file_size(f), after_first) << "run " << i;
        EXPECT_TRUE(served(f.port));
    }
    const ZcResult small = ts_query(
        &g, "SELECT a.ERR_NO, b.ERR_NO FROM SYS_ERR_DEFS a, SYS_ERR_DEFS b WHERE a.ERR_NO < 200 AND b.ERR_NO < 1000 "
            "ORDER BY 2, 1");
    EXPECT_TRUE(small.ok) << small.error;
    EXPECT_EQ(small.rows.size(), 200u * 1000u);
    zc_close(&g);
    zvp::stop(f, pid);
}

// A spill grows the temporary file; after an orderly stop, and after a
// kill, the next start finds it back at its first size.
TEST(TempSpace, TheTempFileIsBackToItsFirstSizeAfterARestart) {
    Folder f;
    pid_t pid = zvp::start_listening(f, TS_SETUP);
    const int64_t first_size = temp_file_size(f);
    EXPECT_EQ(first_size, 64 * TS_MB);
    size_t starts = 1;
    for (const int how : {SIGTERM, SIGKILL}) {
        ZcConn c;
        ASSERT_TRUE(ts_connect(f.port, "ADMIN", "ZOVUDB", &c));
        ASSERT_TRUE(ts_send(&c, TS_BIG_SPILL));
        ASSERT_TRUE(within(60000, [&] { return temp_file_size(f) > first_size; })) << "the sort did not spill";
        zc_close(&c);
        ASSERT_EQ(::kill(pid, how), 0);
        EXPECT_NE(zvp::wait_exit(pid, START_MS), -1);
        EXPECT_GT(temp_file_size(f), first_size);
        pid = restart(f, ++starts);
        EXPECT_EQ(temp_file_size(f), first_size) << (how == SIGKILL ? "after a kill" : "after a stop");
        EXPECT_TRUE(served(f.port));
    }
    zvp::stop(f, pid);
}
