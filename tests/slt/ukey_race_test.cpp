// Sessions racing to insert the same keys under a primary key or a unique
// index, each on a thread of its own as a client's would be: of the
// inserts of one key exactly one commits. A holder that rolls back lets
// the waiters through one at a time, the first to insert and the others to
// be refused once it commits; inserts that meet at the same moment leave
// every key once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ddl_fixture.h"
#include "runtime/errdef.h"
#include "slt/session_sql.h"
#include "slt/slt_local.h"
#include "test_thd.h"
#include "txn/lock/lock.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

constexpr int DUP_CODE = 13001;

// The key columns raced on: an integer primary key, and a unique text
// column whose equal values need not have equal bytes.
struct RaceKey {
    const char* name;
    const char* create;
    std::string (*lit)(int k);
};
const RaceKey race_keys[] = {
    {"integer primary key", "CREATE TABLE ur (k INTEGER PRIMARY KEY, who INTEGER)",
     [](int k) { return std::to_string(k); }},
    {"unique varchar", "CREATE TABLE ur (k VARCHAR(20) UNIQUE, who INTEGER)",
     [](int k) { return "'key " + std::to_string(k) + "'"; }},
};

// A session on a thread of its own, in auto-commit mode unless asked.
struct RaceSession {
    TestThd thd;
    SltLocalBackend b;
    explicit RaceSession(bool auto_commit = true) : b(1, 1, auto_commit) {
        b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
    }
};

class UkeyRaceTest : public SqlDbTest {
protected:
    SltLocalBackend a{DB, 1, false};
    UkeyRaceTest() { a.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID); }

    // The count of rows and of distinct keys.
    std::pair<int, int> counts() {
        const SltReply r = a.run_query("SELECT COUNT(*), COUNT(DISTINCT k) FROM ur");
        EXPECT_TRUE(r.ok) << r.error;
        if (!r.ok || r.rows.empty()) return {-1, -1};
        return {std::stoi(r.rows[0].at(0).text), std::stoi(r.rows[0].at(1).text)};
    }
};

// Waits until n requests wait in the lock table; false after ten seconds.
bool lock_waiters_reach(uint32_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (get_lock_stats().wait_n < n)
        if (std::chrono::steady_clock::now() > end) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

TEST_F(UkeyRaceTest, AHolderThatRollsBackLetsOneWaiterInAndTheOthersAreRefused) {
    for (const RaceKey& key : race_keys) {
        SCOPED_TRACE(key.name);
        run_ok(a, key.create);
        run_ok(a, "COMMIT");
        run_ok(a, "INSERT INTO ur VALUES (" + key.lit(39) + ", 0)");
        // Three sessions insert the same key and wait for the holder.
        std::vector<int> codes(3, -1);
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&, i] {
                RaceSession s;
                codes[i] = run_code(s.b, "INSERT INTO ur VALUES (" + key.lit(39) + ", " + std::to_string(i + 1) + ")");
            });
        EXPECT_TRUE(lock_waiters_reach(3)) << "the inserts did not wait for the holder";
        run_ok(a, "ROLLBACK");
        for (std::thread& t : waiters) t.join();
        int done = 0, refused = 0;
        for (int c : codes) {
            done += c == 0;
            refused += c == DUP_CODE;
        }
        EXPECT_EQ(done, 1);
        EXPECT_EQ(refused, 2);
        EXPECT_EQ(counts(), std::make_pair(1, 1));
        run_ok(a, "DROP TABLE ur");
        run_ok(a, "COMMIT");
    }
}

TEST_F(UkeyRaceTest, EightSessionsInsertingTheSameKeysLeaveEachKeyOnce) {
    constexpr int SESSIONS = 8;
    constexpr int KEYS = 200;
    for (const RaceKey& key : race_keys) {
        SCOPED_TRACE(key.name);
        run_ok(a, key.create);
        run_ok(a, "COMMIT");
        std::atomic<int> ready{0}, done{0}, refused{0}, other{0};
        std::vector<std::thread> ts;
        for (int i = 0; i < SESSIONS; ++i)
            ts.emplace_back([&, i] {
                RaceSession s;
                // Every session starts at once and walks the keys in the
                // same order, so most inserts of a key meet.
                ++ready;
                while (ready < SESSIONS) std::this_thread::yield();
                for (int k = 0; k < KEYS; ++k) {
                    const int c =
                        run_code(s.b, "INSERT INTO ur VALUES (" + key.lit(k) + ", " + std::to_string(i) + ")");
                    (c == 0 ? done : c == DUP_CODE ? refused : other)++;
                }
            });
        for (std::thread& t : ts) t.join();
        EXPECT_EQ(other, 0);
        EXPECT_EQ(done, KEYS);
        EXPECT_EQ(refused, KEYS * (SESSIONS - 1));
        EXPECT_EQ(counts(), std::make_pair(KEYS, KEYS));
        run_ok(a, "DROP TABLE ur");
        run_ok(a, "COMMIT");
    }
}

}  // namespace
