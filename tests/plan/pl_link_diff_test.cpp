// Random IN, NOT IN, EXISTS, NOT EXISTS and scalar sub-queries, correlated
// and not, in WHERE, under NOT and CASE and in the result columns, run on
// random tables with NULLs here and in SQLite: the rows must agree. (SQLite
// has no ANY or ALL; the executor's tests cover those.)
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
#include "runtime/thd.h"
#include "sql/grammar/parse_entry.h"
#include "sql/plan/pl_entry.h"
#include "sql/plan/pl_stmt.h"
#include "sql/stmt/stmt_explain.h"
#include "test_thd.h"

using namespace zv::sql;

namespace {

// The sorted rows SQLite gives, NULL as "NULL".
TextRows lite_rows(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    TextRows out;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        out.push_back(row);
    }
    sqlite3_finalize(st);
    std::sort(out.begin(), out.end());
    return out;
}

class LinkDiffTest : public ::testing::Test {
protected:
    PlanDb db;
    sqlite3* lite = nullptr;

    LinkDiffTest() {
        start_registry_once();
        sqlite3_open(":memory:", &lite);
    }
    ~LinkDiffTest() override { sqlite3_close(lite); }

    const Table* table(const std::string& name, const std::vector<IntRow>& rows) {
        const Table* t = db.int_table(name.c_str(), {"K", "X"}, rows);
        sqlite3_exec(lite, ("CREATE TABLE " + name + "(k INTEGER, x INTEGER)").c_str(), nullptr, nullptr, nullptr);
        for (const IntRow& r : rows) {
            auto v = [](const std::optional<int32_t>& c) { return c ? std::to_string(*c) : std::string("NULL"); };
            const std::string sql = "INSERT INTO " + name + " VALUES (" + v(r[0]) + ", " + v(r[1]) + ")";
            sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr);
        }
        return t;
    }

    TextRows ours(const std::string& sql) {
        DBC internal{};
        internal.user_id = ~uint32_t{0};
        Thd* thd = curr_thd();
        DBC* const saved = thd->session;
        thd->session = &internal;
        TextRows rows;
        const int err = raised_row([&] {
            rows = run_select(static_cast<SelectNode*>(parse_and_plan(curr_mem(), sql.c_str(), DIALECT_DEFAULT)));
        });
        thd->session = saved;
        EXPECT_EQ(err, -1) << sql << ": " << thd->err.text;
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::string explain(const std::string& sql) {
        std::string text;
        const int err = raised_row([&] {
            text = explain_text(plan_as(sql)->root);
        });
        EXPECT_EQ(err, -1) << sql << ": " << curr_thd()->err.text;
        return text;
    }
};

// The query shapes, {O} and {S} standing for the outer and inner tables
// and {C} for a constant.
const char* const SHAPES[] = {
    "SELECT k, x FROM {O} WHERE x IN (SELECT x FROM {S})",
    "SELECT k, x FROM {O} WHERE x IN (SELECT x FROM {S} WHERE {S}.k > {C})",
    "SELECT k, x FROM {O} WHERE x NOT IN (SELECT x FROM {S})",
    "SELECT k, x FROM {O} WHERE x NOT IN (SELECT x FROM {S} WHERE {S}.x IS NOT NULL AND {S}.k < {C})",
    "SELECT k, x FROM {O} WHERE NOT (x IN (SELECT x FROM {S} WHERE {S}.k <> {C}))",
    "SELECT k, x FROM {O} WHERE x IN (SELECT x FROM {S} WHERE {S}.k = {O}.k)",
    "SELECT k, x FROM {O} WHERE x NOT IN (SELECT x FROM {S} WHERE {S}.k = {O}.k)",
    "SELECT k, x FROM {O} WHERE EXISTS (SELECT 1 FROM {S} WHERE {S}.k = {O}.k)",
    "SELECT k, x FROM {O} WHERE NOT EXISTS (SELECT 1 FROM {S} WHERE {S}.k = {O}.k AND {S}.x > {O}.x)",
    "SELECT k, x FROM {O} WHERE EXISTS (SELECT 1 FROM {S} WHERE {S}.x = {C}) AND k > {C}",
    "SELECT k, (SELECT MAX(x) FROM {S} WHERE {S}.k = {O}.k) FROM {O}",
    "SELECT k, (SELECT COUNT(*) FROM {S} WHERE {S}.x < {O}.x) FROM {O}",
    "SELECT k, CASE WHEN x IN (SELECT x FROM {S}) THEN 1 WHEN x NOT IN (SELECT x FROM {S}) THEN 0 ELSE 2 END FROM {O}",
    "SELECT k, x FROM {O} WHERE x > (SELECT MIN(x) FROM {S} WHERE {S}.k = {O}.k) OR k = {C}",
    "SELECT k, x FROM {O} WHERE k IN (SELECT k FROM {S} WHERE EXISTS (SELECT 1 FROM {O} AS P WHERE P.x = {S}.x AND P.k <> {O}.k))",
};

// WHERE conjuncts that become hash links, alone and among joins, with
// conditions checked on each key match; {T} is a third table.
const char* const PULLED_SHAPES[] = {
    "SELECT k, x FROM {O} WHERE x IN (SELECT x FROM {S}) AND k IN (SELECT k FROM {T})",
    "SELECT k, x FROM {O} WHERE x NOT IN (SELECT x FROM {S}) AND k NOT IN (SELECT k FROM {T} WHERE k IS NOT NULL)",
    "SELECT k, x FROM {O} WHERE x NOT IN (SELECT x FROM {S} WHERE {S}.k > {C})",
    "SELECT k, x FROM {O} WHERE NOT EXISTS (SELECT 1 FROM {S} WHERE {S}.k = {O}.k AND {S}.x = {O}.x)",
    "SELECT k, x FROM {O} WHERE EXISTS (SELECT 1 FROM {S} WHERE {S}.k = {O}.k AND ({S}.x > {O}.x OR {O}.x IS NULL))",
    "SELECT k, x FROM {O} WHERE EXISTS (SELECT 1 FROM {S} WHERE {S}.k = {O}.k AND {O}.x > {C} AND {S}.x < {C} + 5)",
    "SELECT k, x FROM {O} WHERE x NOT IN (SELECT x FROM {S} WHERE {S}.k = {O}.k AND {S}.x <> {C})",
    "SELECT {O}.k, {T}.x FROM {O}, {T} WHERE {O}.k = {T}.k AND {O}.x IN (SELECT x FROM {S} WHERE {S}.k = {T}.x)",
    "SELECT {O}.k, {T}.x FROM {O}, {T} WHERE {O}.x = {T}.x AND NOT EXISTS (SELECT 1 FROM {S} WHERE {S}.k = {O}.k)",
    "SELECT {O}.k, {T}.k FROM {O} LEFT JOIN {T} ON {O}.k = {T}.k WHERE NOT EXISTS (SELECT 1 FROM {S} WHERE {S}.x = {T}.x)",
    "SELECT {O}.k, {T}.k FROM {O}, {T} WHERE {O}.x > {C} AND {T}.x IN (SELECT x FROM {S} WHERE {S}.k = {O}.k)",
    "SELECT k, COUNT(*) FROM {O} WHERE k NOT IN (SELECT k FROM {S}) GROUP BY k",
    // FROM sub-queries merged into the query, links in and around them.
    "SELECT s.k, s.y FROM (SELECT k, x + 1 AS y FROM {O} WHERE x > {C}) s WHERE s.k < 5",
    "SELECT * FROM (SELECT {O}.k, {T}.x FROM {O}, {T} WHERE {O}.k = {T}.k) s, {S} WHERE s.x = {S}.x",
    ("SELECT s.k FROM (SELECT k, x FROM (SELECT k, x FROM {S} WHERE k IS NOT NULL) i WHERE i.x < {C} + 3) s "
     "WHERE s.x NOT IN (SELECT x FROM {T} WHERE x IS NOT NULL)"),
    "SELECT s.k, COUNT(*), SUM(s.x) FROM (SELECT k, x FROM {O} WHERE k <> {C}) s GROUP BY s.k",
    "SELECT k FROM (SELECT k, x FROM {O}) s WHERE EXISTS (SELECT 1 FROM {S} WHERE {S}.k = s.k AND {S}.x > s.x)",
};

// Correlated links evaluated where they stand, which could be read once
// into a hash table on their keys.
const char* const PER_ROW_SHAPES[] = {
    "SELECT k, x FROM {O} WHERE x = {C} OR EXISTS (SELECT 1 FROM {S} WHERE {S}.k = {O}.k)",
    "SELECT k, CASE WHEN x IN (SELECT x FROM {S} WHERE {S}.k = {O}.k) THEN 1 ELSE 0 END FROM {O}",
    "SELECT k, x FROM {O} WHERE k < {C} OR x IN (SELECT x FROM {S} WHERE {S}.k = {O}.k AND {S}.x <> {C})",
};

std::string fill(std::string s, const std::string& o, const std::string& i, int c) {
    auto put = [&](const std::string& from, const std::string& to) {
        for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    };
    put("{O}", o);
    put("{S}", i);
    put("{C}", std::to_string(c));
    return s;
}

}  // namespace

TEST_F(LinkDiffTest, RandomSubQueriesAgreeWithSQLite) {
    std::mt19937 rnd(2024);
    for (int round = 0; round < 12; ++round) {
        auto cell = [&](int range) {
            return rnd() % 6 == 0 ? std::optional<int32_t>{} : std::optional<int32_t>{static_cast<int32_t>(rnd() % range)};
        };
        const std::string o = "O" + std::to_string(round), i = "S" + std::to_string(round);
        std::vector<IntRow> orows, irows;
        const int on = static_cast<int>(rnd() % 25), in = round % 4 == 0 ? 0 : static_cast<int>(rnd() % 25);
        for (int r = 0; r < on; ++r) orows.push_back({cell(8), cell(10)});
        for (int r = 0; r < in; ++r) irows.push_back({cell(8), cell(10)});
        table(o, orows);
        table(i, irows);
        for (const char* shape : SHAPES) {
            const std::string sql = fill(shape, o, i, static_cast<int>(rnd() % 6));
            EXPECT_EQ(ours(sql), lite_rows(lite, sql)) << sql;
        }
    }
}

// Sizes from empty to several times the other side, so that the hash link
// runs in both of its modes.
TEST_F(LinkDiffTest, PulledUpSubQueriesAgreeWithSQLite) {
    std::mt19937 rnd(77);
    for (int round = 0; round < 12; ++round) {
        auto cell = [&](int range) {
            return rnd() % 5 == 0 ? std::optional<int32_t>{} : std::optional<int32_t>{static_cast<int32_t>(rnd() % range)};
        };
        const std::string o = "PO" + std::to_string(round), i = "PS" + std::to_string(round),
                          t = "PT" + std::to_string(round);
        auto rows = [&](int n) {
            std::vector<IntRow> out;
            for (int r = 0; r < n; ++r) out.push_back({cell(8), cell(10)});
            return out;
        };
        const int big = 40, small = 6;
        table(o, rows(round % 3 == 0 ? small : static_cast<int>(rnd() % big)));
        table(i, rows(round % 4 == 1 ? 0 : round % 2 ? big : small));
        table(t, rows(static_cast<int>(rnd() % 20)));
        for (const char* shape : PULLED_SHAPES) {
            std::string sql = fill(shape, o, i, static_cast<int>(rnd() % 8));
            for (size_t p = 0; (p = sql.find("{T}", p)) != std::string::npos; p += t.size()) sql.replace(p, 3, t);
            EXPECT_EQ(ours(sql), lite_rows(lite, sql)) << sql;
        }
    }
}

// The same shapes with both tables indexed on (K, X) and X, one side made
// large by its statistics in turn: EXISTS, IN and ANY links then read the
// large side through its index (the outer table's or the sub-query's; X
// searched by the range the rest of the link's condition gives after K),
// NOT EXISTS and NOT IN keep the hash link, and every row agrees. Links
// left in their expressions search the index when run per outer row.
TEST_F(LinkDiffTest, IndexedSubQueriesAgreeWithSQLite) {
    std::mt19937 rnd(40);
    int index_links = 0, outer_side = 0;
    for (int round = 0; round < 8; ++round) {
        auto cell = [&](int range) {
            return rnd() % 5 == 0 ? std::optional<int32_t>{} : std::optional<int32_t>{static_cast<int32_t>(rnd() % range)};
        };
        auto rows = [&](int n) {
            std::vector<IntRow> out;
            for (int r = 0; r < n; ++r) out.push_back({cell(8), cell(10)});
            return out;
        };
        const std::string o = "XO" + std::to_string(round), i = "XS" + std::to_string(round),
                          t = "XT" + std::to_string(round);
        const Table* made[] = {table(o, rows(round % 4 == 3 ? 0 : static_cast<int>(rnd() % 30))),
                               table(i, rows(round % 4 == 1 ? 0 : static_cast<int>(rnd() % 30)))};
        table(t, rows(static_cast<int>(rnd() % 10)));
        for (int side : {0, 1}) {
            const std::string name = side ? i : o;
            const Table* m = db.add_index(made[side], (name + "_KX").c_str(), {"K", "X"});
            m = db.add_index(m, (name + "_X").c_str(), {"X"});
            PlanDb::set_stats(m, side == round % 2 ? 100000 : 3);
        }
        for (const char* const* shapes : {SHAPES, PULLED_SHAPES}) {
            const size_t n = shapes == SHAPES ? std::size(SHAPES) : std::size(PULLED_SHAPES);
            for (size_t s = 0; s < n; ++s) {
                std::string sql = fill(shapes[s], o, i, static_cast<int>(rnd() % 8));
                for (size_t p = 0; (p = sql.find("{T}", p)) != std::string::npos; p += t.size()) sql.replace(p, 3, t);
                SCOPED_TRACE(sql);
                EXPECT_EQ(ours(sql), lite_rows(lite, sql));
                const std::string plan = explain(sql);
                if (plan.find("IndexLink") == std::string::npos) continue;
                ++index_links;
                const size_t line = plan.find("\r\n", plan.find("IndexLink[")) + 2;
                outer_side += plan.compare(plan.find_first_not_of(' ', line), 10, "IndexScan[") == 0;
                EXPECT_EQ(sql.find("NOT"), std::string::npos) << plan;
            }
        }
        // Run again per outer row, a link searches the large sub-query
        // table's index; under a large outer table it is hashed once.
        for (const char* shape : PER_ROW_SHAPES) {
            const std::string sql = fill(shape, o, i, static_cast<int>(rnd() % 8));
            SCOPED_TRACE(sql);
            EXPECT_EQ(ours(sql), lite_rows(lite, sql));
            int scans = -1;
            EXPECT_EQ(raised_row([&] { scans = index_scans(plan_as(sql)); }), -1) << curr_thd()->err.text;
            EXPECT_EQ(scans > 0, round % 2 == 1);
        }
    }
    EXPECT_GE(index_links, 40);
    EXPECT_GE(outer_side, 15) << "index links that search the outer table";
}
