// Sub-queries in expressions, planned from their text and run: scalar
// sub-queries, EXISTS, IN, NOT IN, ANY and ALL, uncorrelated and
// correlated (also two levels deep), in WHERE and in the result columns.
#include <gtest/gtest.h>

#include <string>

#include "catalog/registry_start.h"
#include "plan_support/plan_db.h"
#include "plan_support/plan_run.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/grammar/parse_entry.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/plan/pl_entry.h"
#include "sql/plan/expr/link.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"
#include "test_thd.h"

using namespace zv::sql;

namespace {

class LinkPlanTest : public ::testing::Test {
protected:
    PlanDb db;

    LinkPlanTest() {
        start_registry_once();
        db.int_table("O", {"K", "X"}, {{1, 10}, {2, 20}, {3, std::nullopt}, {std::nullopt, 40}, {5, 50}});
        db.int_table("S", {"K", "V"}, {{1, 10}, {1, 11}, {2, 25}, {4, std::nullopt}, {std::nullopt, 50}});
        db.int_table("E", {"K"}, {});
    }

    SelectNode* plan_of(const std::string& sql) { return plan_as(sql); }
};

}  // namespace

TEST_F(LinkPlanTest, RowsOfQueriesWithSubQueries) {
    struct Case {
        const char* sql;
        TextRows rows;
    } cases[] = {
        {"SELECT k FROM o WHERE x IN (SELECT v FROM s) ORDER BY k", {{"1"}, {"5"}}},
        // S holds a NULL V: NOT IN keeps no row.
        {"SELECT k FROM o WHERE x NOT IN (SELECT v FROM s) ORDER BY k", {}},
        {"SELECT k FROM o WHERE x NOT IN (SELECT v FROM s WHERE v IS NOT NULL) ORDER BY k",
         {{"2"}, {"NULL"}}},
        {"SELECT k FROM o WHERE EXISTS (SELECT 1 FROM s WHERE s.k = o.k) ORDER BY k", {{"1"}, {"2"}}},
        {"SELECT k FROM o WHERE NOT EXISTS (SELECT 1 FROM s WHERE s.k = o.k) ORDER BY k",
         {{"3"}, {"5"}, {"NULL"}}},
        {"SELECT k, (SELECT MAX(v) FROM s WHERE s.k = o.k) FROM o ORDER BY k",
         {{"1", "11"}, {"2", "25"}, {"3", "NULL"}, {"5", "NULL"}, {"NULL", "NULL"}}},
        {"SELECT k, (SELECT COUNT(*) FROM s WHERE s.k = o.k) FROM o ORDER BY k",
         {{"1", "2"}, {"2", "1"}, {"3", "0"}, {"5", "0"}, {"NULL", "0"}}},
        {"SELECT k FROM o WHERE x > ALL (SELECT v FROM s WHERE s.k = o.k) ORDER BY k",
         {{"3"}, {"5"}, {"NULL"}}},
        {"SELECT k FROM o WHERE x < ANY (SELECT v FROM s WHERE s.k < 3) ORDER BY k", {{"1"}, {"2"}}},
        {"SELECT k FROM o WHERE x = (SELECT MIN(v) FROM s) ORDER BY k", {{"1"}}},
        {"SELECT k FROM o WHERE k IN (SELECT k FROM s WHERE EXISTS (SELECT 1 FROM e WHERE e.k = o.k)) ORDER BY k",
         {}},
        {"SELECT k FROM o WHERE EXISTS (SELECT 1 FROM s WHERE s.k = o.k AND s.v > (SELECT MIN(x) FROM o o2 "
         "WHERE o2.k = s.k)) ORDER BY k",
         {{"1"}, {"2"}}},
        {"SELECT (SELECT k FROM e) FROM o WHERE k = 1", {{"NULL"}}},
        // The sub-query's own LIMIT and OFFSET bound the rows the link reads.
        {"SELECT k FROM o WHERE x IN (SELECT v FROM s ORDER BY v LIMIT 2 OFFSET 1) ORDER BY k", {}},
        {"SELECT k FROM o WHERE x IN (SELECT v FROM s ORDER BY v DESC LIMIT 2) ORDER BY k", {{"5"}}},
        {"SELECT k, (SELECT v FROM s WHERE s.k = o.k ORDER BY v LIMIT 1) FROM o WHERE k < 3 ORDER BY k",
         {{"1", "10"}, {"2", "25"}}},
        {"SELECT k FROM o WHERE (SELECT COUNT(*) FROM e) = 0 AND k < 3 ORDER BY k", {{"1"}, {"2"}}},
    };
    for (const Case& c : cases) {
        TextRows rows;
        const int row = raised_row([&] { rows = run_select(plan_of(c.sql)); });
        EXPECT_EQ(row, -1) << c.sql << ": " << curr_thd()->err.text;
        EXPECT_EQ(rows, c.rows) << c.sql;
    }
}

// A scalar sub-query of more than one row fails the statement.
TEST_F(LinkPlanTest, AScalarSubQueryOfTwoRowsFails) {
    EXPECT_EQ(raised_row([&] { run_select(plan_of("SELECT (SELECT v FROM s WHERE k = 1) FROM o")); }),
              ERR_SUBQ_MANY_ROWS);
    EXPECT_EQ(raised_row([&] { run_select(plan_of("SELECT (SELECT v FROM s WHERE s.k = o.k) FROM o")); }),
              ERR_SUBQ_MANY_VALUES);
}

// A link inside an expression (not a WHERE conjunct, which becomes a
// hash link operator): a sub-query correlated through equalities is
// hashed on them; another correlation runs it again per row; an
// uncorrelated one is read once.
TEST_F(LinkPlanTest, EachLinkGetsItsMode) {
    struct Case {
        const char* sql;
        LinkMode mode;
    } cases[] = {
        {"SELECT k FROM o WHERE EXISTS (SELECT 1 FROM s WHERE s.k = o.k AND s.v > o.x) OR k IS NULL",
         LinkMode::Hashed},
        {"SELECT k, (SELECT v FROM s WHERE s.k = o.k AND s.v > 10) FROM o", LinkMode::Hashed},
        {"SELECT k FROM o WHERE EXISTS (SELECT 1 FROM s WHERE s.k < o.k)", LinkMode::Again},
        {"SELECT k, (SELECT COUNT(*) FROM s WHERE s.k = o.k) FROM o", LinkMode::Again},
        {"SELECT k FROM o WHERE x IN (SELECT v FROM s) OR k IS NULL", LinkMode::Prepared},
    };
    for (const Case& c : cases) {
        SelectStmt* st = as_a<SelectStmt>(static_cast<Node*>(lfirst(parse_str(c.sql, false, DIALECT_DEFAULT))));
        Query* q = parse_select(nullptr, st, ANALYSE_STATEMENT, nullptr);
        DBC internal{};
        internal.user_id = ~uint32_t{0};
        Thd* thd = curr_thd();
        DBC* const saved = thd->session;
        thd->session = &internal;
        const int err = raised_row([&] { plan(curr_mem(), q); });
        thd->session = saved;
        ASSERT_EQ(err, -1) << c.sql;
        ASSERT_TRUE(q->sublinks) << c.sql;
        const ExprSubLink* link = as_a<ExprSubLink>(static_cast<Node*>(lfirst(q->sublinks)));
        ASSERT_TRUE(link->compiled) << c.sql;
        EXPECT_EQ(link_mode(link->compiled), c.mode) << c.sql;
    }
}
