// The sweep of index entries a crash left behind, run over the indexes of
// a freshly loaded table of every indexable key type: it keeps every
// entry whose row holds its key (entries put in row by row and entries of
// an index built over rows alike), so that each row is found through
// either index afterwards and the primary key still refuses a duplicate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/btree/btidx.h"
#include "ddl_fixture.h"
#include "slt/session_sql.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

struct SweepType {
    const char* type;
    std::vector<std::string> values;  // literals, each its own key
};
const SweepType sweep_types[] = {
    {"TINYINT", {"1", "-2", "3"}},
    {"SMALLINT", {"300", "-2", "7"}},
    {"INTEGER", {"70000", "-2", "0"}},
    {"BIGINT", {"5000000000", "-2", "0"}},
    {"NUMERIC(10,2)", {"1.5", "-2.25", "100", "0"}},
    {"NUMERIC(30,5)", {"123456789012345.5", "-0.00001", "7"}},
    {"FLOAT", {"1.5", "-2.25", "0"}},
    {"DOUBLE", {"1.5", "-2.25", "1e300"}},
    {"BOOLEAN", {"TRUE", "FALSE"}},
    {"DATE", {"'2020-01-02'", "'1999-12-31'"}},
    {"TIME", {"'10:11:12'", "'23:59:59'"}},
    {"DATETIME", {"'2020-01-02 10:11:12'", "'1999-12-31 23:59:59'"}},
    {"CHAR(8)", {"'ab'", "'abc'", "''"}},
    {"VARCHAR(20)", {"'ab'", "'abc def'", "'x'"}},
};

class IdxSweepTest : public SqlDbTest {
protected:
    SltLocalBackend a{DB, 1};
    IdxSweepTest() { a.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID); }

    // Sweeps every index of the table, as the maintenance thread does once
    // an index is loaded; the entries it removed.
    int sweep(const char* table) {
        begin_command(false);
        CataTable* t = open_table(DB, table, LOCK_IX, -1);
        EXPECT_NE(t, nullptr) << table;
        int removed = 0;
        for (int i = 0; t && i < t->tab.index_num; ++i) removed += sweep_btidx(&t->tab.indexes[i]);
        end_command();
        return removed;
    }
    // The v of the rows whose column col equals lit, read through an index.
    // The literal is cast to the column's type: a value of another type
    // (a negative or large number) is not looked up by key.
    std::string found(const char* col, const std::string& lit, const char* type) {
        const std::string where = std::string(" FROM sw WHERE ") + col + " = CAST(" + lit + " AS " + type + ")";
        const SltReply plan = a.run_query("EXPLAIN SELECT v" + where);
        EXPECT_TRUE(plan.ok && !plan.rows.empty() && plan.rows[0][0].text.find("IndexScan") != std::string::npos)
            << where << ": " << (plan.ok && !plan.rows.empty() ? plan.rows[0][0].text : plan.error);
        const SltReply r = a.run_query("SELECT v" + where);
        if (!r.ok) return "error: " + r.error;
        std::string out;
        for (const auto& row : r.rows) out += row.at(0).text + ";";
        return out;
    }
};

TEST_F(IdxSweepTest, TheSweepKeepsTheEntriesOfEveryKeyType) {
    for (const SweepType& c : sweep_types) {
        SCOPED_TRACE(c.type);
        run_ok(a, std::string("CREATE TABLE sw (k ") + c.type + " PRIMARY KEY, v INTEGER, c " + c.type + ")");
        for (size_t i = 0; i < c.values.size(); ++i)
            run_ok(a, "INSERT INTO sw VALUES (" + c.values[i] + ", " + std::to_string(i) + ", " + c.values[i] + ")");
        run_ok(a, "CREATE INDEX swc ON sw (c)");
        EXPECT_EQ(sweep("SW"), 0);
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(found("k", c.values[i], c.type), std::to_string(i) + ";") << c.values[i];
            EXPECT_EQ(found("c", c.values[i], c.type), std::to_string(i) + ";") << c.values[i];
        }
        EXPECT_EQ(run_code(a, "INSERT INTO sw VALUES (" + c.values[0] + ", 9, NULL)"), 13001);
        run_ok(a, "DROP TABLE sw");
    }
}

}  // namespace
