// UPDATEs that find their rows by key through an index, read back with
// SELECT: several rows under one key, a key changed by the statement that
// found it, a row another session changes or deletes between the lookup
// and the update, a prepared statement run many times after a failed run
// and one whose index is dropped and made again between runs (also on more
// columns).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ddl_fixture.h"
#include "runtime/errdef.h"
#include "slt/session_sql.h"
#include "slt/slt_local.h"
#include "test_thd.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

class UpdateKeyTest : public SqlDbTest {
protected:
    // Not in auto-commit mode: statements join the open transaction.
    SltLocalBackend a{DB, 1, false};

    UpdateKeyTest() {
        a.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        // k is not unique: key 1 holds two rows.
        run_ok(a, "CREATE TABLE uk (k INTEGER, v INTEGER, s VARCHAR(20))");
        run_ok(a, "CREATE INDEX uk_k ON uk (k)");
        run_ok(a, "INSERT INTO uk VALUES (1, 10, 'a'), (2, 20, 'b'), (1, 30, 'c'), (3, 0, 'd')");
        run_ok(a, "COMMIT");
    }

    // "k:v:s" of every row, in order of k and v.
    static std::vector<std::string> rows(SltLocalBackend& s) {
        const SltReply r = s.run_query("SELECT k, v, s FROM uk ORDER BY k, v");
        EXPECT_TRUE(r.ok) << r.error;
        std::vector<std::string> out;
        for (const auto& row : r.rows) out.push_back(row.at(0).text + ":" + row.at(1).text + ":" + row.at(2).text);
        return out;
    }
    // The rows one key finds through the index.
    static std::vector<std::string> by_key(SltLocalBackend& s, int k) {
        const SltReply r = s.run_query("SELECT v FROM uk WHERE k = " + std::to_string(k) + " ORDER BY v");
        EXPECT_TRUE(r.ok) << r.error;
        std::vector<std::string> out;
        for (const auto& row : r.rows) out.push_back(row.at(0).text);
        return out;
    }

    // sql on a session of its own thread, as a client's would run, while
    // this thread lets it reach a's locks and then commits a.
    void run_while_a_commits(const std::string& sql) {
        std::thread t([&] {
            TestThd thd;
            SltLocalBackend b(DB, 1);
            b.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
            b.session()->lock_timeout = 30000;
            run_ok(b, sql);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run_ok(a, "COMMIT");
        t.join();
    }
};

TEST_F(UpdateKeyTest, EveryRowOfAKeyChangesOnceAndAChangedKeyMovesItsRows) {
    run_ok(a, "UPDATE uk SET v = v + 1 WHERE k = 1");
    EXPECT_EQ(by_key(a, 1), (std::vector<std::string>{"11", "31"}));
    // The statement moves the rows it found by their key: each once, to
    // the new key, none left under the old.
    run_ok(a, "UPDATE uk SET k = k + 4, s = 'moved' WHERE k = 1");
    EXPECT_EQ(by_key(a, 1), std::vector<std::string>{});
    EXPECT_EQ(by_key(a, 5), (std::vector<std::string>{"11", "31"}));
    // A key moved onto another key's rows: that key now holds all three.
    run_ok(a, "UPDATE uk SET k = 2 WHERE k = 5");
    EXPECT_EQ(by_key(a, 2), (std::vector<std::string>{"11", "20", "31"}));
    run_ok(a, "ROLLBACK");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10:a", "1:30:c", "2:20:b", "3:0:d"}));
}

TEST_F(UpdateKeyTest, ARowChangedByAnotherSessionIsUpdatedAsItsCommitLeftIt) {
    // The other session waits for a's row lock, then works on the version
    // a committed: its value (read again), its longer text (the row
    // rewritten whole keeps the value a wrote).
    run_ok(a, "UPDATE uk SET v = v + 100 WHERE k = 1");
    run_while_a_commits("UPDATE uk SET s = 'rewritten whole', v = v + 1 WHERE k = 1");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:111:rewritten whole", "1:131:rewritten whole", "2:20:b", "3:0:d"}));
    run_ok(a, "COMMIT");

    // a moves key 1's rows away: the waiting session's lookup of key 1
    // found them, and changes none once it sees their new key.
    run_ok(a, "UPDATE uk SET k = 7 WHERE k = 1");
    run_while_a_commits("UPDATE uk SET v = 0 WHERE k = 1");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"2:20:b", "3:0:d", "7:111:rewritten whole", "7:131:rewritten whole"}));
}

TEST_F(UpdateKeyTest, APreparedUpdateRunsRightAfterAFailedRun) {
    // Key 3's row divides by zero: the run fails and changes nothing.
    run_ok(a, "PREPARE up3 AS UPDATE uk SET v = v + 60 / v + 1 WHERE k = 3");
    EXPECT_EQ(run_code(a, "CALL up3"), 19005);
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10:a", "1:30:c", "2:20:b", "3:0:d"}));
    run_ok(a, "UPDATE uk SET v = 6 WHERE k = 3");
    // 6, 17, 21, 24, ...: each run reads the value the last one wrote.
    for (int i = 0; i < 50; ++i) run_ok(a, "CALL up3");
    EXPECT_EQ(by_key(a, 3), std::vector<std::string>{"91"});
    // Key 1's two rows, with a lookup of another key inside each change.
    run_ok(a, "PREPARE up1 AS UPDATE uk SET v = v + (SELECT MAX(v) FROM uk WHERE k = 2) WHERE k = 1");
    EXPECT_EQ(run_code(a, "CALL up1"), 0);
    run_ok(a, "UPDATE uk SET v = 1 WHERE k = 2");
    for (int i = 0; i < 20; ++i) run_ok(a, "CALL up1");
    EXPECT_EQ(by_key(a, 1), (std::vector<std::string>{"50", "70"}));
    run_ok(a, "DEALLOCATE up1");
    run_ok(a, "DEALLOCATE up3");
}

// Index entries of keys the open transaction changed still lead to their
// rows: every condition finds, through the index, the rows a full scan
// finds with the same condition on k + 0; and an UPDATE by key changes
// exactly those.
TEST_F(UpdateKeyTest, EntriesOfChangedKeysFindOnlyRowsTheConditionHolds) {
    run_ok(a, "INSERT INTO uk VALUES (4, 40, 'e'), (5, 50, 'f')");
    run_ok(a, "UPDATE uk SET k = 7 WHERE k = 1");
    run_ok(a, "UPDATE uk SET k = 1 WHERE k = 5");
    run_ok(a, "UPDATE uk SET k = 2, s = 'x' WHERE k = 3");
    const char* conds[] = {
        "k = 1",  "k = 7",  "k = 3", "k IN (1, 3, 5)", "k BETWEEN 1 AND 3", "k >= 3",  "k < 2",
        "k = 1 OR k = 2",  "k = 2 AND s = 'x'", "k = 7 AND v > 20", "k > 1 AND k < 7 AND v <> 40",
    };
    const auto vals = [&](const std::string& where) {
        const SltReply r = a.run_query("SELECT v FROM uk WHERE " + where + " ORDER BY v");
        EXPECT_TRUE(r.ok) << where << ": " << r.error;
        std::vector<std::string> out;
        for (const auto& row : r.rows) out.push_back(row.at(0).text);
        return out;
    };
    const auto unindexed = [](std::string c) {
        for (size_t at = c.find('k'); at != std::string::npos; at = c.find('k', at + 5)) c.replace(at, 1, "(k + 0)");
        return c;
    };
    for (const char* c : conds) {
        const std::vector<std::string> want = vals(unindexed(c));
        EXPECT_EQ(vals(c), want) << c;
        run_ok(a, std::string("UPDATE uk SET v = v + 1000 WHERE ") + c);
        std::vector<std::string> moved = want;
        for (std::string& v : moved) v = std::to_string(std::stoi(v) + 1000);
        EXPECT_EQ(vals(unindexed(c)), moved) << c;
        run_ok(a, std::string("UPDATE uk SET v = v - 1000 WHERE ") + c);
    }
    EXPECT_EQ(vals("k = 1"), std::vector<std::string>{"50"});
    run_ok(a, "ROLLBACK");
}

TEST_F(UpdateKeyTest, APreparedUpdateFollowsItsIndexDroppedAndMadeAgain) {
    run_ok(a, "PREPARE up1 AS UPDATE uk SET v = v + 1 WHERE k = 1");
    run_ok(a, "CALL up1");
    run_ok(a, "COMMIT");
    // Dropped, the rows are found without it; made again (on new stores,
    // with another table's index made first), through the new one.
    run_ok(a, "DROP INDEX uk.uk_k");
    run_ok(a, "COMMIT");
    run_ok(a, "CALL up1");
    run_ok(a, "CREATE TABLE other (k INTEGER)");
    run_ok(a, "CREATE INDEX other_k ON other (k)");
    run_ok(a, "CREATE INDEX uk_k ON uk (k)");
    run_ok(a, "COMMIT");
    for (int i = 0; i < 3; ++i) run_ok(a, "CALL up1");
    EXPECT_EQ(by_key(a, 1), (std::vector<std::string>{"15", "35"}));
    // Made again on the value column: key 1 is found without an index on
    // it, and the new index holds the new values.
    run_ok(a, "DROP INDEX uk.uk_k");
    run_ok(a, "CREATE INDEX uk_v ON uk (v)");
    run_ok(a, "COMMIT");
    run_ok(a, "CALL up1");
    const SltReply r = a.run_query("SELECT k FROM uk WHERE v = 36");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].at(0).text, "1");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:16:a", "1:36:c", "2:20:b", "3:0:d"}));
    run_ok(a, "DEALLOCATE up1");
}

// A prepared lookup by key and text follows its index made again: on the
// key alone (the text in the filter), then on both (one value for every
// key column, the same bounds at each end), then on both the other way
// round; each run changes the one row that holds both.
TEST_F(UpdateKeyTest, APreparedLookupFollowsItsIndexMadeAgainOnMoreColumns) {
    run_ok(a, "PREPARE upks AS UPDATE uk SET v = v + 1 WHERE k = 1 AND s = 'c'");
    run_ok(a, "CALL upks");
    run_ok(a, "COMMIT");
    const char* remakes[] = {
        "DROP INDEX uk.uk_k", "CREATE INDEX uk_ks ON uk (k, s)",
        "DROP INDEX uk.uk_ks", "CREATE INDEX uk_sk ON uk (s, k)",
    };
    for (int i = 0; i < 4; i += 2) {
        run_ok(a, remakes[i]);
        run_ok(a, remakes[i + 1]);
        run_ok(a, "COMMIT");
        for (int j = 0; j < 2; ++j) run_ok(a, "CALL upks");
    }
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:10:a", "1:35:c", "2:20:b", "3:0:d"}));
    run_ok(a, "DEALLOCATE upks");
}

TEST_F(UpdateKeyTest, ARowDeletedByAnotherSessionIsNotUpdated) {
    // The other session waits for the first row a deleted; the next one a
    // deleted it meets once a ended, without waiting. Neither is changed,
    // whether its lookup came before a's commit or after.
    run_ok(a, "DELETE FROM uk WHERE k = 1 AND v = 10");
    run_ok(a, "DELETE FROM uk WHERE k = 2");
    run_while_a_commits("UPDATE uk SET v = v + 1 WHERE k = 1 OR k = 2");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"1:31:c", "3:0:d"}));
}

// Many rows of fixed-width columns changed by key, each in place: NULL to
// a value and back, a savepoint's rollback and the transaction's rollback
// give back every old value, and a row whose text outgrows its page is
// rewritten whole beside them.
TEST_F(UpdateKeyTest, InPlaceChangesOfManyRowsRollBackToEveryOldValue) {
    run_ok(a, "CREATE TABLE ip (k INTEGER, a INTEGER, b BIGINT, t VARCHAR(3000))");
    run_ok(a, "CREATE INDEX ip_k ON ip (k)");
    constexpr int N = 300;
    for (int i = 0; i < N; ++i) {
        const std::string b = i % 2 ? "NULL" : std::to_string(i * 1000000007LL);
        run_ok(a, "INSERT INTO ip VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ", " + b + ", 't')");
    }
    run_ok(a, "COMMIT");
    const auto all = [&] {
        const SltReply r = a.run_query("SELECT k, a, b, LENGTH(t) FROM ip ORDER BY k");
        EXPECT_TRUE(r.ok) << r.error;
        std::string out;
        for (const auto& row : r.rows)
            for (const auto& c : row) out += (c.is_null ? "NULL" : c.text) + (&c == &row.back() ? "\n" : ",");
        return out;
    };
    const std::string committed = all();
    for (int i = 0; i < N; ++i) run_ok(a, "UPDATE ip SET a = a + 5000 WHERE k = " + std::to_string(i));
    const std::string first = all();
    ASSERT_NE(first, committed);
    run_ok(a, "SAVEPOINT s1");
    // Odd keys' NULLs take a value, even keys' values become NULL, twice.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < N; ++i)
            run_ok(a, "UPDATE ip SET b = CASE WHEN b IS NULL THEN k ELSE NULL END, a = -a WHERE k = " +
                          std::to_string(i));
    run_ok(a, "UPDATE ip SET t = REPLICATE('g', 2500) WHERE k = 7");
    run_ok(a, "UPDATE ip SET b = NULL WHERE k < 10");
    const SltReply r = a.run_query("SELECT a, b, LENGTH(t) FROM ip WHERE k = 7 OR k = 20 ORDER BY k");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0].at(0).text, "5007");
    EXPECT_TRUE(r.rows[0].at(1).is_null);
    EXPECT_EQ(r.rows[0].at(2).text, "2500");
    EXPECT_EQ(r.rows[1].at(1).text, "20") << "value, NULL, then its key";
    run_ok(a, "ROLLBACK TO s1");
    EXPECT_EQ(all(), first) << "the savepoint's rollback";
    run_ok(a, "ROLLBACK");
    EXPECT_EQ(all(), committed) << "the transaction's rollback";
}

// An update changes the entries only of the indexes whose keys it
// assigns: a column no index reads leaves them all; a column of the
// second index, or the second column of a two-column one, moves that
// index's entry, each index found by its own key.
TEST_F(UpdateKeyTest, OnlyTheIndexesOfAssignedKeysChangeTheirEntries) {
    run_ok(a, "CREATE TABLE ui (k INTEGER, v INTEGER, s VARCHAR(20), n INTEGER)");
    run_ok(a, "CREATE INDEX ui_k ON ui (k)");
    run_ok(a, "CREATE INDEX ui_s ON ui (s)");
    run_ok(a, "CREATE INDEX ui_vk ON ui (v, k)");
    run_ok(a, "INSERT INTO ui VALUES (1, 10, 'a', 0), (2, 20, 'b', 0), (3, 30, 'c', 0)");
    run_ok(a, "COMMIT");
    const auto vals = [&](const std::string& where) {
        const SltReply r = a.run_query("SELECT v FROM ui WHERE " + where + " ORDER BY v");
        EXPECT_TRUE(r.ok) << where << ": " << r.error;
        std::vector<std::string> out;
        for (const auto& row : r.rows) out.push_back(row.at(0).text);
        return out;
    };
    using V = std::vector<std::string>;
    run_ok(a, "UPDATE ui SET n = n + 5 WHERE k = 2");
    EXPECT_EQ(vals("s = 'b'"), V{"20"});
    EXPECT_EQ(vals("v = 20 AND k = 2"), V{"20"});
    EXPECT_EQ(vals("k = 2 AND n = 5"), V{"20"});
    run_ok(a, "UPDATE ui SET s = 'x' WHERE k = 2");
    EXPECT_EQ(vals("s = 'x'"), V{"20"});
    EXPECT_EQ(vals("s = 'b'"), V{});
    EXPECT_EQ(vals("k = 2"), V{"20"});
    run_ok(a, "UPDATE ui SET v = 21 WHERE s = 'x'");
    EXPECT_EQ(vals("v = 21 AND k = 2"), V{"21"});
    EXPECT_EQ(vals("v = 20 AND k = 2"), V{});
    EXPECT_EQ(vals("s = 'x'"), V{"21"});
    run_ok(a, "UPDATE ui SET k = 9 WHERE s = 'x'");
    EXPECT_EQ(vals("v = 21 AND k = 9"), V{"21"});
    EXPECT_EQ(vals("k = 9"), V{"21"});
    EXPECT_EQ(vals("k = 2"), V{});
    run_ok(a, "ROLLBACK");
    EXPECT_EQ(vals("s = 'b'"), V{"20"});
    EXPECT_EQ(vals("v = 20 AND k = 2"), V{"20"});
}

// A field rewritten in place with a value shorter than its width (a
// NUMERIC's shortest form) has the rest of its bytes cleared: the value
// reads back as written, not with the digits of the longer value before.
TEST_F(UpdateKeyTest, AShorterValueInPlaceReadsBackWithoutTheOldDigits) {
    run_ok(a, "CREATE TABLE nm (k INTEGER, d NUMERIC(30, 2), e INTEGER)");
    run_ok(a, "CREATE INDEX nm_k ON nm (k)");
    run_ok(a, "INSERT INTO nm VALUES (1, 123456789012345678.99, 7)");
    const struct {
        const char* set;
        const char* want;
    } cases[] = {
        {"1.5", "1.5"},
        {"-98765432109876543.21", "-98765432109876543.21"},
        {"0", "0"},
        {"123456789012345678.99", "123456789012345678.99"},
        {"NULL", "NULL"},
        {"2", "2"},
    };
    for (const auto& c : cases) {
        run_ok(a, std::string("UPDATE nm SET d = ") + c.set + " WHERE k = 1");
        const SltReply r = a.run_query("SELECT d, e FROM nm WHERE k = 1");
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0].at(0).is_null ? "NULL" : r.rows[0].at(0).text, c.want) << c.set;
        EXPECT_EQ(r.rows[0].at(1).text, "7") << c.set;
    }
    run_ok(a, "ROLLBACK");
}

}  // namespace
