// Sequence values over TCP: sessions that take values at the same time
// never get one twice, and a server killed while they take them hands out
// none of the values it answered before once it has started again (the
// values of a reserved block it had not handed out are skipped).
#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/zc_client.h"
#include "zv_proc.h"

using namespace zv::client;

using zvp::Folder;
using zvp::start_listening;

namespace {

constexpr int SEQP_SESSIONS = 8;

ZcConfig seqp_admin(int port) {
    ZcConfig c;
    c.port = port;
    c.user = "ADMIN";
    c.password = "ZOVUDB";
    c.timeout_ms = 60000;
    return c;
}

// How far the sessions of seqp_take have come.
struct SeqpProgress {
    std::atomic<int> logged_in{0};
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};  // set: take no more
};

// The values each of SEQP_SESSIONS sessions took, up to per_session each,
// until the server stopped answering or progress->stop was set.
std::vector<std::vector<int64_t>> seqp_take(int port, int per_session, SeqpProgress* progress = nullptr) {
    std::vector<std::vector<int64_t>> got(SEQP_SESSIONS);
    std::vector<std::thread> clients;
    for (int n = 0; n < SEQP_SESSIONS; ++n)
        clients.emplace_back([&, n] {
            ZcConn c;
            std::string why;
            ASSERT_TRUE(zc_connect(seqp_admin(port), &c, &why)) << why;
            if (progress) ++progress->logged_in;
            for (int i = 0; i < per_session && !(progress && progress->stop); ++i) {
                ZcResult r;
                if (!zc_query(&c, "SELECT conc.NEXTVAL FROM DUAL", &r, &why) || !r.ok) break;
                ASSERT_EQ(r.rows.size(), 1u);
                got[n].push_back(std::stoll(zc_value_text(r.columns[0], r.rows[0][0], true)));
                if (progress) ++progress->taken;
            }
        });
    for (std::thread& t : clients) t.join();
    return got;
}

}  // namespace

TEST(SeqProc, SessionsNeverShareAValueAndAKilledServerRepeatsNone) {
    Folder f;
    pid_t pid = start_listening(f);
    {
        ZcConn a;
        std::string err;
        ASSERT_TRUE(zc_connect(seqp_admin(f.port), &a, &err)) << err;
        ZcResult r;
        // Small blocks: the sessions reserve many while the others take
        // values from theirs.
        ASSERT_TRUE(zc_query(&a, "CREATE SEQUENCE conc CACHE 7", &r, &err) && r.ok) << err << r.error;
    }
    std::set<int64_t> seen;
    size_t count = 0;
    for (const auto& g : seqp_take(f.port, 40)) {
        EXPECT_EQ(g.size(), 40u);
        // Each session's values rise.
        EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
        seen.insert(g.begin(), g.end());
        count += g.size();
    }
    EXPECT_EQ(seen.size(), count) << "a value was handed out twice";

    // The server is killed while the sessions take values; every value a
    // client got an answer for counts as handed out.
    SeqpProgress progress;
    std::thread killer([&] {
        zvp::wait_until([&] { return progress.logged_in == SEQP_SESSIONS && progress.taken >= 100; }, zvp::START_MS);
        ::kill(pid, SIGKILL);
        zvp::wait_exit(pid, zvp::START_MS);
        progress.stop = true;
    });
    const auto before_kill = seqp_take(f.port, 1000000, &progress);
    killer.join();
    ASSERT_GE(progress.taken.load(), 100);
    for (const auto& g : before_kill)
        for (int64_t v : g) EXPECT_TRUE(seen.insert(v).second) << v << " twice before the kill";

    zvp::spit(f.console, "");
    int status = 0;
    pid = zvp::start_on_free_port(f, &status);
    ASSERT_EQ(status, -1) << f.read("console.txt");
    ASSERT_TRUE(f.wait_text("console.txt", "All service started.", zvp::START_MS)) << f.read("console.txt");
    size_t after = 0;
    for (const auto& g : seqp_take(f.port, 20)) {
        EXPECT_EQ(g.size(), 20u);
        for (int64_t v : g) EXPECT_TRUE(seen.insert(v).second) << v << " handed out again after the restart";
        after += g.size();
    }
    EXPECT_EQ(after, 20u * SEQP_SESSIONS);
    zvp::stop(f, pid);
}
