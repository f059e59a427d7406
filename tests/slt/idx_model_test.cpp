// B-tree index scans against a model: random INSERT, UPDATE, DELETE,
// COMMIT and ROLLBACK on a table with a primary key, a unique index, a
// two-column and a one-column index, with few distinct values so keys
// repeat and unique keys collide. After every step each query form (point
// and range, both ends open and closed, IN lists, OR, LIKE prefixes, two
// key columns) gives exactly the rows of a full scan filtered here; EXPLAIN
// shows that each form reads its index.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ddl_fixture.h"
#include "slt/slt_local.h"

using namespace zv::net;
using namespace zv::slt;

namespace {

// A fixed-seed generator drives random changes to one table, and after each change the whole table
// is read back as the model. Each Form pairs a SQL condition with a predicate saying the same
// thing; the keys the condition returns must equal those the predicate picks from the model, so
// the two must be edited together. Changes and checks run in the same session, so uncommitted rows
// are compared as well. Because the model is read anew after every step, failed statements and
// rollbacks need no bookkeeping.
struct Row {
    int k;
    std::optional<int> u, v;
    std::optional<std::string> s;
};

using Pred = std::function<bool(const Row&)>;

struct Form {
    std::string index;  // the index EXPLAIN must name
    std::string where;
    Pred pred;
};

// Both ends are inclusive, so callers shift open ends by one: v > 3 AND v < 7 becomes in(v, 4, 6).
// An empty value never matches, as a NULL fails a SQL comparison.
bool in(const std::optional<int>& x, int lo, int hi) { return x && *x >= lo && *x <= hi; }

class IdxModelTest : public SqlDbTest {
protected:
    SltLocalBackend db{DB, 1, false};
    // Steps and query constants draw from this one generator, so an added or removed draw changes
    // everything that follows it.
    std::mt19937 rng{4711};

    IdxModelTest() {
        db.session()->user_id = static_cast<uint32_t>(INTERNAL_USER_ID);
        ok("CREATE TABLE m (k INTEGER PRIMARY KEY, u INTEGER, v INTEGER, s VARCHAR(8))");
        ok("CREATE UNIQUE INDEX mu ON m (u)");
        ok("CREATE INDEX mvs ON m (v, s)");
        ok("CREATE INDEX ms ON m (s)");
        // Ends the setup's transaction, so that a random ROLLBACK later takes back only what the
        // steps did.
        ok("COMMIT");
    }

    // A failed ASSERT leaves only this helper; the caller carries on.
    void ok(const std::string& sql) {
        const SltReply r = db.run_statement(sql);
        ASSERT_TRUE(r.ok) << sql << ": " << r.error;
    }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    std::string num_or_null(int lo, int hi) { return pick(0, 9) == 0 ? "NULL" : std::to_string(pick(lo, hi)); }
    // One in ten is NULL; the rest are one to three letters from a to c, at most 39 different
    // strings, all sorting below 'd'.
    std::string str_or_null() {
        if (pick(0, 9) == 0) return "NULL";
        std::string s(1, static_cast<char>('a' + pick(0, 2)));
        for (int i = pick(0, 2); i > 0; --i) s += static_cast<char>('a' + pick(0, 2));
        return "'" + s + "'";
    }

    static std::optional<int> as_int(const SltCell& c) {
        if (c.is_null) return std::nullopt;
        return std::stoi(c.text);
    }
    std::vector<Row> rows_of(const std::string& where) {
        const SltReply r = db.run_query("SELECT k, u, v, s FROM m" + (where.empty() ? "" : " WHERE " + where));
        EXPECT_TRUE(r.ok) << where << ": " << r.error;
        std::vector<Row> out;
        for (const auto& c : r.rows) {
            Row row{std::stoi(c.at(0).text), as_int(c.at(1)), as_int(c.at(2)), std::nullopt};
            if (!c.at(3).is_null) row.s = c.at(3).text;
            out.push_back(row);
        }
        // The queries have no ORDER BY and an index may return rows in its own order. Sorting by
        // the primary key makes the lists comparable, and a row returned twice still shows up as a
        // difference.
        std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.k < b.k; });
        return out;
    }
    static std::vector<int> keys(const std::vector<Row>& rows) {
        std::vector<int> out;
        for (const Row& r : rows) out.push_back(r.k);
        return out;
    }

    // The query forms with fresh constants.
    std::vector<Form> forms() {
        // b is at least a + 2, so even the range open at both ends holds a value: a = 3, b = 5
        // leaves 4. The constants a, c and d may coincide, in which case IN and OR must still give
        // each row once.
        const int a = pick(0, 12), b = a + pick(2, 6), c = pick(0, 12), d = pick(0, 12);
        const std::string A = std::to_string(a), B = std::to_string(b), C = std::to_string(c), D = std::to_string(d);
        const std::string p(1, static_cast<char>('a' + pick(0, 2)));
        const std::string q = p + static_cast<char>('a' + pick(0, 2));
        // The lambdas capture by copy because they outlive these locals. Comparing an empty
        // optional with a value gives false, which covers NULL; the ordered comparisons test for a
        // value before dereferencing. PK_ is only the beginning of an index name.
        return {
            {"PK_", "k = " + C, [=](const Row& r) { return r.k == c; }},
            {"PK_", "k IN (" + C + ", " + D + ", " + A + ")", [=](const Row& r) { return r.k == c || r.k == d || r.k == a; }},
            {"PK_", "k > " + A + " AND k <= " + B, [=](const Row& r) { return r.k > a && r.k <= b; }},
            {"MU", "u = " + C, [=](const Row& r) { return r.u == c; }},
            {"MU", "u BETWEEN " + A + " AND " + B, [=](const Row& r) { return in(r.u, a, b); }},
            {"MU", "u >= " + A + " AND u < " + B, [=](const Row& r) { return in(r.u, a, b - 1); }},
            {"MU", "u = " + C + " OR u = " + D, [=](const Row& r) { return r.u == c || r.u == d; }},
            {"MVS", "v = " + C, [=](const Row& r) { return r.v == c; }},
            {"MVS", "v > " + A + " AND v < " + B, [=](const Row& r) { return in(r.v, a + 1, b - 1); }},
            {"MVS", "v >= " + A, [=](const Row& r) { return r.v && *r.v >= a; }},
            {"MVS", "v < " + B, [=](const Row& r) { return r.v && *r.v < b; }},
            {"MVS", "v = " + C + " AND s >= '" + p + "'", [=](const Row& r) { return r.v == c && r.s && *r.s >= p; }},
            {"MVS", "v = " + C + " AND s > '" + q + "' AND s <= 'd'",
             [=](const Row& r) { return r.v == c && r.s && *r.s > q && *r.s <= "d"; }},
            {"MS", "s LIKE '" + q + "%'", [=](const Row& r) { return r.s && r.s->rfind(q, 0) == 0; }},
            {"MS", "s = '" + q + "'", [=](const Row& r) { return r.s == q; }},
        };
    }

    // One random change; its statement may fail (a unique key taken).
    void step() {
        const int k = pick(0, 20);
        switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2:
            db.run_statement("INSERT INTO m VALUES (" + std::to_string(k) + ", " + num_or_null(0, 30) + ", " +
                             num_or_null(0, 12) + ", " + str_or_null() + ")");
            break;
        case 3:
            db.run_statement("UPDATE m SET v = " + num_or_null(0, 12) + ", s = " + str_or_null() +
                             " WHERE k = " + std::to_string(k));
            break;
        // Gives one u to all rows with that v, so with two such rows a non-NULL value collides
        // within the statement itself.
        case 4: db.run_statement("UPDATE m SET u = " + num_or_null(0, 30) + " WHERE v = " + std::to_string(pick(0, 12))); break;
        // Moves primary keys out of the 0 to 20 that inserts use: 5 becomes 105, and 5 can be
        // inserted again.
        case 5: db.run_statement("UPDATE m SET k = k + 100 WHERE u BETWEEN 3 AND " + std::to_string(pick(3, 9))); break;
        // A lower bound of 6 or more deletes nothing, which helps keep the table from running
        // empty.
        case 6: db.run_statement("DELETE FROM m WHERE v >= " + std::to_string(pick(0, 12)) + " AND v < 6"); break;
        case 7: db.run_statement("DELETE FROM m WHERE k = " + std::to_string(k)); break;
        case 8: ok("COMMIT"); break;
        default: ok("ROLLBACK"); break;
        }
    }
};

TEST_F(IdxModelTest, EveryIndexScanEqualsTheFilteredFullScan) {
    for (const Form& f : forms()) {
        for (const char* stmt : {"SELECT k FROM m WHERE ", "DELETE FROM m WHERE "}) {
            const SltReply r = db.run_query(std::string("EXPLAIN ") + stmt + f.where);
            ASSERT_TRUE(r.ok) << r.error;
            ASSERT_EQ(r.rows.size(), 1u);
            // rfind from position 0 tests that the plan's text begins with IndexScan.
            EXPECT_EQ(r.rows[0][0].text.rfind("IndexScan", 0), 0u) << f.where << ": " << r.rows[0][0].text;
            EXPECT_NE(r.rows[0][0].text.find("index=" + f.index), std::string::npos) << f.where << ": " << r.rows[0][0].text;
        }
    }
    constexpr int STEPS = 160;
    size_t matched = 0;
    for (int i = 0; i < STEPS; ++i) {
        step();
        // One full read serves all the forms of this step, since they only query.
        const std::vector<Row> all = rows_of("");
        for (const Form& f : forms()) {
            std::vector<Row> want;
            std::copy_if(all.begin(), all.end(), std::back_inserter(want), f.pred);
            ASSERT_EQ(keys(rows_of(f.where)), keys(want)) << "step " << i << ": " << f.where;
            matched += want.size();
        }
    }
    // The forms found rows, not only empty answers.
    EXPECT_GT(matched, static_cast<size_t>(STEPS));
}

}  // namespace
