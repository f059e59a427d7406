// COUNT(*) over a whole table, which may take the stores' row count, and
// COUNT(1), which always reads the rows, agree through own inserts,
// deletes, a savepoint rolled back and a transaction rolled back; the
// stores' count is taken only where it is exact (a table lock that keeps
// other writers out, a snapshot per statement) and is then the right one.
#include <gtest/gtest.h>

#include <string>

#include "access/table/table_count.h"
#include "ddl_fixture.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

class CountStarTest : public SqlDbTest {
protected:
    SltLocalBackend a{DB, 1, false};

    CountStarTest() {
        a.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        ok("CREATE TABLE tc (k INTEGER)");
        ok("INSERT INTO tc VALUES (1), (2), (NULL)");
        ok("COMMIT");
    }

    void ok(const std::string& sql) {
        const SltReply r = a.run_statement(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }
    std::string one(const std::string& sql) {
        const SltReply r = a.run_query(sql);
        EXPECT_TRUE(r.ok && r.rows.size() == 1) << sql << ": " << r.error;
        return r.ok && r.rows.size() == 1 ? r.rows[0].at(0).text : "";
    }
    // Both counts equal n; the stores' count is offered (and is n) exactly
    // when exact says so.
    void expect_count(int64_t n, bool exact, const char* step) {
        EXPECT_EQ(one("SELECT COUNT(*) FROM tc"), std::to_string(n)) << step;
        EXPECT_EQ(one("SELECT COUNT(1) FROM tc"), std::to_string(n)) << step;
        CataTable* t = open_table(DB, "TC", LOCK_IS, -1);
        ASSERT_TRUE(t) << step;
        int64_t stored = -1;
        EXPECT_EQ(exact_table_rows(&t->tab, &stored), exact) << step;
        if (exact) {
            EXPECT_EQ(stored, n) << step;
        }
    }
};

TEST_F(CountStarTest, StoredCountAgreesWithReadingAndIsTakenOnlyWhenExact) {
    ok("BEGIN");
    expect_count(3, false, "no table lock");
    ok("LOCK TABLE tc IN SHARE MODE");
    expect_count(3, true, "share lock");
    ok("INSERT INTO tc VALUES (4), (5)");
    expect_count(5, true, "own inserts");
    ok("DELETE FROM tc WHERE k = 1 OR k IS NULL");
    expect_count(3, true, "own deletes");
    ok("SAVEPOINT s");
    ok("INSERT INTO tc VALUES (6), (7), (8)");
    expect_count(6, true, "inserts after the savepoint");
    ok("ROLLBACK TO s");
    expect_count(3, true, "savepoint rolled back");
    ok("ROLLBACK");
    ok("BEGIN");
    ok("LOCK TABLE tc IN EXCLUSIVE MODE");
    expect_count(3, true, "transaction rolled back");
    ok("DELETE FROM tc");
    expect_count(0, true, "all deleted");
    ok("COMMIT");
    expect_count(0, false, "after commit, no lock");
}

// A failed statement takes back its own rows alone: the rows of the
// statements before it stay counted, also in the count COMMIT stores.
TEST_F(CountStarTest, AFailedStatementLeavesTheCountsOfThoseBeforeIt) {
    ok("BEGIN");
    ok("LOCK TABLE tc IN SHARE MODE");
    ok("INSERT INTO tc VALUES (4), (5)");
    EXPECT_FALSE(a.run_statement("INSERT INTO tc VALUES (6), ('x')").ok);
    expect_count(5, true, "after a failed statement");
    ok("COMMIT");
    ok("LOCK TABLE tc IN SHARE MODE");
    expect_count(5, true, "committed");
    ok("COMMIT");
}

// A snapshot kept for the whole transaction may miss changes committed
// before the lock was granted: the stores' count is not taken there.
TEST_F(CountStarTest, NotTakenUnderATransactionSnapshot) {
    ok("SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE");
    ok("BEGIN");
    ok("LOCK TABLE tc IN SHARE MODE");
    expect_count(3, false, "serializable");
    ok("COMMIT");
}

}  // namespace
