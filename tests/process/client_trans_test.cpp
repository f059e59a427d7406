// Transactions and data changes as clients see them over TCP: in the
// default auto-commit mode, BEGIN opens a block that ROLLBACK undoes whole,
// also while other sessions race on the same rows; and a data change that
// fails answers with its error and no row count.
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/zc_client.h"
#include "zv_proc.h"

using namespace zv::client;

using zvp::Folder;
using zvp::start_listening;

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
