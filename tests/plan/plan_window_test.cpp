// Window functions and CONNECT BY from SQL text to rows: analysis (kinds,
// frames, the errors of malformed calls), the grouping of functions into
// windows, the pass-through columns, the level tree's columns and START
// WITH, over one stored table.
#include <gtest/gtest.h>

#include <string>

#include "catalog/registry_start.h"
#include "plan_support/plan_db.h"
#include "plan_support/plan_run.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_window.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_entry.h"
#include "sql/plan/pl_node.h"
#include "sql/stmt/stmt_explain.h"
#include "test_thd.h"

using namespace zv::sql;

namespace wintest {

// The helpers go further step by step: query only analyses, window picks the first analysed window
// function, plan_of plans, and rows_of also runs the plan. A test picks the one that reaches the
// stage it checks.
class WindowPlanTest : public ::testing::Test {
protected:
    PlanDb db;

    // T(ID, PARENT, G, V): a tree under 1 and 6, and groups G with values V.
    WindowPlanTest() {
        start_registry_once();
        db.int_table("T", {"ID", "PARENT", "G", "V"},
                     {{1, std::nullopt, 1, 10},
                      {2, 1, 1, 20},
                      {3, 1, 1, 20},
                      {4, 2, 2, 40},
                      {5, 4, 2, std::nullopt},
                      {6, std::nullopt, std::nullopt, 60}});
    }

    Query* query(const std::string& sql) {
        SelectStmt* s = as_a<SelectStmt>(static_cast<Node*>(lfirst(parse_str(sql, false, DIALECT_DEFAULT))));
        return parse_select(nullptr, s, ANALYSE_STATEMENT, nullptr);
    }
    // The first window function of the statement; null when it is refused.
    ExprWindow* window(const std::string& sql) {
        Query* q = nullptr;
        // EXPECT, because a gtest ASSERT returns without a value and so cannot stand in a function
        // that returns one. Execution goes on after a failure, hence the null test on q.
        EXPECT_EQ(raised_row([&] { q = query(sql); }), -1) << sql << ": " << curr_thd()->err.text;
        return q ? as_a<ExprWindow>(static_cast<Node*>(lfirst(q->windows))) : nullptr;
    }
    SelectNode* plan_of(const std::string& sql) { return plan_as(sql); }
    // An error is recorded as a failure with its text and leaves the rows empty, so callers can
    // compare the result directly.
    TextRows rows_of(const std::string& sql) {
        TextRows rows;
        EXPECT_EQ(raised_row([&] { rows = run_select(plan_of(sql)); }), -1) << sql << ": " << curr_thd()->err.text;
        return rows;
    }
};

// Frame bounds are offsets from the current row: 0 is the row itself and 2 PRECEDING is stored as
// -2. The calls without ORDER BY checked here end at the unbounded bound, so they cover the whole
// partition, while FIRST_VALUE with ORDER BY ends at the current row.
TEST_F(WindowPlanTest, CallsAnalyseToTheirKindAndFrame) {
    ExprWindow* w = window("SELECT ROW_NUMBER() OVER () FROM t");
    EXPECT_EQ(w->kind, WINDOW_ROW_NUMBER);
    EXPECT_EQ(w->frame_start, WINDOW_UNBOUNDED_PRECEDING);
    EXPECT_EQ(w->frame_end, WINDOW_UNBOUNDED_FOLLOWING);
    w = window("SELECT NTILE(4) OVER (ORDER BY v) FROM t");
    EXPECT_EQ(w->kind, WINDOW_NTILE);
    EXPECT_EQ(w->buckets, 4u);
    w = window("SELECT LAG(v) OVER (ORDER BY id) FROM t");
    // LAG with one argument looks back one row; a null default_value marks that no default was
    // written.
    EXPECT_EQ(w->offset, 1u);
    EXPECT_EQ(w->default_value, nullptr);
    w = window("SELECT LAG(v, 2, 0) OVER (ORDER BY id) FROM t");
    EXPECT_EQ(w->offset, 2u);
    ASSERT_NE(w->default_value, nullptr);
    w = window("SELECT FIRST_VALUE(v) OVER (ORDER BY id) FROM t");
    EXPECT_EQ(w->frame_end, 0) << "up to the current row";
    w = window("SELECT SUM(DISTINCT v) OVER (PARTITION BY g) FROM t");
    EXPECT_EQ(w->kind, WINDOW_AGGR);
    EXPECT_EQ(w->distinct, 1);
    EXPECT_EQ(w->frame_end, WINDOW_UNBOUNDED_FOLLOWING);
    w = window("SELECT SUM(v) OVER (ORDER BY id 2 PRECEDING) FROM t");
    EXPECT_EQ(w->frame_start, -2) << "the short form runs from its bound to the current row";
    EXPECT_EQ(w->frame_end, 0);
    w = window("SELECT COUNT(*) OVER (ORDER BY g, v) FROM t");
    EXPECT_EQ(length(w->order), 2);
}

TEST_F(WindowPlanTest, MalformedCallsAreRefused) {
    struct Case {
        const char* sql;
        int row;
    } cases[] = {
        {"SELECT RANK() OVER (PARTITION BY g) FROM t", EXPR_ERR},
        {"SELECT NTILE(0) OVER (ORDER BY v) FROM t", EXPR_ERR},
        {"SELECT NTILE(v) OVER (ORDER BY v) FROM t", EXPR_ERR},
        {"SELECT NTILE() OVER (ORDER BY v) FROM t", EXPR_ERR},
        {"SELECT LAG(v, 0) OVER (ORDER BY id) FROM t", EXPR_ERR},
        {"SELECT FIRST_VALUE() OVER (ORDER BY id) FROM t", EXPR_ERR},
        {"SELECT NO_SUCH_FUNC(v) OVER () FROM t", EXPR_ERR},
        {"SELECT SUM(v) OVER (ORDER BY id, v RANGE BETWEEN 1 PRECEDING AND 1 FOLLOWING) FROM t", EXPR_ERR},
        {"SELECT ROW_NUMBER() OVER (ORDER BY v, v) FROM t", ERR_AGGR_REPEAT},
        {"SELECT id FROM t WHERE ROW_NUMBER() OVER () > 1", EXPR_ERR},
        {"SELECT id FROM t CONNECT BY PRIOR id = parent", ERR_CONNECT_BY_EXPR},
    };
    // query stops before planning, so these codes must already be raised by parsing or analysis.
    for (const Case& c : cases) EXPECT_EQ(raised_row([&] { query(c.sql); }), c.row) << c.sql;
    // This one goes through plan_of. START WITH tests v, which is not among the selected id and
    // parent; START WITH id = 5 in ConnectByRows works because id is selected there.
    EXPECT_EQ(raised_row([&] { plan_of("SELECT id, parent FROM t START WITH v = 10 CONNECT BY PRIOR id = parent"); }),
              ERR_HAV_EXPR_CHECK)
        << "START WITH reads only selected columns";
}

// In group 1 rows 2 and 3 tie on v = 20, so both rank 2, while ROW_NUMBER still tells them apart.
// In group 2 the NULL of row 5 sorts first descending and last ascending. The running SUM stays at
// 90 on row 5 because its v is NULL, and COUNT(v) skips that row too, giving 4. The RANGE frame
// takes in ties: for v = 20 it spans 10 to 20, so 10 + 20 + 20 = 50.
TEST_F(WindowPlanTest, WindowRows) {
    struct Case {
        const char* sql;
        TextRows rows;
    } cases[] = {
        {"SELECT id, ROW_NUMBER() OVER (PARTITION BY g ORDER BY v DESC), RANK() OVER (PARTITION BY g ORDER BY v), "
         "DENSE_RANK() OVER (PARTITION BY g ORDER BY v) FROM t",
         {{"1", "3", "1", "1"}, {"2", "1", "2", "2"}, {"3", "2", "2", "2"}, {"4", "2", "1", "1"}, {"5", "1", "2", "2"},
          {"6", "1", "1", "1"}}},
        {"SELECT id, SUM(v) OVER (ORDER BY id), COUNT(v) OVER (), COUNT(*) OVER (PARTITION BY g) FROM t WHERE id < 6",
         {{"1", "10", "4", "3"}, {"2", "30", "4", "3"}, {"3", "50", "4", "3"}, {"4", "90", "4", "2"},
          {"5", "90", "4", "2"}}},
        // A default of another type takes the value's.
        {"SELECT id, LEAD(id) OVER (ORDER BY id), LAG(v, 2, -1) OVER (ORDER BY id) + 1, LAG(v, 1, 2.0) OVER (ORDER BY "
         "id) FROM t WHERE id <= 3",
         {{"1", "2", "0", "2"}, {"2", "3", "0", "10"}, {"3", "NULL", "11", "20"}}},
        {"SELECT v, SUM(v) OVER (ORDER BY v RANGE BETWEEN 10 PRECEDING AND 0 FOLLOWING) FROM t WHERE v < 60",
         {{"10", "10"}, {"20", "50"}, {"20", "50"}, {"40", "40"}}},
        {"SELECT id, NTILE(2) OVER (ORDER BY id DESC) FROM t ORDER BY id",
         {{"1", "2"}, {"2", "2"}, {"3", "2"}, {"4", "1"}, {"5", "1"}, {"6", "1"}}},
        {"SELECT COUNT(*), ROW_NUMBER() OVER () FROM t", {{"6", "1"}}},
    };
    // In the last case grouping comes before the window: COUNT(*) leaves one row, and ROW_NUMBER
    // numbers that row 1.
    for (const Case& c : cases) EXPECT_EQ(rows_of(c.sql), c.rows) << c.sql;
}

TEST_F(WindowPlanTest, WindowsComputeOverTheFilteredRows) {
    // U stores one row but counts as 1000, which makes the estimates large enough to read.
    PlanDb::set_stats(db.int_table("U", {"X"}, {{1}}), 1000);
    // Both functions order by x and so share one window: a single operator adds 1000 to the scan's
    // 1000.
    EXPECT_EQ(explain_text(plan_of("SELECT RANK() OVER (ORDER BY x), SUM(x) OVER (ORDER BY x) FROM u")->root),
              "Window[(0 0) cost=2000,result_num=1000]\r\n  SeqScan[(0 0) cost=1000,result_num=1000](table=U)");
    // Two windows in one operator; their values keep the select list's order.
    EXPECT_EQ(rows_of("SELECT id, RANK() OVER (ORDER BY v DESC), RANK() OVER (ORDER BY v) FROM t WHERE id < 4"),
              (TextRows{{"1", "3", "1"}, {"2", "1", "2"}, {"3", "1", "2"}}));
}

// Rows come out level by level, not branch by branch: 1 and 6, then their children, then 4, then
// 5. Siblings 3 and 2 come in the reverse of their stored order, so a change in how the tree is
// walked shows up in the first case. The second case climbs from 5 through 4 and 2 to 1; for row
// 4, at level 2 in group 2, LEVEL * 10 + g is 22.
TEST_F(WindowPlanTest, ConnectByRows) {
    struct Case {
        const char* sql;
        TextRows rows;
    } cases[] = {
        {"SELECT LEVEL, id, parent FROM t START WITH parent IS NULL CONNECT BY PRIOR id = parent",
         {{"1", "1", "NULL"}, {"1", "6", "NULL"}, {"2", "3", "1"}, {"2", "2", "1"}, {"3", "4", "2"}, {"4", "5", "4"}}},
        {"SELECT id, parent, LEVEL * 10 + g FROM t START WITH id = 5 CONNECT BY id = PRIOR parent",
         {{"5", "4", "12"}, {"4", "2", "22"}, {"2", "1", "31"}, {"1", "NULL", "41"}}},
        // ORDER BY reads a column that is not selected.
        {"SELECT id, parent, LEVEL FROM t START WITH parent IS NULL CONNECT BY PRIOR id = parent ORDER BY v DESC, id",
         {{"5", "4", "4"}, {"6", "NULL", "1"}, {"4", "2", "3"}, {"2", "1", "2"}, {"3", "1", "2"}, {"1", "NULL", "1"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(rows_of(c.sql), c.rows) << c.sql;
}

}  // namespace wintest
