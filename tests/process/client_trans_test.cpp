// Transactions and data changes as clients see them over TCP: in the
// default auto-commit mode, BEGIN opens a block that ROLLBACK undoes whole,
// also while other sessions race on the same rows; transfers that queue on
// a few rows stay whole to readers and, once answered, survive a kill; and
// a data change that fails answers with its error and no row count.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/zc_client.h"
#include "zv_proc.h"

using namespace zv::client;

using zvp::Folder;
using zvp::start_listening;
using zvp::START_MS;

namespace {

ZcConfig ct_admin(int port) {
    ZcConfig c;
    c.port = port;
    c.user = "ADMIN";
    c.password = "ZOVUDB";
    c.timeout_ms = 60000;
    return c;
}

// Runs sql; the reply, with the connection's failure in its error.
ZcResult ct_run(ZcConn* c, const std::string& sql) {
    ZcResult r;
    std::string err;
    if (!zc_query(c, sql, &r, &err)) {
        r.ok = false;
        r.error = "connection: " + err;
    }
    return r;
}

std::string ct_value(ZcConn* c, const std::string& sql) {
    const ZcResult r = ct_run(c, sql);
    EXPECT_TRUE(r.ok) << sql << ": " << r.error;
    if (!r.ok || r.rows.size() != 1 || r.rows[0].empty()) return "?";
    return zc_value_text(r.columns[0], r.rows[0][0], true);
}

}  // namespace

// Clients move units between accounts in blocks and give up some transfers
// half-way with ROLLBACK, as a client does after its own error or a
// deadlock: the total stays, and a block rolled back leaves nothing.
TEST(ClientTrans, TransfersInBlocksKeepTheTotal) {
    constexpr int ACCOUNTS = 6, SESSIONS = 4, ROUNDS = 40;
    Folder f;
    // Transfers that wait for each other are broken up soon.
    start_listening(f, "dead_lock_chk_delay = 100;\r\n");
    ZcConn a;
    std::string err;
    ASSERT_TRUE(zc_connect(ct_admin(f.port), &a, &err)) << err;
    ASSERT_TRUE(ct_run(&a, "CREATE TABLE acct (id INTEGER PRIMARY KEY, bal INTEGER)").ok);
    for (int k = 0; k < ACCOUNTS; ++k)
        ASSERT_TRUE(ct_run(&a, "INSERT INTO acct VALUES (" + std::to_string(k) + ", 1000)").ok);

    ASSERT_TRUE(ct_run(&a, "BEGIN").ok);
    ASSERT_TRUE(ct_run(&a, "UPDATE acct SET bal = bal - 500 WHERE id = 0").ok);
    ASSERT_TRUE(ct_run(&a, "ROLLBACK").ok);
    EXPECT_EQ(ct_value(&a, "SELECT bal FROM acct WHERE id = 0"), "1000");

    std::atomic<int> given_up{0};
    std::vector<std::thread> clients;
    for (int n = 0; n < SESSIONS; ++n) {
        clients.emplace_back([&, n] {
            ZcConn c;
            std::string why;
            ASSERT_TRUE(zc_connect(ct_admin(f.port), &c, &why)) << why;
            std::mt19937 rnd(static_cast<unsigned>(n) + 11);
            for (int i = 0; i < ROUNDS; ++i) {
                const unsigned from = rnd() % ACCOUNTS, to = (from + 1 + rnd() % (ACCOUNTS - 1)) % ACCOUNTS;
                const std::string amount = std::to_string(1 + rnd() % 50);
                auto move = [&](const char* sign, unsigned id) {
                    return ct_run(&c, "UPDATE acct SET bal = bal " + std::string(sign) + " " + amount +
                                          " WHERE id = " + std::to_string(id))
                        .ok;
                };
                ASSERT_TRUE(ct_run(&c, "BEGIN").ok);
                bool ok = move("-", from);
                if (ok && rnd() % 3 == 0) ok = false;
                else if (ok) ok = move("+", to);
                if (!ok) ++given_up;
                const ZcResult end = ct_run(&c, ok ? "COMMIT" : "ROLLBACK");
                ASSERT_TRUE(end.ok) << end.error;
            }
            zc_close(&c);
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_GT(given_up.load(), 0);
    EXPECT_EQ(ct_value(&a, "SELECT SUM(bal) FROM acct"), std::to_string(ACCOUNTS * 1000));
    zc_close(&a);
}

namespace {

// Sessions move units between three accounts, each transfer also counting
// itself in its session's row, so that every transfer waits for rows whose
// last writer is still committing. Readers meanwhile always find the total:
// a transfer that built on a commit still on its way to disk is never seen
// before it. The server is then killed while the transfers go on: after
// the repair the total stands and each session's count holds at least every
// transfer it was answered for (at most one more: one whose answer the kill
// cut off). Rows of a heap and of an index-organised table are waited for
// apart: each kind is a case.
void hot_transfers_then_kill(const std::string& organisation) {
    constexpr int ACCOUNTS = 3, SESSIONS = 6, READERS = 2, BEFORE_KILL = 40;
    Folder f;
    const pid_t pid = start_listening(f);
    ZcConn a;
    std::string err;
    ASSERT_TRUE(zc_connect(ct_admin(f.port), &a, &err)) << err;
    ASSERT_TRUE(ct_run(&a, "CREATE TABLE acct (id INTEGER PRIMARY KEY, bal INTEGER)" + organisation).ok);
    ASSERT_TRUE(ct_run(&a, "CREATE TABLE done (s INTEGER PRIMARY KEY, n INTEGER)" + organisation).ok);
    for (int k = 0; k < ACCOUNTS; ++k)
        ASSERT_TRUE(ct_run(&a, "INSERT INTO acct VALUES (" + std::to_string(k) + ", 1000)").ok);
    for (int s = 0; s < SESSIONS; ++s)
        ASSERT_TRUE(ct_run(&a, "INSERT INTO done VALUES (" + std::to_string(s) + ", 0)").ok);
    const std::string total = std::to_string(ACCOUNTS * 1000);

    std::atomic<int> answered[SESSIONS] = {};
    std::atomic<bool> reading{true};
    std::atomic<int> reads{0}, torn{0};
    std::vector<std::thread> readers, writers;
    for (int n = 0; n < READERS; ++n)
        readers.emplace_back([&] {
            ZcConn c;
            std::string why;
            ASSERT_TRUE(zc_connect(ct_admin(f.port), &c, &why)) << why;
            while (reading) {
                const ZcResult r = ct_run(&c, "SELECT SUM(bal) FROM acct");
                if (!r.ok || r.rows.size() != 1 || zc_value_text(r.columns[0], r.rows[0][0], true) != total) ++torn;
                ++reads;
            }
            zc_close(&c);
        });
    for (int n = 0; n < SESSIONS; ++n)
        writers.emplace_back([&, n] {
            ZcConn c;
            std::string why;
            ASSERT_TRUE(zc_connect(ct_admin(f.port), &c, &why)) << why;
            std::mt19937 rnd(static_cast<unsigned>(n) + 29);
            // Rows are taken in key order: the transfers never deadlock.
            for (;;) {
                const unsigned lo = rnd() % (ACCOUNTS - 1), hi = lo + 1 + rnd() % (ACCOUNTS - 1 - lo);
                const std::string amount = std::to_string(static_cast<int>(rnd() % 101) - 50);
                const std::string steps[] = {
                    "BEGIN",
                    "UPDATE acct SET bal = bal - " + amount + " WHERE id = " + std::to_string(lo),
                    "UPDATE acct SET bal = bal + " + amount + " WHERE id = " + std::to_string(hi),
                    "UPDATE done SET n = n + 1 WHERE s = " + std::to_string(n),
                    "COMMIT",
                };
                bool ok = true;
                for (const std::string& sql : steps) ok = ok && ct_run(&c, sql).ok;
                if (!ok) break;  // the kill
                ++answered[n];
            }
            zc_close(&c);
        });
    auto fewest = [&] {
        int m = INT32_MAX;
        for (const auto& v : answered) m = std::min(m, v.load());
        return m;
    };
    ASSERT_TRUE(zvp::wait_until([&] { return fewest() >= BEFORE_KILL; }, 120000)) << fewest();
    reading = false;
    for (std::thread& t : readers) t.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads of the total";
    zc_close(&a);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    zvp::wait_exit(pid, START_MS);
    for (std::thread& t : writers) t.join();

    const pid_t again = f.start({"-console", "-child"});
    ASSERT_TRUE(f.wait_text("console.txt", "Listening at port " + std::to_string(f.port), START_MS, 2))
        << f.read("console.txt");
    ASSERT_TRUE(zc_connect(ct_admin(f.port), &a, &err)) << err;
    EXPECT_EQ(ct_value(&a, "SELECT SUM(bal) FROM acct"), total);
    for (int s = 0; s < SESSIONS; ++s) {
        const int kept = std::stoi(ct_value(&a, "SELECT n FROM done WHERE s = " + std::to_string(s)));
        EXPECT_GE(kept, answered[s].load()) << "session " << s;
        EXPECT_LE(kept, answered[s].load() + 1) << "session " << s;
    }
    zc_close(&a);
    zvp::stop(f, again);
}

}  // namespace

TEST(ClientTrans, TransfersQueuedOnHotRowsStayWholeAndAnsweredOnesSurviveAKill) {
    for (const char* organisation : {"", " ORGANIZATION INDEX"}) {
        SCOPED_TRACE(organisation);
        hot_transfers_then_kill(organisation);
    }
}

// A data change that fails answers with its error alone: no row ids of the
// rows it inserted before the failing one, no count of an UPDATE or INSERT
// ... SELECT whose commit refused a deferred key; none of its rows stay.
TEST(ClientTrans, AFailedChangeAnswersWithNoCount) {
    Folder f;
    start_listening(f);
    ZcConn a;
    std::string err;
    ASSERT_TRUE(zc_connect(ct_admin(f.port), &a, &err)) << err;
    for (const char* sql : {"CREATE TABLE fp (k INTEGER PRIMARY KEY)",
                            "CREATE TABLE fc (a INTEGER NOT NULL,"
                            " pk INTEGER REFERENCES fp(k) DEFERRABLE INITIALLY DEFERRED)",
                            "INSERT INTO fp VALUES (1)", "INSERT INTO fc VALUES (1, 1)"})
        ASSERT_TRUE(ct_run(&a, sql).ok) << sql;
    const char* failing[] = {
        "INSERT INTO fc VALUES (2, 1), (3, 1), (4, 1), (NULL, 1)",
        "INSERT INTO fc VALUES (5, 1), (6, 7)",
        "INSERT INTO fc SELECT k + 10, k + 5 FROM fp",
        "UPDATE fc SET pk = 9",
    };
    for (const char* sql : failing) {
        const ZcResult r = ct_run(&a, sql);
        EXPECT_FALSE(r.ok) << sql;
        EXPECT_TRUE(r.row_ids.empty()) << sql << ": " << r.row_ids.size() << " row ids";
        EXPECT_EQ(r.updated, -1) << sql;
    }
    EXPECT_EQ(ct_value(&a, "SELECT COUNT(*) FROM fc"), "1");
    EXPECT_EQ(ct_value(&a, "SELECT pk FROM fc"), "1");
    const ZcResult ok = ct_run(&a, "INSERT INTO fc VALUES (2, 1), (3, 1)");
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.row_ids.size(), 2u);
    zc_close(&a);
}
