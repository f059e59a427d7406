// Planned SELECTs over one stored table, from their text: the plan's
// shape (EXPLAIN text), the rows the plan gives, result column names, and
// the estimates the costs come from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "catalog/registry_start.h"
#include "plan_support/plan_db.h"
#include "plan_support/plan_run.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_build.h"
#include "sql/plan/pl_cost.h"
#include "sql/plan/pl_entry.h"
#include "sql/plan/pl_ev.h"
#include "sql/plan/expr/expr.h"
#include "sql/plan/pl_node.h"
#include "sql/plan/pl_path.h"
#include "sql/plan/pl_select.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_explain.h"
#include "test_thd.h"
#include "types/type_table.h"

using namespace zv::sql;

namespace {

// gtest builds this fixture anew for each test, so T is created again before every test body. Its
// names are given in upper case because the t and a of the SQL text come out as T and T.A.
class PlanTest : public ::testing::Test {
protected:
    PlanDb db;
    const Table* t = nullptr;

    // T(A, B, C): rows with NULLs in B and C.
    PlanTest() {
        start_registry_once();
        t = db.int_table("T", {"A", "B", "C"},
                         {{1, 10, 7}, {2, std::nullopt, 7}, {3, 30, std::nullopt}, {4, 40, 1}, {5, 20, 2},
                          {6, std::nullopt, 3}, {7, 70, 4}, {8, 50, 5}, {9, 60, 6}});
    }

    // The analysed query of a SELECT.
    Query* query(const std::string& sql) {
        // Only the first statement of the parsed list is used, and the work stops after analysis,
        // so that tests can call single planner steps on the query themselves.
        SelectStmt* s = as_a<SelectStmt>(static_cast<Node*>(lfirst(parse_str(sql, false, DIALECT_DEFAULT))));
        return parse_select(nullptr, s, ANALYSE_STATEMENT, nullptr);
    }

    SelectNode* plan_of(const std::string& sql) { return plan_as(sql); }
};

// Trace of the first case: a > 3 leaves rows 4 to 9; b descending puts the NULL of row 6 first,
// then 70, 60, 50, 40, 20; OFFSET 1 drops row 6 and LIMIT 2 keeps rows 7 and 9, whose b + 1 are 71
// and 61.
TEST_F(PlanTest, RowsOfSingleTableQueries) {
    struct Case {
        const char* sql;
        TextRows rows;
    } cases[] = {
        {"SELECT a, b + 1 FROM t WHERE a > 3 ORDER BY b DESC LIMIT 2 OFFSET 1", {{"7", "71"}, {"9", "61"}}},
        // NULLs come last ascending, first descending.
        {"SELECT a FROM t WHERE a < 5 ORDER BY b", {{"1"}, {"3"}, {"4"}, {"2"}}},
        {"SELECT a FROM t WHERE a < 5 ORDER BY b DESC", {{"2"}, {"4"}, {"3"}, {"1"}}},
        {"SELECT a, c FROM t WHERE b IS NULL OR c IS NULL ORDER BY a", {{"2", "7"}, {"3", "NULL"}, {"6", "3"}}},
        {"SELECT a FROM t WHERE (a BETWEEN 2 AND 3 OR a IN (7, 9)) AND NOT a = 3 ORDER BY a", {{"2"}, {"7"}, {"9"}}},
        {"SELECT c * 2, a FROM t WHERE c > 4 ORDER BY c, a", {{"10", "8"}, {"12", "9"}, {"14", "1"}, {"14", "2"}}},
        {"SELECT DISTINCT c FROM t WHERE a < 4 ORDER BY c", {{"7"}, {"NULL"}}},
        {"SELECT COUNT(*), SUM(a), MAX(b) FROM t WHERE a > 2", {{"7", "42", "70"}}},
        {"SELECT a FROM t WHERE 1 = 0", {}},
        // ROWNUM counts the rows the scan passed on.
        {"SELECT a, ROWNUM FROM t WHERE ROWNUM <= 2", {{"1", "1"}, {"2", "2"}}},
        {"SELECT a FROM t ORDER BY a LIMIT 0", {}},
        {"SELECT 1 + 2", {{"3"}}},
    };
    for (const Case& c : cases) {
        TextRows rows;
        // raised_row gives -1 when nothing was raised. Running inside it turns an error into a
        // failed check that names the SQL, and the loop goes on to the next case.
        const int row = raised_row([&] { rows = run_select(plan_of(c.sql)); });
        EXPECT_EQ(row, -1) << c.sql << ": " << curr_thd()->err.text;
        EXPECT_EQ(rows, c.rows) << c.sql;
    }
}

TEST_F(PlanTest, ExplainShowsTheOperatorTree) {
    // Estimates follow this count, not the nine stored rows: b > 5 is taken to keep 0.4 of 1000,
    // so 400. The sort's expected 3397 matches the scan's 1000 plus 400 * ln(400), about 2397.
    PlanDb::set_stats(t, 1000);
    struct Case {
        const char* sql;
        const char* text;
    } cases[] = {
        {"SELECT a FROM t", "SeqScan[(0 0) cost=1000,result_num=1000](table=T)"},
        {"SELECT a FROM t WHERE b > 5", "SeqScan[(0 0) cost=1000,result_num=400](table=T)"},
        {"SELECT a FROM t WHERE b > 5 ORDER BY c",
         "Sort[(0 0) cost=3397,result_num=400]\r\n  SeqScan[(0 0) cost=1000,result_num=400](table=T)"},
        {"SELECT COUNT(*) FROM t", "Aggr[(0 0) cost=1000,result_num=1]\r\n  SeqScan[(0 0) cost=1000,result_num=1000](table=T)"},
        {"SELECT a FROM t WHERE ROWID = 'AAAAAAAAAAAAAAAAAAAAAA==' OR ROWID IN ('AAAAAAAAAAAAAAAAAAAAAQ==', "
         "'AAAAAAAAAAAAAAAAAAAAAg==')",
         nullptr},
        {"SELECT 1", ""},
    };
    for (const Case& c : cases) {
        SelectNode* s = nullptr;
        // ASSERT rather than EXPECT, since s stays null when planning raises and s->root is read
        // next.
        ASSERT_EQ(raised_row([&] { s = plan_of(c.sql); }), -1) << c.sql << ": " << curr_thd()->err.text;
        const std::string text = explain_text(s->root);
        // A null text marks the ROWID case, whose plan shows a table id known only at run time.
        // Its three ROWIDs, one from the equality and two from IN, give cost 3 and three rows.
        if (c.text) EXPECT_EQ(text, c.text) << c.sql;
        else EXPECT_EQ(text, "TidScan[(0 0) cost=3,result_num=3](tab_id=" + std::to_string(ev::table_info(t).id) + ")")
                 << c.sql;
    }
}

TEST_F(PlanTest, SelectivityFollowsTheStatistics) {
    // Estimates the analysed WHERE directly, without a plan, so that a rate is checked apart from
    // the costs built on it.
    auto rate = [&](const char* where) { return compute_select_rate(t, as_expr(query(std::string("SELECT a FROM t WHERE ") + where)->where)); };
    PlanDb::set_stats(t, 0);
    EXPECT_EQ(rate("a = 1"), 1.0) << "a table without rows keeps every row";
    EXPECT_EQ(explain_text(plan_of("SELECT a FROM t WHERE a > 1")->root), "SeqScan[(0 0) cost=0,result_num=1](table=T)");
    // Column 0, a, gets 4 rows per value, so an equality keeps 4 / 1000 = 0.004. AND multiplies,
    // 0.004 * 0.4 = 0.0016; OR adds without taking off the overlap, 0.004 + 0.4 = 0.404.
    PlanDb::set_stats(t, 1000, 0, 4.0);
    EXPECT_DOUBLE_EQ(rate("a = 1"), 0.004);
    EXPECT_DOUBLE_EQ(rate("b = 1"), 0.01) << "no statistics: a hundredth of the rows per value";
    EXPECT_DOUBLE_EQ(rate("a > 1"), 0.4);
    EXPECT_DOUBLE_EQ(rate("a = 1 AND b > 2"), 0.0016);
    EXPECT_DOUBLE_EQ(rate("a = 1 OR b > 2"), 0.404);
    EXPECT_DOUBLE_EQ(rate("a IS NULL"), 0.6);
}

TEST_F(PlanTest, ResultColumnsAreNamedAndTyped) {
    SelectNode* s = plan_of("SELECT a, a AS x, b + 1, c + 2 AS y, b * 2 FROM t");
    ASSERT_EQ(s->target_count, 5);
    // A plain column is named table.column, with an alias appended after %, while an aliased
    // expression takes the alias alone. Only expressions without an alias draw a number, so b * 2
    // is EXPR2 although y stands between it and EXPR1.
    const char* names[] = {"T.A", "T.A%X", "EXPR1", "Y", "EXPR2"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(s->targets[i].name, names[i]) << i;
    EXPECT_EQ(s->targets[0].flags & TARGET_TABLE_COL, TARGET_TABLE_COL);
    EXPECT_EQ(s->targets[2].flags & TARGET_TABLE_COL, 0);
    EXPECT_EQ(s->targets[0].type_id, type_num(TypeID::Integer));
    EXPECT_EQ(s->targets[5].value, nullptr) << "a zeroed spare entry follows";
    EXPECT_EQ(s->limit, -1);
    EXPECT_EQ(s->offset, 0);
}

// An expression written twice is one node; an alias names only the target
// it is written on.
TEST_F(PlanTest, AnAliasNamesItsOwnTargetOnly) {
    SelectNode* s = plan_of("SELECT a + 1 AS s, a + 1, a AS x, a, b + 1, b + 1 AS y FROM t");
    ASSERT_EQ(s->target_count, 6);
    const char* names[] = {"S", "EXPR1", "T.A%X", "T.A", "EXPR2", "Y"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(s->targets[i].name, names[i]) << i;
}

// An aliased grouping key reads the grouped value, in the select list, in
// HAVING and in ORDER BY, whether the rows are grouped by sorting or by
// hashing.
TEST_F(PlanTest, AliasedGroupKeysReadTheGroupedValue) {
    // HAVING keeps the groups 6 (one row) and 7 (two rows); the NULL group drops out because NULL
    // > 5 is not true. ORDER BY k is needed for a fixed row order under hashing.
    const char* sql = "SELECT c AS k, c + 1, COUNT(*) FROM t GROUP BY c HAVING k > 5 ORDER BY k";
    const TextRows want{{"6", "7", "1"}, {"7", "8", "2"}};
    // The count only steers the planner's choice: 0 gives SortGroup and 100000 gives HashGroup,
    // over the same nine stored rows.
    for (const int64_t rows : {0, 100000}) {
        PlanDb::set_stats(t, rows);
        SelectNode* s = plan_of(sql);
        EXPECT_NE(explain_text(s->root).find(rows ? "HashGroup" : "SortGroup"), std::string::npos) << rows;
        EXPECT_EQ(run_select(s), want) << rows;
    }
}

// The state counter is the caller's again after a SELECT is planned, also
// when planning fails; the statement's state size counts from 0.
TEST_F(PlanTest, PlanningGivesBackTheStateCounter) {
    const uint32_t saved = ev::start_state();
    Query* outer = query("SELECT a FROM t");
    plan_query(curr_mem(), outer, path_one_qry(curr_mem(), outer));
    const uint32_t before = ev::state_now();
    // The counter must stand above 0 here, or a planner that left it reset to 0 would pass the
    // checks below.
    ASSERT_GT(before, 0u);
    SelectNode* alone = plan_of("SELECT a, b FROM t ORDER BY c");
    EXPECT_EQ(ev::state_now(), before);
    SelectNode* again = plan_of("SELECT a, b FROM t ORDER BY c");
    EXPECT_EQ(again->state_size, alone->state_size);
    EXPECT_GT(alone->state_size, 0u);
    EXPECT_EQ(raised_row([&] { plan_of("SELECT t.a, COUNT(*) FROM t, t u WHERE t.a = u.a GROUP BY ROLLUP(t.a)"); }), ERR_NO_SUPPORT)
        << "no ROLLUP yet";
    EXPECT_EQ(ev::state_now(), before);
    ev::end_state(saved);
}

// Lines are indented two spaces a level, at most 40.
TEST_F(PlanTest, ExplainIndentationStopsAtFortySpaces) {
    const std::string text = explain_text(nested_subqueries(22));
    size_t start = 0;
    // Depths 0 to 21 are SubQuery lines. Depth 20 reaches 40 spaces by itself; depth 21 would take
    // 42, so it is the line that shows the cap.
    for (int depth = 0; depth < 22; ++depth) {
        const size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end - start);
        const size_t spaces = line.find_first_not_of(' ');
        EXPECT_EQ(spaces, static_cast<size_t>(std::min(2 * depth, 40))) << depth;
        EXPECT_EQ(line.substr(spaces), "SubQuery[(" + std::to_string(depth) + " 0) cost=1,result_num=0]");
        start = end + 2;
    }
    EXPECT_EQ(text.substr(start), std::string(40, ' ')) << "the scan below shows nothing";
}

// A column reference compiles once; other expressions anew each time.
TEST_F(PlanTest, ColumnReferencesKeepTheirCompiledForm) {
    Query* q = query("SELECT a, b + 1 FROM t");
    Expr* a = as_expr(lfirst(q->targets));
    Expr* sum = as_expr(lfirst(q->targets->next));
    // Both checks compare node addresses: one shared node for a, a new one for b + 1 on each call.
    EXPECT_EQ(plan_expr(curr_mem(), a), plan_expr(curr_mem(), a));
    EXPECT_NE(plan_expr(curr_mem(), sum), plan_expr(curr_mem(), sum));
}

}  // namespace
