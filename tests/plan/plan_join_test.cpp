// Joins, grouping and duplicate removal planned from SQL text: the rows of
// two- and three-table joins of every kind, GROUP BY with HAVING, and
// DISTINCT, checked against SQLite holding the same tables; the plan
// shapes the cost rules choose, as EXPLAIN text; the limits.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>

#include "catalog/registry_start.h"
#include "plan_support/plan_db.h"
#include "plan_support/plan_run.h"
#include "runtime/dbc.h"
#include "runtime/error.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "sql/grammar/parse_entry.h"
#include "sql/plan/pl_entry.h"
#include "sql/plan/join/join.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_explain.h"
#include "test_thd.h"

using namespace zv::sql;

namespace {

struct TableDef {
    const char* name;
    std::vector<const char*> cols;
    std::vector<IntRow> rows;
};

// A(X, Y), B(X, Z), C(Z, W): duplicate keys, NULL keys, keys on one side
// only, so that every join kind pads and multiplies rows.
const std::vector<TableDef>& tables() {
    static const std::vector<TableDef> defs = {
        {"A", {"X", "Y"}, {{1, 10}, {2, 20}, {2, 21}, {3, std::nullopt}, {std::nullopt, 40}, {5, 10}, {6, 20}}},
        {"B", {"X", "Z"}, {{1, 100}, {2, 200}, {2, 201}, {4, 400}, {std::nullopt, 500}, {6, std::nullopt}}},
        {"C", {"Z", "W"}, {{100, 7}, {200, 8}, {200, 9}, {999, 1}, {std::nullopt, 2}}},
    };
    return defs;
}

class JoinPlanTest : public ::testing::Test {
public:
    PlanDb db;
    sqlite3* lite = nullptr;
    std::vector<const Table*> made;

    JoinPlanTest() {
        start_registry_once();
        EXPECT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
        for (const TableDef& t : tables()) add_table(t);
    }
    ~JoinPlanTest() override { sqlite3_close(lite); }

    void add_table(const TableDef& t) {
        made.push_back(db.int_table(t.name, t.cols, t.rows));
        std::string ddl = std::string("CREATE TABLE ") + t.name + "(";
        for (size_t i = 0; i < t.cols.size(); ++i) ddl += std::string(i ? ", " : "") + t.cols[i] + " INTEGER";
        lite_exec(ddl + ")");
        for (const IntRow& r : t.rows) {
            std::string ins = std::string("INSERT INTO ") + t.name + " VALUES (";
            for (size_t i = 0; i < r.size(); ++i) ins += std::string(i ? ", " : "") + (r[i] ? std::to_string(*r[i]) : "NULL");
            lite_exec(ins + ")");
        }
    }

    void lite_exec(const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(lite);
    }

    TextRows lite_rows(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(lite, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(lite);
        TextRows rows;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* v = sqlite3_column_text(st, i);
                row.push_back(v ? reinterpret_cast<const char*>(v) : "NULL");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        return rows;
    }

    SelectNode* plan_of(const std::string& sql) { return plan_as(sql); }

    TextRows rows_of(const std::string& sql) {
        TextRows rows;
        const int row = raised_row([&] { rows = run_select(plan_of(sql)); });
        EXPECT_EQ(row, -1) << sql << ": " << curr_thd()->err.text;
        return rows;
    }

    std::string explain(const std::string& sql) {
        std::string text;
        const int row = raised_row([&] { text = explain_text(plan_of(sql)->root); });
        EXPECT_EQ(row, -1) << sql << ": " << curr_thd()->err.text;
        return text;
    }

    static TextRows sorted(TextRows r) {
        std::sort(r.begin(), r.end());
        return r;
    }
};

struct Case {
    const char* sql;
    const char* lite;  // SQLite's spelling when it differs; null: the same
    bool ordered;      // compare in order
};

// Every query runs here and on SQLite; unordered results are compared as
// sorted lists. SQLite puts NULLs first in ascending order, here they come
// last, so the ordered queries sort on columns without NULLs or say so;
// dividing integers gives a DOUBLE here, so no condition divides.
const Case kCases[] = {
    // Joins of two tables, written in WHERE and in FROM, every kind.
    {"SELECT a.x, a.y, b.z FROM a, b WHERE a.x = b.x", nullptr, false},
    {"SELECT a.x, b.z FROM a JOIN b ON a.x = b.x", nullptr, false},
    {"SELECT a.x, a.y, b.x, b.z FROM a LEFT JOIN b ON a.x = b.x", nullptr, false},
    {"SELECT a.x, a.y, b.x, b.z FROM a RIGHT JOIN b ON a.x = b.x", nullptr, false},
    {"SELECT a.x, a.y, b.x, b.z FROM a FULL JOIN b ON a.x = b.x", nullptr, false},
    {"SELECT a.x, b.x FROM a, b", nullptr, false},
    {"SELECT a.x, b.x FROM a CROSS JOIN b WHERE a.y = 10", nullptr, false},
    // Conditions no hash key serves: nested loops of every kind.
    {"SELECT a.x, b.x FROM a JOIN b ON a.x < b.x", nullptr, false},
    {"SELECT a.x, b.x FROM a LEFT JOIN b ON a.x > b.x + 3", nullptr, false},
    {"SELECT a.x, b.x FROM a RIGHT JOIN b ON a.x > b.x + 3", nullptr, false},
    {"SELECT a.x, b.x FROM a FULL JOIN b ON a.x > b.x + 3", nullptr, false},
    // Equality keys with other conditions in ON, and WHERE over the padded
    // side (which removes the padded rows it rejects).
    {"SELECT a.x, b.z FROM a LEFT JOIN b ON a.x = b.x AND b.z > 200", nullptr, false},
    {"SELECT a.x, b.z FROM a FULL JOIN b ON a.x = b.x AND a.y * 10 < b.z", nullptr, false},
    {"SELECT a.x, b.z FROM a LEFT JOIN b ON a.x = b.x WHERE b.z IS NULL", nullptr, false},
    {"SELECT a.x, b.z FROM a LEFT JOIN b ON a.x = b.x WHERE a.y = 20", nullptr, false},
    {"SELECT a.x, b.z FROM a RIGHT JOIN b ON a.x = b.x WHERE b.z > 150", nullptr, false},
    {"SELECT x, y, z FROM a JOIN b USING (x)", nullptr, false},
    {"SELECT x, y, z FROM a FULL JOIN b USING (x)", "SELECT COALESCE(a.x, b.x), y, z FROM a FULL JOIN b ON a.x = b.x",
     false},
    {"SELECT x, y, z FROM a LEFT JOIN b USING (x)", nullptr, false},
    {"SELECT a.x + b.x, a.y * 2 FROM a JOIN b ON a.x + 1 = b.x + 1", nullptr, false},
    // Three tables.
    {"SELECT a.y, b.z, c.w FROM a, b, c WHERE a.x = b.x AND b.z = c.z", nullptr, false},
    {"SELECT a.y, c.w FROM a, b, c WHERE a.x = b.x AND c.w < 9", nullptr, false},
    {"SELECT a.x, b.z, c.w FROM a LEFT JOIN b ON a.x = b.x LEFT JOIN c ON b.z = c.z", nullptr, false},
    {"SELECT a.x, b.z, c.w FROM a JOIN b ON a.x = b.x RIGHT JOIN c ON b.z = c.z", nullptr, false},
    {"SELECT a.x, b.z, c.w FROM a FULL JOIN b ON a.x = b.x FULL JOIN c ON b.z = c.z", nullptr, false},
    {"SELECT a.x, b.z, c.w FROM a LEFT JOIN (b JOIN c ON b.z = c.z) ON a.x = b.x", nullptr, false},
    {"SELECT a.x, b.z, c.w FROM a JOIN b ON a.x = b.x, c WHERE c.z = b.z", nullptr, false},
    // Grouping, with and without HAVING, over one table and over joins.
    {"SELECT y, COUNT(*), SUM(x), MIN(x), MAX(x) FROM a GROUP BY y", nullptr, false},
    {"SELECT y, COUNT(x) FROM a GROUP BY y HAVING COUNT(*) > 1", nullptr, false},
    {"SELECT x % 2, COUNT(*) FROM a GROUP BY x % 2", nullptr, false},
    {"SELECT y, COUNT(DISTINCT x) FROM a GROUP BY y", nullptr, false},
    {"SELECT a.y, SUM(b.z), COUNT(*) FROM a JOIN b ON a.x = b.x GROUP BY a.y", nullptr, false},
    {"SELECT c.w, COUNT(b.z) FROM b RIGHT JOIN c ON b.z = c.z GROUP BY c.w HAVING SUM(c.z) > 0", nullptr, false},
    {"SELECT y FROM a GROUP BY y HAVING MAX(x) > 2 ORDER BY y", "SELECT y FROM a GROUP BY y HAVING MAX(x) > 2 ORDER BY y IS NULL, y", true},
    {"SELECT x, y, COUNT(*) FROM a WHERE x IS NOT NULL GROUP BY x, y ORDER BY y DESC, x", "SELECT x, y, COUNT(*) FROM a WHERE x IS NOT NULL GROUP BY x, y ORDER BY y IS NULL DESC, y DESC, x", true},
    {"SELECT COUNT(*) FROM a HAVING COUNT(*) > 3", nullptr, false},
    {"SELECT COUNT(*) FROM a HAVING COUNT(*) > 30", nullptr, false},
    {"SELECT y, COUNT(*) FROM a WHERE x > 100 GROUP BY y", nullptr, false},
    // Duplicate removal.
    {"SELECT DISTINCT y FROM a", nullptr, false},
    {"SELECT DISTINCT a.y, b.z FROM a LEFT JOIN b ON a.x = b.x", nullptr, false},
    {"SELECT DISTINCT y, x % 2 FROM a WHERE y IS NOT NULL ORDER BY y", nullptr, false},
    // Sub-queries in FROM, planned as blocks of their own: grouped,
    // de-duplicated, cut by their own LIMIT before the outer condition,
    // joined (on either side of an outer join), nested, set operations,
    // without FROM.
    {"SELECT s.x, s.n FROM (SELECT x, COUNT(*) AS n FROM a GROUP BY x) s WHERE s.n > 1", nullptr, false},
    {"SELECT d.y FROM (SELECT DISTINCT y FROM a) d", nullptr, false},
    {"SELECT q.v FROM (SELECT x + y AS v FROM a WHERE x IS NOT NULL AND y IS NOT NULL ORDER BY x DESC, y LIMIT 3 OFFSET 1) q WHERE q.v < 23",
     nullptr, false},
    {"SELECT a.x, s.t FROM a JOIN (SELECT x, SUM(z) AS t FROM b GROUP BY x) s ON a.x = s.x", nullptr, false},
    {"SELECT a.x, s.z FROM a LEFT JOIN (SELECT x, z FROM b WHERE z > 150) s ON a.x = s.x", nullptr, false},
    {"SELECT s.z, c.w FROM (SELECT x, z FROM b) s RIGHT JOIN c ON s.z = c.z", nullptr, false},
    {"SELECT l.x, r.z FROM (SELECT x FROM a WHERE y = 10) l, (SELECT x, z FROM b) r WHERE l.x = r.x", nullptr, false},
    {"SELECT w.m, w.c FROM (SELECT MAX(v) AS m, COUNT(v) AS c FROM (SELECT x * 2 AS v FROM a) i) w", nullptr, false},
    {"SELECT COUNT(*), SUM(u.x) FROM (SELECT x FROM a UNION SELECT x FROM b) u", nullptr, false},
    {"SELECT t.k + 1 FROM (SELECT 1 AS k) t", nullptr, false},
    {"SELECT a.x, t.k FROM a, (SELECT 5 AS k) t WHERE a.x < t.k", nullptr, false},
};

TEST_F(JoinPlanTest, RowsAgreeWithSqlite) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sql);
        const TextRows got = rows_of(c.sql);
        const TextRows want = lite_rows(c.lite ? c.lite : c.sql);
        if (c.ordered) EXPECT_EQ(got, want);
        else EXPECT_EQ(sorted(got), sorted(want));
    }
}

// DISTINCT with ORDER BY a subset of the columns still removes every
// duplicate: the other columns become trailing sort keys, so equal rows
// that the ORDER BY alone would leave apart meet.
TEST_F(JoinPlanTest, DistinctOrderedByASubsetRemovesEveryDuplicate) {
    add_table({"D", {"K", "V"}, {{1, 0}, {1, 1}, {1, 0}, {2, 5}, {1, 1}, {2, 5}}});
    EXPECT_EQ(rows_of("SELECT DISTINCT k, v FROM d ORDER BY k"), (TextRows{{"1", "0"}, {"1", "1"}, {"2", "5"}}));
}

// The join order search joins only sets that a condition links, and the
// cost rules pick hash joins on keys and nested loops without them; the
// larger input is probed, the smaller built.
TEST_F(JoinPlanTest, ExplainShowsTheChosenJoins) {
    PlanDb::set_stats(made[0], 1000);
    PlanDb::set_stats(made[1], 100);
    PlanDb::set_stats(made[2], 10);
    struct Shape {
        const char* sql;
        const char* text;
    } shapes[] = {
        {"SELECT a.y, b.z FROM a, b WHERE a.x = b.x",
         "HashJoin[(0 0) cost=12200,result_num=1000]\r\n"
         "  SeqScan[(0 0) cost=1000,result_num=1000](table=A)\r\n"
         "  SeqScan[(0 0) cost=100,result_num=100](table=B)"},
        // Inputs exchanged: the larger one is the outer loop.
        {"SELECT a.y, b.z FROM b JOIN a ON a.x < b.x",
         "NestJoin[(0 0) cost=101110,result_num=0]\r\n"
         "  SeqScan[(0 0) cost=1000,result_num=1000](table=A)\r\n"
         "  (MidResult(SeqScan[(0 0) cost=100,result_num=100](table=B))"},
        // A left join keeps its order.
        {"SELECT a.y, b.z FROM b LEFT JOIN a ON a.x < b.x",
         "NestJoin[(0 0) cost=101110,result_num=0]\r\n"
         "  SeqScan[(0 0) cost=100,result_num=100](table=B)\r\n"
         "  (MidResult(SeqScan[(0 0) cost=1000,result_num=1000](table=A))"},
        {"SELECT y, COUNT(*) FROM a GROUP BY y",
         "HashGroup[(0 0) cost=1000,result_num=100]\r\n  SeqScan[(0 0) cost=1000,result_num=1000](table=A)"},
        {"SELECT y, COUNT(DISTINCT x) FROM a GROUP BY y",
         "SortGroup[(0 0) cost=1000,result_num=100]\r\n  SeqScan[(0 0) cost=1000,result_num=1000](table=A)"},
        {"SELECT DISTINCT y FROM a",
         "Distinct[(0 0) cost=7908,result_num=1000]\r\n  SeqScan[(0 0) cost=1000,result_num=1000](table=A)"},
    };
    for (const Shape& s : shapes) EXPECT_EQ(explain(s.sql), s.text) << s.sql;
}

// Small groups of a small input sort; a sort grouping whose keys cover the
// ORDER BY delivers the order itself, with no sort above it.
TEST_F(JoinPlanTest, SmallGroupsSortAndServeTheOrder) {
    PlanDb::set_stats(made[0], 1000, 0, 1.0);
    PlanDb::set_stats(made[0], 1000, 1, 1.0);
    const std::string text = explain("SELECT x, y, COUNT(*) FROM a GROUP BY x, y ORDER BY y");
    EXPECT_EQ(text, "SortGroup[(0 0) cost=1000,result_num=1000]\r\n  SeqScan[(0 0) cost=1000,result_num=1000](table=A)");
    EXPECT_EQ(explain("SELECT x, COUNT(*) FROM a GROUP BY x ORDER BY x + 1").rfind("Sort[", 0), 0u)
        << "an order on an expression of the keys needs its own sort";
    EXPECT_EQ(rows_of("SELECT x, y, COUNT(*) FROM a WHERE x < 3 GROUP BY x, y ORDER BY y DESC"),
              (TextRows{{"2", "21", "1"}, {"2", "20", "1"}, {"1", "10", "1"}}));
}

// A query block joins at most 64 relations; a written join's members count
// one each.
TEST_F(JoinPlanTest, SixtyFiveRelationsAreRefused) {
    auto from = [](int first, int n) {
        std::string s;
        for (int i = first; i < n; ++i) s += ", a t" + std::to_string(i);
        return s;
    };
    EXPECT_EQ(raised_row([&] { plan_of("SELECT COUNT(*) FROM a t0" + from(1, 65)); }), ERR_TOO_MANY_RELATIONS);
    EXPECT_EQ(raised_row([&] { plan_of("SELECT COUNT(*) FROM a t0" + from(1, 64) + " WHERE t0.x = 1 AND t0.x = t1.x"); }),
              -1)
        << curr_thd()->err.text;
    const std::string joined = "SELECT COUNT(*) FROM a t0 JOIN b u ON t0.x = u.x";
    EXPECT_EQ(raised_row([&] { plan_of(joined + from(1, 64)); }), ERR_TOO_MANY_RELATIONS);
    EXPECT_EQ(raised_row([&] { plan_of(joined + from(1, 63)); }), -1) << curr_thd()->err.text;
}

// Tables J0 ... J63 (K, V) of 5 to 14 rows, K from 0 up and V below 5:
// a chain of them on V = K keeps every row of the first, and a star on K
// = K as well.
void add_join_chain_tables(JoinPlanTest& f, int n) {
    for (int i = 0; i < n; ++i) {
        TableDef t{nullptr, {"K", "V"}, {}};
        const std::string name = "J" + std::to_string(i);
        t.name = name.c_str();
        const int rows = 5 + (i * 7) % 10;
        for (int k = 0; k < rows; ++k) t.rows.push_back({k, (k * (i + 2) + 3) % 5});
        f.add_table(t);
    }
}

// The chain J0.V = J1.K, J1.V = J2.K, ... and the star J0.K = Ji.K of n
// tables, with a filter and, past the first, a sub-query that the planner
// joins as a relation.
std::string join_chain(int n) {
    std::string from = "J0", where = "J0.K < 9";
    for (int i = 1; i < n; ++i) {
        from += ", J" + std::to_string(i);
        where += " AND J" + std::to_string(i - 1) + ".V = J" + std::to_string(i) + ".K";
    }
    return "SELECT J0.K, J0.V, J" + std::to_string(n - 1) + ".V FROM " + from + " WHERE " + where +
           " AND J0.K IN (SELECT K FROM J1 WHERE V > 0)";
}

std::string join_star(int n) {
    std::string from = "J0", where = "J0.V > 0";
    for (int i = 1; i < n; ++i) {
        from += ", J" + std::to_string(i);
        where += " AND J0.K = J" + std::to_string(i) + ".K";
    }
    return "SELECT J0.K, J" + std::to_string(n - 1) + ".V FROM " + from + " WHERE " + where;
}

// The join order search on both sides of the size where it turns from
// exhaustive to greedy, and at the most relations: every join is one that a
// condition links (hash joins only, no cross product), and the rows agree
// with SQLite's.
TEST_F(JoinPlanTest, JoinOrdersAtTheSearchBoundariesAgreeWithSqlite) {
    add_join_chain_tables(*this, 64);
    for (int n : {2, EXHAUSTIVE_JOIN_RELS - 1, EXHAUSTIVE_JOIN_RELS, EXHAUSTIVE_JOIN_RELS + 1, 40, 63, 64}) {
        for (const std::string& sql : {join_chain(n), join_star(n)}) {
            SCOPED_TRACE(sql);
            const TextRows want = sorted(lite_rows(sql));
            EXPECT_FALSE(want.empty());
            EXPECT_EQ(sorted(rows_of(sql)), want);
            const std::string plan = explain(sql);
            EXPECT_EQ(plan.find("NestJoin"), std::string::npos) << plan;
        }
    }
}

// Three random tables R, S, T (K, V) with NULLs, and random equi- and
// theta-joins of them by every join kind, run here and on SQLite.
void random_join_tables(JoinPlanTest& f, std::mt19937& rnd, std::vector<const Table*>* made) {
    auto value = [&]() -> std::optional<int32_t> {
        if (rnd() % 6 == 0) return std::nullopt;
        return static_cast<int32_t>(rnd() % 8);
    };
    for (const char* name : {"R", "S", "T"}) {
        TableDef t{name, {"K", "V"}, {}};
        const int n = 5 + static_cast<int>(rnd() % 30);
        for (int i = 0; i < n; ++i) t.rows.push_back({value(), value()});
        f.add_table(t);
    }
    *made = {f.made.end() - 3, f.made.end()};
}

// Answers how many of the plans hold an index join.
int check_random_joins(JoinPlanTest& f, std::mt19937& rnd, int queries) {
    const char* kinds[] = {"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN"};
    const char* conds[] = {"%1.k = %2.k", "%1.k = %2.v AND %1.v < %2.k", "%1.v > %2.v", "%1.k = %2.k OR %1.v = %2.v"};
    auto cond = [&](std::string c, const char* l, const char* r) {
        for (size_t p; (p = c.find("%1")) != std::string::npos;) c.replace(p, 2, l);
        for (size_t p; (p = c.find("%2")) != std::string::npos;) c.replace(p, 2, r);
        return c;
    };
    int index_joins = 0;
    for (int i = 0; i < queries; ++i) {
        const std::string sql = std::string("SELECT r.k, r.v, s.k, s.v, t.v FROM r ") + kinds[rnd() % 4] + " s ON " +
                                cond(conds[rnd() % 4], "r", "s") + " " + kinds[rnd() % 4] + " t ON " +
                                cond(conds[rnd() % 4], rnd() % 2 ? "r" : "s", "t");
        SCOPED_TRACE(sql);
        EXPECT_EQ(JoinPlanTest::sorted(f.rows_of(sql)), JoinPlanTest::sorted(f.lite_rows(sql)));
        index_joins += f.explain(sql).find("IndexJoin") != std::string::npos;
    }
    return index_joins;
}

TEST_F(JoinPlanTest, RandomJoinsAgreeWithSqlite) {
    std::mt19937 rnd(37);
    std::vector<const Table*> rst;
    random_join_tables(*this, rnd, &rst);
    check_random_joins(*this, rnd, 60);
}

// With indexes on the larger sides' join columns, a few driving rows read
// them through the index: inner joins either way round and the outer joins
// whose kept side drives; a full join never. Every row agrees with SQLite.
TEST_F(JoinPlanTest, IndexJoinsAreChosenAndAgreeWithSqlite) {
    made[1] = db.add_index(made[1], "B_X", {"X"});
    made[2] = db.add_index(made[2], "C_Z", {"Z"});
    PlanDb::set_stats(made[0], 10);
    PlanDb::set_stats(made[1], 100000);
    PlanDb::set_stats(made[2], 100000);
    const std::string inner = explain("SELECT a.y, b.z FROM a, b WHERE a.x = b.x");
    EXPECT_EQ(inner,
              "IndexJoin[(0 0) cost=2120,result_num=10000]\r\n"
              "  SeqScan[(0 0) cost=10,result_num=10](table=A)\r\n"
              "  IndexScan[(0 0) cost=100000,result_num=100000](table=B,index=B_X)");
    for (const char* sql : {"SELECT a.y, b.z FROM b JOIN a ON a.x = b.x",
                            "SELECT a.x, b.z FROM a LEFT JOIN b ON a.x = b.x",
                            "SELECT a.x, b.z FROM b RIGHT JOIN a ON a.x = b.x",
                            "SELECT a.x, b.z, c.w FROM a LEFT JOIN b ON a.x = b.x LEFT JOIN c ON b.z = c.z"})
        EXPECT_NE(explain(sql).find("IndexJoin["), std::string::npos) << sql << "\n" << explain(sql);
    EXPECT_EQ(explain("SELECT a.x, b.z FROM a FULL JOIN b ON a.x = b.x").find("IndexJoin"), std::string::npos);
    // Range bounds: each driving row searches a key range.
    for (const char* sql : {"SELECT a.x, b.x, b.z FROM a JOIN b ON b.x >= a.x AND b.x <= a.x + 1",
                            "SELECT a.x, a.y, b.x FROM a LEFT JOIN b ON b.x > a.x",
                            "SELECT a.x, b.x FROM a JOIN b ON b.x < a.x AND b.z > a.y"}) {
        SCOPED_TRACE(sql);
        EXPECT_NE(explain(sql).find("IndexJoin["), std::string::npos) << explain(sql);
        EXPECT_EQ(sorted(rows_of(sql)), sorted(lite_rows(sql)));
    }
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sql);
        const TextRows got = rows_of(c.sql);
        const TextRows want = lite_rows(c.lite ? c.lite : c.sql);
        if (c.ordered) EXPECT_EQ(got, want);
        else EXPECT_EQ(sorted(got), sorted(want));
    }
}

// The random joins again with S and T indexed on both columns and large by
// their statistics, so that R's rows drive index joins into them.
TEST_F(JoinPlanTest, RandomIndexJoinsAgreeWithSqlite) {
    std::mt19937 rnd(41);
    std::vector<const Table*> rst;
    random_join_tables(*this, rnd, &rst);
    for (int i : {1, 2}) {
        const std::string name(1, "RST"[i]);
        rst[i] = db.add_index(rst[i], (name + "_K").c_str(), {"K"});
        rst[i] = db.add_index(rst[i], (name + "_V").c_str(), {"V"});
    }
    // After the indexes: the planner counts again once a commit changed
    // some store's count.
    PlanDb::set_stats(rst[0], 5);
    for (int i : {1, 2}) PlanDb::set_stats(rst[i], 100000);
    EXPECT_NE(explain("SELECT r.v, s.v FROM r JOIN s ON r.k = s.k").find("IndexJoin"), std::string::npos);
    EXPECT_GE(check_random_joins(*this, rnd, 120), 20) << "index joins among the plans";
}

}  // namespace
