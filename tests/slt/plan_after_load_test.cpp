// Plans right after a load: the planner counts a table's rows as its stores
// hold them, not as they were when the table was first opened, and derives
// the column rates again once the count moved far; ANALYZE TABLE ...
// COMPUTE STATISTICS runs the table's analysis at once.
#include <gtest/gtest.h>

#include <string>

#include "catalog/table/cata_stat.h"
#include "ddl_fixture.h"
#include "runtime/errdef.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

class PlanAfterLoadTest : public SqlDbTest {
protected:
    SltLocalBackend a{DB, 1, false};

    PlanAfterLoadTest() {
        a.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        ok("CREATE TABLE pal_d (d INTEGER)");
        ok("INSERT INTO pal_d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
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
    // n * 1000 rows into table t: keys 0 .. n*1000-1 times step, and the
    // key's last digit.
    void load(const std::string& t, int n, int step) {
        for (int i = 0; i < n; ++i)
            ok("INSERT INTO " + t + " SELECT (" + std::to_string(i * 1000) + " + a.d * 100 + b.d * 10 + c.d) * " +
               std::to_string(step) + ", c.d FROM pal_d a, pal_d b, pal_d c");
    }
    CataTable* table(const char* name) {
        CataTable* t = open_table(DB, name, LOCK_IS, -1);
        EXPECT_TRUE(t) << name;
        return t;
    }
};

// The small side is indexed and counted when its index was made; the big
// side was first opened empty. Joining them right after the big side's
// load hashes the small side rather than searching its index once per big
// row.
TEST_F(PlanAfterLoadTest, AJoinRightAfterALoadIsAHashJoin) {
    ok("CREATE TABLE pal_small (k INTEGER, w INTEGER)");
    load("pal_small", 1, 2);
    ok("CREATE INDEX pal_small_k ON pal_small (k)");
    ok("CREATE TABLE pal_big (k INTEGER, v INTEGER)");
    ok("COMMIT");
    const std::string join = "SELECT COUNT(*) FROM pal_big b, pal_small s WHERE b.k = s.k";
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed load" : "the load's own transaction");
        load("pal_big", 10, 1);
        if (committed) ok("COMMIT");
        const std::string plan = one("EXPLAIN " + join);
        EXPECT_NE(plan.find("HashJoin"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("IndexJoin"), std::string::npos) << plan;
        EXPECT_EQ(one(join), "1000");
        if (!committed) ok("ROLLBACK");
    }
}

// A foreign key's column takes the referenced key's rate scaled by the two
// row counts: derived when the empty tables were opened, and again once
// the loads moved the counts, at the next plan.
TEST_F(PlanAfterLoadTest, RatesAreDerivedAgainWhenTheCountMovedFar) {
    ok("CREATE TABLE pal_p (a INTEGER PRIMARY KEY, b INTEGER)");
    ok("CREATE TABLE pal_c (x INTEGER REFERENCES pal_p (a), y INTEGER)");
    ok("COMMIT");
    load("pal_p", 1, 1);
    ok("INSERT INTO pal_c SELECT a, a FROM pal_p");
    ok("INSERT INTO pal_c SELECT a, a FROM pal_p");
    ok("INSERT INTO pal_c SELECT a, a FROM pal_p");
    ok("COMMIT");
    EXPECT_EQ(one("SELECT COUNT(*) FROM pal_c WHERE x = 7"), "3");
    EXPECT_DOUBLE_EQ(table("PAL_C")->cols[0].repet_rate, 3.0);
    EXPECT_EQ(table("PAL_C")->row_num, 3000);
    // A move of a fifth or less keeps the rates.
    ok("DELETE FROM pal_c WHERE y < 200");
    ok("COMMIT");
    EXPECT_EQ(one("SELECT COUNT(*) FROM pal_c WHERE x = 7"), "0");
    EXPECT_EQ(table("PAL_C")->row_num, 3000);
}

TEST_F(PlanAfterLoadTest, AnalyzeRecordsEachIndexColumnsEnds) {
    ok("CREATE TABLE pal_s (k INTEGER, v INTEGER)");
    ok("CREATE INDEX pal_s_k ON pal_s (k)");
    ok("COMMIT");
    load("pal_s", 2, 3);
    ok("COMMIT");
    CataTable* t = table("PAL_S");
    ASSERT_TRUE(t);
    t->analyze_interval = 3600;
    t->last_analyze = 0;
    ok("ANALYZE TABLE pal_s COMPUTE STATISTICS");
    EXPECT_NE(t->last_analyze, 0);
    EXPECT_EQ(t->row_num, 2000);
    ASSERT_FALSE(var_is_null(&t->cols[0].min_val));
    ASSERT_FALSE(var_is_null(&t->cols[0].max_val));
    EXPECT_EQ(var_get<int32_t>(&t->cols[0].min_val), 0);
    EXPECT_EQ(var_get<int32_t>(&t->cols[0].max_val), 1999 * 3);
    // Asked again within the interval, it analyses again.
    ok("INSERT INTO pal_s VALUES (-5, 0)");
    ok("COMMIT");
    ok("ANALYZE TABLE pal_s COMPUTE STATISTICS");
    EXPECT_EQ(var_get<int32_t>(&t->cols[0].min_val), -5);
    EXPECT_EQ(t->row_num, 2001);

    const SltReply missing = a.run_statement("ANALYZE TABLE pal_none COMPUTE STATISTICS");
    EXPECT_EQ(missing.ok ? 0 : missing.code, err_info_tab[ERR_TAB_NO_EXIST].code) << missing.error;
}

}  // namespace
