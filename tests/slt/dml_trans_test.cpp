// Data changes inside transactions, read back with SELECT: a failed
// statement undoes itself alone, ROLLBACK TO undoes back to its savepoint,
// DDL commits what came before it; and between two sessions, an
// uncommitted UPDATE stays invisible to the other until COMMIT, and a wait
// for its row lock ends at the waiter's lock time-out with its error, and
// its DDL waits for a transaction that changes the table. A transaction
// that outgrows the log fails and leaves nothing behind. In auto-commit
// mode, BEGIN opens a block that commits or rolls back as a whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ddl_fixture.h"
#include "runtime/errdef.h"
#include "slt/session_sql.h"
#include "slt/slt_local.h"
#include "test_thd.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/lock.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

class DmlTransTest : public SqlDbTest {
protected:
    // Not in auto-commit mode unless asked: statements join the open
    // transaction.
    SltLocalBackend a;

    explicit DmlTransTest(bool auto_commit = false) : a(DB, 1, auto_commit) {
        a.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        run_ok(a, "CREATE TABLE tr (k INTEGER NOT NULL, v INTEGER)");
    }

    // "k:v" of every row, in key order.
    static std::vector<std::string> rows(SltLocalBackend& s) {
        const SltReply r = s.run_query("SELECT k, v FROM tr ORDER BY k");
        EXPECT_TRUE(r.ok) << r.error;
        std::vector<std::string> out;
        for (const auto& row : r.rows) out.push_back(row.at(0).text + ":" + (row.at(1).is_null ? "-" : row.at(1).text));
        return out;
    }
};

TEST_F(DmlTransTest, StatementFailureSavepointsAndDdlInsideATransaction) {
    run_ok(a, "BEGIN");
    run_ok(a, "INSERT INTO tr VALUES (1, 10), (2, 20)");
    // The failing statement goes, the one before it stays.
    EXPECT_EQ(run_code(a, "INSERT INTO tr VALUES (3, 30), (NULL, 0)"), 16005);
    EXPECT_EQ(run_code(a, "UPDATE tr SET v = v / (k - 2)"), 19005);
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10", "2:20"}));
    run_ok(a, "SAVEPOINT s1");
    run_ok(a, "UPDATE tr SET v = 0 WHERE k = 1");
    run_ok(a, "DELETE FROM tr WHERE k = 2");
    run_ok(a, "INSERT INTO tr VALUES (4, 40)");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:0", "4:40"}));
    run_ok(a, "ROLLBACK TO s1");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10", "2:20"}));
    run_ok(a, "COMMIT");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10", "2:20"}));

    // DDL commits the transaction it meets: a later ROLLBACK keeps the row.
    run_ok(a, "BEGIN");
    run_ok(a, "INSERT INTO tr VALUES (5, 50)");
    run_ok(a, "CREATE TABLE tr_other (x INTEGER)");
    run_ok(a, "DELETE FROM tr WHERE k = 1");
    run_ok(a, "ROLLBACK");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10", "2:20", "5:50"}));
}

TEST_F(DmlTransTest, UncommittedUpdateAndRowLockWaitBetweenSessions) {
    run_ok(a, "INSERT INTO tr VALUES (1, 10), (2, 20)");
    run_ok(a, "COMMIT");
    run_ok(a, "UPDATE tr SET v = 11 WHERE k = 1");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:11", "2:20"}));

    // The other session runs on a thread of its own, as a client's would.
    auto other = [&](auto body) {
        std::thread t([&] {
            TestThd thd;
            SltLocalBackend b(DB, 1);
            b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
            b.session()->lock_timeout = 1000;
            body(b);
        });
        t.join();
    };
    other([&](SltLocalBackend& b) { EXPECT_EQ(rows(b), (std::vector<std::string>{"1:10", "2:20"})); });
    other([&](SltLocalBackend& b) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run_code(b, "UPDATE tr SET v = 12 WHERE k = 1"), 14011);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(900));
        EXPECT_LT(waited, std::chrono::seconds(10));
        // A row nobody holds is changed at once.
        EXPECT_EQ(run_code(b, "UPDATE tr SET v = 21 WHERE k = 2"), 0);
    });
    run_ok(a, "COMMIT");
    other([&](SltLocalBackend& b) { EXPECT_EQ(rows(b), (std::vector<std::string>{"1:11", "2:21"})); });
}

// A row locked by SELECT ... FOR UPDATE is its transaction's to change: its
// own UPDATE (or DELETE) goes through at once while another session waits
// for the row, and that session is let through, not chosen as a deadlock
// victim, once the lock holder commits. The rows are found by a scan, by
// an index and by the primary key.
TEST_F(DmlTransTest, ARowLockedForUpdateIsChangedByItsHolderAtOnceWhileAnotherWaits) {
    struct Case {
        const char* other;  // the waiting session's statement
        const char* own;    // the holder's change after its FOR UPDATE
        const char* after;  // the row afterwards
    };
    const Case cases[] = {
        {"UPDATE fu SET v = v + 100 WHERE k = 1", "UPDATE fu SET v = v + 1 WHERE k = 1", "1:111"},
        {"SELECT v FROM fu WHERE k = 1 FOR UPDATE", "UPDATE fu SET v = v + 1 WHERE k = 1", "1:11"},
        {"UPDATE fu SET v = v + 100 WHERE k = 1", "DELETE FROM fu WHERE k = 1", ""},
    };
    const char* const tables[] = {
        "CREATE TABLE fu (k INTEGER, v INTEGER)",
        "CREATE TABLE fu (k INTEGER, v INTEGER); CREATE INDEX fu_k ON fu (k)",
        "CREATE TABLE fu (k INTEGER PRIMARY KEY, v INTEGER)",
    };
    // The server's deadlock check, here every 100 ms for waits of a second.
    std::atomic<bool> done{false};
    std::thread check([&] {
        TestThd thd;
        while (!done) {
            dead_lock_check(lock_clock_seconds(), 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    struct Stop {
        std::atomic<bool>& done;
        std::thread& t;
        ~Stop() {
            done = true;
            t.join();
        }
    } stop{done, check};
    for (const char* table : tables) {
        run_ok(a, table);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(table) + ": " + c.other + " / " + c.own);
            run_ok(a, "DELETE FROM fu");
            run_ok(a, "INSERT INTO fu VALUES (1, 10), (2, 20)");
            // An exclusive lock goes back to the lock master at once: the
            // table's lock is then as a start leaves it, with no mode kept
            // for the next statements.
            run_ok(a, "LOCK TABLE fu IN EXCLUSIVE MODE");
            run_ok(a, "COMMIT");
            const SltReply locked = a.run_query("SELECT v FROM fu WHERE k = 1 FOR UPDATE");
            ASSERT_TRUE(locked.ok) << locked.error;
            const uint32_t waiting = get_lock_stats().wait_n;
            int other_code = -1;
            std::thread t([&] {
                TestThd thd;
                SltLocalBackend b(DB, 1);
                b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
                other_code = run_code(b, c.other);
            });
            // The other session waits for the row.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (get_lock_stats().wait_n <= waiting && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_GT(get_lock_stats().wait_n, waiting) << "the other session did not wait";
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(run_code(a, c.own), 0);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << "the holder waited";
            run_ok(a, "COMMIT");
            t.join();
            EXPECT_EQ(other_code, 0);
            const SltReply r = a.run_query("SELECT k, v FROM fu WHERE k = 1");
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.rows.empty() ? "" : r.rows[0].at(0).text + ":" + r.rows[0].at(1).text, c.after);
            run_ok(a, "COMMIT");
        }
        run_ok(a, "DROP TABLE fu");
        run_ok(a, "COMMIT");
    }
}

// LOCK_TIMEOUT is in milliseconds for a row as for a table: a wait set by
// SET ends after that many milliseconds, not seconds.
TEST_F(DmlTransTest, ARowWaitEndsAfterTheLockTimeOutInMilliseconds) {
    run_ok(a, "INSERT INTO tr VALUES (1, 10)");
    run_ok(a, "COMMIT");
    run_ok(a, "UPDATE tr SET v = 11 WHERE k = 1");
    std::atomic<bool> done{false};
    std::thread t([&] {
        TestThd thd;
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        run_ok(b, "SET LOCK_TIMEOUT TO 300");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run_code(b, "UPDATE tr SET v = 12 WHERE k = 1"), 14011);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(250));
        EXPECT_LT(waited, std::chrono::seconds(10));
        done = true;
    });
    // A wait read as seconds would hold the test for five minutes: the
    // holder commits after 20 s, which fails the wait's bound instead.
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run_ok(a, "COMMIT");
    t.join();
}

TEST_F(DmlTransTest, StatementsSeeAnotherSessionsCommitOnlyUnderReadCommitted) {
    run_ok(a, "CREATE TABLE tr_first (x INTEGER)");
    run_ok(a, "INSERT INTO tr VALUES (1, 10)");
    run_ok(a, "COMMIT");
    int k = 1;
    for (const char* level : {"READ COMMITTED", "SERIALIZABLE"}) {
        const bool renewed = std::string(level) == "READ COMMITTED";
        run_ok(a, std::string("SET SESSION TRANSACTION ISOLATION LEVEL ") + level);
        run_ok(a, "COMMIT");
        const std::vector<std::string> before = rows(a);
        run_ok(a, "COMMIT");
        // The transaction begins on another table; the other session then
        // commits a row.
        ASSERT_TRUE(a.run_query("SELECT x FROM tr_first").ok);
        ++k;
        std::thread([&] {
            TestThd thd;
            SltLocalBackend b(DB, 1);
            b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
            run_ok(b, "INSERT INTO tr VALUES (" + std::to_string(k) + ", 0)");
        }).join();
        std::vector<std::string> want = before;
        if (renewed) want.push_back(std::to_string(k) + ":0");
        // Twice: the second finds nothing committed since the first.
        EXPECT_EQ(rows(a), want) << level;
        EXPECT_EQ(rows(a), want) << level;
        // A writing statement sees the same rows.
        run_ok(a, "UPDATE tr SET v = v + 1");
        for (std::string& r : want) r = r.substr(0, r.find(':') + 1) + std::to_string(std::stoi(r.substr(r.find(':') + 1)) + 1);
        EXPECT_EQ(rows(a), want) << level;
        run_ok(a, "COMMIT");
    }
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:12", "2:2", "3:0"}));
}

TEST_F(DmlTransTest, SessionEndedInsideItsTransactionLeavesNoLockBehind) {
    run_ok(a, "INSERT INTO tr VALUES (1, 10)");
    run_ok(a, "COMMIT");
    // A client's session on its own thread ends without COMMIT, as when its
    // connection drops: after a change, or after a read alone.
    for (const char* last : {"UPDATE tr SET v = 11 WHERE k = 1", "SELECT v FROM tr WHERE k = 1"}) {
        std::thread([&] {
            TestThd thd;
            SltLocalBackend b(DB, 1, false);
            b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
            run_ok(b, last);
        }).join();
        // Its change is undone and the table is free at once.
        EXPECT_EQ(run_code(a, "LOCK TABLE tr IN EXCLUSIVE MODE NOWAIT"), 0) << last;
        EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10"})) << last;
        run_ok(a, "COMMIT");
    }
}

// While a transaction inserts rows and updates them by key through an
// index, also on after a rollback to a savepoint, another session's DDL on
// the table or its index waits for it, and goes through once it commits.
TEST_F(DmlTransTest, DdlOfAnotherSessionWaitsForATransactionThatInsertsAndUpdatesByKey) {
    struct Case {
        const char* ddl;
        const char* then;  // a query after the DDL
        bool ok;           // whether it succeeds
        size_t rows;       // the rows it returns
    };
    const Case cases[] = {
        {"ALTER TABLE td ADD w INTEGER", "SELECT k, w FROM td", true, 4},
        {"DROP INDEX td.td_k", "SELECT k FROM td WHERE k = 3", true, 1},
        {"TRUNCATE TABLE td", "SELECT k FROM td", true, 0},
        {"DROP TABLE td", "SELECT k FROM td", false, 0},
    };
    for (const Case& c : cases) {
        run_ok(a, "CREATE TABLE td (k INTEGER NOT NULL, v INTEGER)");
        run_ok(a, "CREATE INDEX td_k ON td (k)");
        run_ok(a, "INSERT INTO td VALUES (1, 10), (2, 20)");
        run_ok(a, "COMMIT");
        run_ok(a, "INSERT INTO td VALUES (3, 30)");
        run_ok(a, "UPDATE td SET v = v + 1 WHERE k = 1");
        auto ddl = std::async(std::launch::async, [&] {
            TestThd thd;
            SltLocalBackend b(DB, 1);
            b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
            return run_code(b, c.ddl);
        });
        EXPECT_EQ(ddl.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << c.ddl;
        run_ok(a, "SAVEPOINT s1");
        run_ok(a, "INSERT INTO td VALUES (4, 40)");
        run_ok(a, "UPDATE td SET v = v + 1 WHERE k = 2");
        run_ok(a, "ROLLBACK TO s1");
        run_ok(a, "INSERT INTO td VALUES (5, 50)");
        run_ok(a, "UPDATE td SET v = v + 1 WHERE k = 3");
        EXPECT_EQ(ddl.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << c.ddl;
        const SltReply r = a.run_query("SELECT k, v FROM td ORDER BY k");
        ASSERT_TRUE(r.ok) << r.error;
        std::vector<std::string> got;
        for (const auto& row : r.rows) got.push_back(row.at(0).text + ":" + row.at(1).text);
        EXPECT_EQ(got, (std::vector<std::string>{"1:11", "2:20", "3:31", "5:50"})) << c.ddl;
        run_ok(a, "COMMIT");
        EXPECT_EQ(ddl.get(), 0) << c.ddl;
        const SltReply after = a.run_query(c.then);
        ASSERT_EQ(after.ok, c.ok) << c.ddl << ": " << after.error;
        EXPECT_EQ(after.rows.size(), c.rows) << c.ddl;
        run_ok(a, "COMMIT");
        if (c.ok) run_ok(a, "DROP TABLE td");
    }
}

// The fixture's log has two files of 4 MB: a transaction whose changes
// would need a file the log must reuse is rolled back with its error, as
// on the server, instead of having its own log overwritten; the session
// then goes on.
TEST_F(DmlTransTest, TransactionOutgrowingTheLogFailsAndIsUndone) {
    run_ok(a, "CREATE TABLE src (k INTEGER, s VARCHAR(1000))");
    run_ok(a, "CREATE TABLE big (k INTEGER, s VARCHAR(1000))");
    std::string rows64 = "INSERT INTO src VALUES ";
    for (int i = 0; i < 64; ++i) rows64 += (i ? ", (" : "(") + std::to_string(i) + ", '" + std::string(900, 'x') + "')";
    run_ok(a, rows64);
    run_ok(a, "INSERT INTO tr VALUES (1, 10)");
    run_ok(a, "COMMIT");
    run_ok(a, "INSERT INTO tr VALUES (2, 20)");
    // Each statement adds 4096 rows of 900 bytes: a few outgrow both files.
    int failed = 0;
    for (int i = 0; i < 12 && failed == 0; ++i) failed = run_code(a, "INSERT INTO big SELECT x.k, x.s FROM src x, src y");
    EXPECT_EQ(failed, err_info_tab[ERR_XLOG_HELD].code);
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10"}));
    const SltReply n = a.run_query("SELECT COUNT(*) FROM big");
    ASSERT_TRUE(n.ok) << n.error;
    EXPECT_EQ(n.rows.at(0).at(0).text, "0");
    run_ok(a, "INSERT INTO tr VALUES (3, 30)");
    run_ok(a, "COMMIT");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10", "3:30"}));
}

// The same session in auto-commit mode, as a client's is by default.
class BlockTransTest : public DmlTransTest {
protected:
    BlockTransTest() : DmlTransTest(true) {}
};

TEST_F(BlockTransTest, BeginHoldsAutoCommitUntilCommitOrRollback) {
    run_ok(a, "INSERT INTO tr VALUES (1, 100), (2, 100)");
    run_ok(a, "BEGIN");
    run_ok(a, "UPDATE tr SET v = v - 30 WHERE k = 1");
    run_ok(a, "UPDATE tr SET v = v + 30 WHERE k = 2");
    // Another session sees none of it before the block ends.
    std::thread([&] {
        TestThd thd;
        SltLocalBackend b(DB, 1);
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        EXPECT_EQ(rows(b), (std::vector<std::string>{"1:100", "2:100"}));
    }).join();
    run_ok(a, "ROLLBACK");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:100", "2:100"}));

    run_ok(a, "BEGIN WORK");
    run_ok(a, "UPDATE tr SET v = v - 30 WHERE k = 1");
    run_ok(a, "UPDATE tr SET v = v + 30 WHERE k = 2");
    run_ok(a, "COMMIT");
    // After the block each statement commits on its own again.
    run_ok(a, "INSERT INTO tr VALUES (3, 0)");
    run_ok(a, "ROLLBACK");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:70", "2:130", "3:0"}));

    // SET AUTO_COMMIT inside a block takes effect once the block ends.
    run_ok(a, "BEGIN");
    run_ok(a, "SET AUTO_COMMIT ON");
    run_ok(a, "DELETE FROM tr WHERE k = 3");
    run_ok(a, "SET AUTO_COMMIT OFF");
    run_ok(a, "ROLLBACK");
    run_ok(a, "DELETE FROM tr WHERE k = 3");
    run_ok(a, "ROLLBACK");
    run_ok(a, "SET AUTO_COMMIT ON");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:70", "2:130", "3:0"}));
}

TEST_F(BlockTransTest, AFailedStatementInsideABlockUndoesItselfAlone) {
    run_ok(a, "BEGIN");
    run_ok(a, "INSERT INTO tr VALUES (1, 10)");
    EXPECT_EQ(run_code(a, "INSERT INTO tr VALUES (2, 20), (NULL, 0)"), 16005);
    EXPECT_EQ(run_code(a, "UPDATE tr SET v = v / (k - 1)"), 19005);
    run_ok(a, "UPDATE tr SET v = 11");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:11"}));
    run_ok(a, "ROLLBACK");
    EXPECT_TRUE(rows(a).empty());

    run_ok(a, "BEGIN");
    run_ok(a, "INSERT INTO tr VALUES (1, 10)");
    EXPECT_EQ(run_code(a, "INSERT INTO tr VALUES (2, 20), (NULL, 0)"), 16005);
    run_ok(a, "COMMIT");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10"}));
}

// DDL inside a block commits the work before it, as it does in any open
// transaction; the block goes on in a new transaction until its COMMIT or
// ROLLBACK, also after DDL that fails.
TEST_F(BlockTransTest, DdlInsideABlockCommitsWhatCameBeforeAndTheBlockGoesOn) {
    run_ok(a, "BEGIN");
    run_ok(a, "INSERT INTO tr VALUES (1, 10)");
    run_ok(a, "CREATE TABLE tr_other (x INTEGER)");
    run_ok(a, "INSERT INTO tr VALUES (2, 20)");
    run_ok(a, "INSERT INTO tr_other VALUES (1)");
    run_ok(a, "ROLLBACK");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10"}));
    const SltReply other = a.run_query("SELECT COUNT(*) FROM tr_other");
    ASSERT_TRUE(other.ok) << other.error;
    EXPECT_EQ(other.rows.at(0).at(0).text, "0");

    run_ok(a, "BEGIN");
    run_ok(a, "INSERT INTO tr VALUES (3, 30)");
    EXPECT_NE(run_code(a, "CREATE TABLE tr_other (x INTEGER)"), 0);
    run_ok(a, "INSERT INTO tr VALUES (4, 40)");
    run_ok(a, "ROLLBACK");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10", "3:30"}));
}

// Sessions in auto-commit mode move units between accounts in blocks, and
// give up some transfers half-way with ROLLBACK (as a client does after a
// deadlock or its own error): the total stays.
TEST_F(BlockTransTest, TransfersGivenUpHalfWayKeepTheTotal) {
    constexpr int ACCOUNTS = 8, SESSIONS = 4, ROUNDS = 60;
    std::string fill = "INSERT INTO tr VALUES ";
    for (int k = 0; k < ACCOUNTS; ++k) fill += (k ? ", (" : "(") + std::to_string(k) + ", 1000)";
    run_ok(a, fill);
    std::atomic<int> given_up{0};
    std::atomic<bool> done{false};
    // The server's deadlock check, which chooses the victims of transfers
    // that wait for each other.
    std::thread checker([&] {
        TestThd thd;
        while (!done.load()) {
            dead_lock_check(lock_clock_seconds() + 5, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::thread> sessions;
    for (int n = 0; n < SESSIONS; ++n) {
        sessions.emplace_back([&, n] {
            TestThd thd;
            SltLocalBackend b(DB, 1);
            b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
            std::mt19937 rnd(static_cast<unsigned>(n) + 1);
            for (int i = 0; i < ROUNDS; ++i) {
                const unsigned from = rnd() % ACCOUNTS, to = (from + 1 + rnd() % (ACCOUNTS - 1)) % ACCOUNTS;
                const std::string amount = std::to_string(1 + rnd() % 50);
                auto move = [&](const char* sign, unsigned k) {
                    return run_code(b, "UPDATE tr SET v = v " + std::string(sign) + " " + amount +
                                           " WHERE k = " + std::to_string(k)) == 0;
                };
                run_ok(b, "BEGIN");
                bool ok = move("-", from);
                if (ok && rnd() % 3 == 0) ok = false;
                else if (ok) ok = move("+", to);
                if (ok) {
                    run_ok(b, "COMMIT");
                } else {
                    ++given_up;
                    run_ok(b, "ROLLBACK");
                }
            }
        });
    }
    for (std::thread& t : sessions) t.join();
    done = true;
    checker.join();
    EXPECT_GT(given_up.load(), 0);
    const SltReply sum = a.run_query("SELECT SUM(v) FROM tr");
    ASSERT_TRUE(sum.ok) << sum.error;
    EXPECT_EQ(sum.rows.at(0).at(0).text, std::to_string(ACCOUNTS * 1000));
}

}  // namespace
