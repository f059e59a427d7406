// Which SELECTs may answer COUNT(*) from the table's stored row count: the
// whole of one table, nothing filtered, grouped or counted apart.
#include <gtest/gtest.h>

#include "catalog/registry_start.h"
#include "plan_support/plan_db.h"
#include "plan_support/plan_run.h"
#include "runtime/error.h"
#include "test_thd.h"

using namespace zv::sql;

namespace {

class CountPlanTest : public ::testing::Test {
protected:
    PlanDb db;

    CountPlanTest() {
        start_registry_once();
        // T is the table being counted; U serves only the join and subquery cases.
        db.int_table("T", {"A", "B"}, {{1, 10}, {2, std::nullopt}});
        db.int_table("U", {"A", "B"}, {{1, 5}});
    }
};

TEST_F(CountPlanTest, OnlyAPlainCountStarOverOneWholeTableIsMarked) {
    // The unmarked queries include ones whose result would happen to match: A has no NULL, so
    // COUNT(a) gives 2, the same as the row count. The decision must follow the query's form, not
    // the data. WHERE 1 = 0 shows the danger, as its count is 0 while T holds 2 rows.
    struct Case {
        const char* sql;
        bool marked;
    } cases[] = {
        {"SELECT COUNT(*) FROM t", true},
        {"SELECT count(*) AS n FROM t", true},
        {"SELECT COUNT(*) FROM t WHERE a > 1", false},
        {"SELECT COUNT(*) FROM t WHERE 1 = 0", false},
        {"SELECT COUNT(a) FROM t", false},
        {"SELECT COUNT(DISTINCT a) FROM t", false},
        {"SELECT COUNT(*), MAX(a) FROM t", false},
        {"SELECT COUNT(*) FROM t GROUP BY a", false},
        {"SELECT COUNT(*) FROM t, u", false},
        {"SELECT COUNT(*) FROM t WHERE a IN (SELECT a FROM u)", false},
    };
    for (const Case& c : cases) {
        const SelectNode* s = nullptr;
        // Planning must succeed first, since s stays null after a raise.
        ASSERT_EQ(raised_row([&] { s = plan_as(c.sql); }), -1) << c.sql;
        EXPECT_EQ(counts_from_store(s), c.marked) << c.sql;
    }
}

}  // namespace
