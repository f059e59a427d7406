// The index join answers as the hash join does, over keys of every kind an
// index join sorts: integers of each width with negatives, NUMERIC, DOUBLE,
// text under the case-blind collation (so that 'ab' and 'AB' are one key),
// and keys of two columns, with NULLs and repeats on both sides. The same
// rows sit in an indexed table, which a few driving rows join through its
// index, and in a table without index, which the same query hash-joins;
// also after keys were updated in the open transaction, when the index
// still holds entries of keys the rows no longer have.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ddl_fixture.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

using KeyGen = std::function<std::string(std::mt19937&)>;

struct KeyShape {
    const char* name;
    std::vector<const char*> types;  // one per key column
    std::vector<KeyGen> gens;
};

KeyGen ijk_ints(int64_t lo, int64_t hi) {
    return [lo, hi](std::mt19937& rnd) {
        return std::to_string(lo + static_cast<int64_t>(rnd() % static_cast<uint64_t>(hi - lo + 1)));
    };
}

KeyGen ijk_pick(std::vector<std::string> values) {
    return [values](std::mt19937& rnd) { return values[rnd() % values.size()]; };
}

const std::vector<KeyShape>& shapes() {
    static const std::vector<KeyShape> s = {
        {"tinyint", {"TINYINT"}, {ijk_pick({"-128", "127", "-1", "0", "1", "-7", "42"})}},
        {"smallint", {"SMALLINT"}, {ijk_ints(-40, 40)}},
        {"integer", {"INTEGER"}, {ijk_ints(-60, 60)}},
        {"bigint", {"BIGINT"}, {ijk_pick({"-9223372036854775807", "9223372036854775807", "-1", "0", "1",
                                          "1099511627776", "-1099511627776", "5"})}},
        {"numeric", {"NUMERIC(12,3)"}, {ijk_pick({"-12.5", "12.5", "12.500", "0", "-0.001", "0.001", "7", "-7"})}},
        {"double", {"DOUBLE"}, {ijk_pick({"-1.5", "1.5", "0", "1e300", "-1e300", "2", "-2"})}},
        {"text", {"VARCHAR(6)"}, {ijk_pick({"'ab'", "'AB'", "'a'", "'b'", "'B'", "'abc'", "'z'", "''"})}},
        {"integer, text", {"INTEGER", "VARCHAR(6)"}, {ijk_ints(-3, 3), ijk_pick({"'x'", "'X'", "'y'", "'yy'"})}},
        {"bigint, bigint", {"BIGINT", "BIGINT"}, {ijk_ints(-4, 4), ijk_ints(-3, 3)}},
    };
    return s;
}

class IndexJoinKeysTest : public SqlDbTest {
protected:
    SltLocalBackend s{DB, 1, false};

    IndexJoinKeysTest() { s.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID); }

    void ok(const std::string& sql) {
        const SltReply r = s.run_statement(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }
    std::vector<std::string> rows(const std::string& sql) {
        const SltReply r = s.run_query(sql);
        EXPECT_TRUE(r.ok) << sql << ": " << r.error;
        std::vector<std::string> out;
        for (const auto& row : r.rows) {
            std::string line;
            for (const auto& c : row) line += (c.is_null ? "NULL" : c.text) + "|";
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string plan(const std::string& sql) {
        const SltReply r = s.run_query("EXPLAIN " + sql);
        EXPECT_TRUE(r.ok) << sql << ": " << r.error;
        return r.ok && !r.rows.empty() ? r.rows[0][0].text : "";
    }

    // n rows of keys of the shape (one in ten NULL), then a number, as
    // one multi-row INSERT.
    static std::string values(std::mt19937& rnd, const KeyShape& k, int n) {
        std::string v;
        for (int i = 0; i < n; ++i) {
            v += i ? ", (" : "(";
            for (const KeyGen& g : k.gens) v += (rnd() % 10 ? g(rnd) : std::string("NULL")) + ", ";
            v += std::to_string(i) + ")";
        }
        return v;
    }
    static std::string cols(const KeyShape& k, bool typed) {
        std::string c;
        for (size_t i = 0; i < k.types.size(); ++i)
            c += (i ? ", K" : "K") + std::to_string(i) + (typed ? std::string(" ") + k.types[i] : "");
        return c;
    }
    static std::string join(const KeyShape& k, const char* kind, const char* table) {
        std::string on;
        for (size_t i = 0; i < k.types.size(); ++i)
            on += std::string(i ? " AND " : "") + "O.K" + std::to_string(i) + " = I.K" + std::to_string(i);
        return std::string("SELECT O.V, I.W FROM O ") + kind + " " + table + " I ON " + on;
    }
};

TEST_F(IndexJoinKeysTest, AnswersAsTheHashJoinForEveryKeyKind) {
    std::mt19937 rnd(63);
    for (const KeyShape& k : shapes()) {
        SCOPED_TRACE(k.name);
        ok("CREATE TABLE O (" + cols(k, true) + ", V INTEGER)");
        ok("CREATE TABLE IX (" + cols(k, true) + ", W INTEGER)");
        ok("CREATE TABLE NX (" + cols(k, true) + ", W INTEGER)");
        ok("INSERT INTO O VALUES " + values(rnd, k, 40));
        // 300 rows of keys as the driving ones, and 900 of NULL keys, which
        // the index leaves out: few of the indexed table's rows can match.
        ok("INSERT INTO IX VALUES " + values(rnd, k, 300));
        std::string pad = "INSERT INTO IX VALUES ";
        for (int i = 0; i < 900; ++i) {
            pad += i ? ", (" : "(";
            for (size_t c = 0; c < k.types.size(); ++c) pad += "NULL, ";
            pad += std::to_string(5000 + i) + ")";
        }
        ok(pad);
        ok("INSERT INTO NX SELECT * FROM IX");
        ok("CREATE INDEX IX_K ON IX (" + cols(k, false) + ")");
        ok("COMMIT");
        for (const char* kind : {"JOIN", "LEFT JOIN"}) {
            SCOPED_TRACE(kind);
            const std::string q = join(k, kind, "IX");
            EXPECT_NE(plan(q).find("IndexJoin"), std::string::npos) << plan(q);
            EXPECT_EQ(plan(join(k, kind, "NX")).find("IndexJoin"), std::string::npos);
            const std::vector<std::string> want = rows(join(k, kind, "NX"));
            EXPECT_GT(want.size(), 20u);
            EXPECT_EQ(rows(q), want);
        }
        // Keys moved in the open transaction: the index keeps the old
        // entries, whose rows no longer hold their keys.
        for (const char* t : {"IX", "NX"})
            ok(std::string("UPDATE ") + t + " SET K0 = (SELECT MIN(K0) FROM O) WHERE W < 300 AND MOD(W, 3) = 0");
        const std::string q = join(k, "JOIN", "IX");
        EXPECT_NE(plan(q).find("IndexJoin"), std::string::npos) << plan(q);
        EXPECT_EQ(rows(q), rows(join(k, "JOIN", "NX")));
        ok("ROLLBACK");
        ok("DROP TABLE O");
        ok("DROP TABLE IX");
        ok("DROP TABLE NX");
        ok("COMMIT");
    }
}

}  // namespace
