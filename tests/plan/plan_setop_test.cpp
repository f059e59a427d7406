// Planned set operations from their text: the rows of every kind (with
// ORDER BY, LIMIT and OFFSET over the whole result, nested operations,
// converted branch columns), the operator tree EXPLAIN shows, and the rights
// each branch's tables need.
#include <gtest/gtest.h>

#include <string>

#include "catalog/registry_start.h"
#include "plan_support/plan_db.h"
#include "plan_support/plan_run.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/plan/pl_entry.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_explain.h"
#include "test_thd.h"

using namespace zv::sql;

namespace {

class PlanSetOpTest : public ::testing::Test {
protected:
    PlanDb db;

    // T(A, B) and U(A, B) share the rows (1, 10) and (3, NULL); T holds
    // (1, 10) twice.
    PlanSetOpTest() {
        start_registry_once();
        db.int_table("T", {"A", "B"}, {{1, 10}, {1, 10}, {2, 20}, {3, std::nullopt}});
        db.int_table("U", {"A", "B"}, {{1, 10}, {3, std::nullopt}, {4, 40}});
    }

    SelectNode* plan_of(const std::string& sql, uint32_t user_id = ~uint32_t{0}) { return plan_as(sql, user_id); }
};

}  // namespace

TEST_F(PlanSetOpTest, RowsOfEveryKind) {
    struct Case {
        const char* sql;
        TextRows rows;
    } cases[] = {
        {"SELECT a, b FROM t UNION SELECT a, b FROM u ORDER BY 1", {{"1", "10"}, {"2", "20"}, {"3", "NULL"}, {"4", "40"}}},
        {"SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY a DESC", {{"4"}, {"3"}, {"3"}, {"2"}, {"1"}, {"1"}, {"1"}}},
        {"SELECT a, b FROM t INTERSECT SELECT a, b FROM u ORDER BY a", {{"1", "10"}, {"3", "NULL"}}},
        {"SELECT a, b FROM t INTERSECT ALL SELECT a, b FROM u UNION ALL SELECT a, b FROM u WHERE a = 1 ORDER BY 1",
         {{"1", "10"}, {"1", "10"}, {"3", "NULL"}}},
        {"SELECT a FROM t EXCEPT SELECT a FROM u", {{"2"}}},
        {"SELECT a FROM t EXCEPT ALL SELECT a FROM u ORDER BY 1", {{"1"}, {"2"}}},
        {"SELECT a FROM t MINUS SELECT a FROM t", {}},
        // The result column takes the left branch's name; the right branch's
        // BIGINT sum makes both BIGINT.
        {"SELECT a AS x FROM t UNION SELECT a + b FROM u ORDER BY x LIMIT 2 OFFSET 1", {{"2"}, {"3"}}},
        {"SELECT a FROM t WHERE a > 5 UNION SELECT a FROM u WHERE a > 5", {}},
        {"SELECT b FROM u INTERSECT (SELECT b FROM t EXCEPT SELECT 20) ORDER BY 1", {{"10"}, {"NULL"}}},
    };
    for (const Case& c : cases) {
        TextRows rows;
        const int row = raised_row([&] { rows = run_select(plan_of(c.sql)); });
        EXPECT_EQ(row, -1) << c.sql << ": " << curr_thd()->err.text;
        EXPECT_EQ(rows, c.rows) << c.sql;
    }
}

TEST_F(PlanSetOpTest, ExplainShowsBothInputsUnderTheOperation) {
    // Each table counts the rows its stores hold; a union adds its inputs'.
    EXPECT_EQ(explain_text(plan_of("SELECT a FROM t UNION SELECT a FROM u")->root),
              "Union[(0 0) cost=7,result_num=7]"
              "\r\n  SubQuery[(0 0) cost=0,result_num=4]\r\n    SeqScan[(0 0) cost=4,result_num=4](table=T)"
              "\r\n  SubQuery[(0 0) cost=0,result_num=3]\r\n    SeqScan[(0 0) cost=3,result_num=3](table=U)");
    EXPECT_EQ(explain_text(plan_of("SELECT a FROM t EXCEPT SELECT a FROM u")->root).rfind("Except[", 0), 0u);
    EXPECT_EQ(explain_text(plan_of("SELECT a FROM t INTERSECT SELECT a FROM u")->root).rfind("Intersect[", 0), 0u);
}

// A user without rights is refused whichever branch reads the table.
TEST_F(PlanSetOpTest, EveryBranchNeedsItsRights) {
    for (const char* sql : {"SELECT a FROM t UNION SELECT 1", "SELECT 1 UNION ALL SELECT a FROM u",
                            "SELECT 1 EXCEPT (SELECT 2 INTERSECT SELECT a FROM u)"})
        EXPECT_EQ(raised_row([&] { plan_of(sql, 4242); }), ERR_NO_AUTH) << sql;
}

TEST_F(PlanSetOpTest, ABranchWithItsOwnLimitIsRefused) {
    EXPECT_EQ(raised_row([&] { plan_of("(SELECT a FROM t LIMIT 1) UNION SELECT a FROM u"); }), ERR_NO_SUPPORT);
}
