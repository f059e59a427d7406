// Random queries of the shapes where name binding and correlation are
// hardest, run here and on SQLite over three small tables with NULLs and
// compared as multisets:
// - grouping by columns of a joined relation that the select list does
//   not show, over joins of every kind, with aliases on the grouped
//   items and constant expressions among the keys;
// - window aggregates and RANK over explicit joins and comma joins;
// - sub-queries whose outer reference stands inside a set operation's
//   branch or in the sub-query's own JOIN ... ON (EXISTS, IN, NOT IN,
//   scalar);
// - aggregates inside sub-queries, of the sub-query's own columns, of
//   constants, or of the outer query's columns (which makes them the
//   outer query's aggregates), also in grouped queries;
// - a select-list alias that is also the name of a column of the FROM
//   relations, used in WHERE (the column wins).
//
// Differences of meaning removed by construction, never by skipping a
// failure:
// - no division and no AVG; values stay small, so no sum overflows;
// - NULLs sort last ascending here: the SQLite text of a window's ORDER BY
//   says NULLS LAST;
// - a set operation joins two branches only.
// ZV_DIFF_SEED=<seed> replays a failure, which prints the seed, the tables
// and both answers.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "diff_fixture.h"
#include "runtime/zv_assert.h"

using namespace zv::net;

namespace {

using difftest::Cell;
using difftest::Rows;
using difftest::TableRows;

class ShapeGen {
public:
    explicit ShapeGen(uint32_t seed) : rnd_(seed) {}

    struct Query {
        std::string ours, theirs;
    };

    TableRows rows() {
        TableRows out(pick(5) == 0 ? pick(3) : 3 + pick(12));
        for (auto& r : out) {
            for (int c = 0; c < 3; ++c) r.push_back(chance(15) ? Cell{} : Cell{std::to_string(pick(7) - 3)});
            r.push_back(chance(15) ? Cell{} : Cell{std::string(1, static_cast<char>('a' + pick(3)))});
        }
        return out;
    }

    // tables: the three table names of this round, aliased x, y and z.
    Query query(const std::vector<std::string>& tables) {
        t_ = tables;
        switch (pick(6)) {
        case 0: return same(hidden_group());
        case 1: return window();
        case 2: return same(set_branch_link());
        case 3: return same(join_on_link());
        case 4: return same(sub_aggregate());
        default: return same(alias_shadow());
        }
    }

private:
    std::mt19937 rnd_;
    std::vector<std::string> t_;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd_); }
    bool chance(int percent) { return pick(100) < percent; }
    std::string lit() { return std::to_string(pick(7) - 3); }
    std::string icol(const std::string& alias) { return alias + "." + "ABC"[pick(3)]; }
    static Query same(const std::string& sql) { return {sql, sql}; }

    // x joined with y by a random kind (comma included).
    std::string join_xy() {
        static const char* const kinds[] = {" JOIN ", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN ", " CROSS JOIN "};
        const int k = pick(6);
        if (k == 5) return t_[0] + " x, " + t_[1] + " y";
        std::string s = t_[0] + " x" + kinds[k] + t_[1] + " y";
        if (k < 4) s += " ON " + icol("x") + (chance(80) ? " = " : " < ") + icol("y");
        return s;
    }

    std::string cmp() {
        static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
        return ops[pick(6)];
    }

    // Aggregates of x's columns grouped by y's columns (and sometimes a
    // constant expression), the keys shown under an alias or not at all.
    std::string hidden_group() {
        static const char* const aggs[] = {"COUNT(*)", "COUNT(1)", "SUM(%)", "MIN(%)", "MAX(%)", "COUNT(%)"};
        std::vector<std::string> keys = {icol("y")};
        if (chance(30)) {
            // A repeated key is refused (19044): the second differs.
            const std::string k = icol(chance(50) ? "x" : "y");
            if (k != keys[0]) keys.push_back(k);
        }
        std::string sel;
        if (chance(40)) sel = keys[0] + " AS k1, ";
        for (int i = 0, n = 1 + pick(2); i < n; ++i) {
            std::string a = aggs[pick(6)];
            const size_t p = a.find('%');
            if (p != std::string::npos) a.replace(p, 1, icol("x"));
            sel += (i ? ", " : "") + a;
        }
        std::string group;
        for (const std::string& k : keys) group += (group.empty() ? "" : ", ") + k;
        if (chance(25)) group += ", 1 + 1";
        std::string sql = "SELECT " + sel + " FROM " + join_xy();
        if (chance(30)) sql += " WHERE " + icol("x") + " " + cmp() + " " + lit();
        return sql + " GROUP BY " + group;
    }

    // Window aggregates over a join; RANK needs a total answer, which its
    // ties give whatever order the rows meet.
    Query window() {
        const std::string part = icol(chance(50) ? "x" : "y");
        std::string ours = "SELECT x.A, y.B, " + icol("x") + " AS v";
        std::string theirs = ours;
        switch (pick(4)) {
        case 0: ours += ", COUNT(*) OVER ()"; theirs += ", COUNT(*) OVER ()"; break;
        case 1: {
            const std::string w = ", SUM(" + icol("y") + ") OVER (PARTITION BY " + part + ") AS s";
            ours += w;
            theirs += w;
            break;
        }
        case 2: {
            const std::string w = ", MAX(" + icol("x") + ") OVER (PARTITION BY " + part + ")";
            ours += w;
            theirs += w;
            break;
        }
        default: {
            const std::string o = icol("y");
            ours += ", RANK() OVER (PARTITION BY " + part + " ORDER BY " + o + ") AS r";
            theirs += ", RANK() OVER (PARTITION BY " + part + " ORDER BY " + o + " NULLS LAST) AS r";
            break;
        }
        }
        std::string from;
        if (chance(70)) from = " FROM " + t_[0] + " x JOIN " + t_[1] + " y ON " + icol("x") + " = " + icol("y");
        else from = " FROM " + t_[0] + " x, " + t_[1] + " y WHERE " + icol("x") + " = " + icol("y");
        return {ours + from, theirs + from};
    }

    // A sub-query branch over y or z correlated with x (or not).
    std::string branch(const std::string& alias, const std::string& table, const std::string& col) {
        std::string s = "SELECT " + alias + "." + col + " FROM " + table + " " + alias;
        if (chance(75)) s += " WHERE " + icol(alias) + " = " + icol("x");
        else if (chance(50)) s += " WHERE " + icol(alias) + " " + cmp() + " " + lit();
        return s;
    }

    // The outer reference inside a set operation's branch.
    std::string set_branch_link() {
        static const char* const ops[] = {" UNION ", " UNION ALL ", " INTERSECT ", " EXCEPT "};
        const std::string col(1, "ABC"[pick(3)]);
        const std::string set = branch("y", t_[1], col) + ops[pick(4)] + branch("z", t_[2], col);
        std::string cond;
        switch (pick(3)) {
        case 0: cond = std::string(chance(40) ? "NOT " : "") + "EXISTS (" + set + ")"; break;
        case 1: cond = icol("x") + " IN (" + set + ")"; break;
        default: cond = icol("x") + " NOT IN (" + set + ")"; break;
        }
        return "SELECT x.A, x.D FROM " + t_[0] + " x WHERE " + cond;
    }

    // The outer reference in the ON of the sub-query's own join.
    std::string join_on_link() {
        static const char* const kinds[] = {" JOIN ", " LEFT JOIN "};
        const std::string j = t_[1] + " y" + kinds[pick(2)] + t_[2] + " z ON " + icol("y") + " = " + icol("z") +
                              " AND " + icol("z") + " " + cmp() + " " + icol("x");
        std::string cond;
        switch (pick(3)) {
        case 0: cond = std::string(chance(40) ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + j + ")"; break;
        case 1: cond = icol("x") + " IN (SELECT " + icol("y") + " FROM " + j + ")"; break;
        default: cond = "(SELECT COUNT(" + icol("z") + ") FROM " + j + ") " + cmp() + " " + std::to_string(pick(3));
        }
        return "SELECT x.A, x.B FROM " + t_[0] + " x WHERE " + cond;
    }

    // Aggregates inside sub-queries: of the sub-query's columns or a
    // constant (the sub-query's aggregate) beside the outer query's own.
    std::string sub_aggregate() {
        static const char* const inner[] = {"COUNT(*)", "COUNT(1)", "SUM(y.%)", "MAX(y.%)"};
        std::string a = inner[pick(4)];
        const size_t p = a.find('%');
        if (p != std::string::npos) a.replace(p, 1, std::string(1, "ABC"[pick(3)]));
        const std::string corr = chance(50) ? " WHERE " + icol("y") + " = " + icol("x") : "";
        switch (pick(4)) {
        case 0: return "SELECT COUNT(*), (SELECT " + a + " FROM " + t_[1] + " y) FROM " + t_[0] + " x";
        case 1:
            return "SELECT x.A FROM " + t_[0] + " x WHERE " + icol("x") + " " + cmp() + " (SELECT " + a + " FROM " +
                   t_[1] + " y" + corr + ")";
        case 2:
            // A sub-query in the select list of a grouped query, over a key.
            return "SELECT x.A, COUNT(*), (SELECT " + a + " FROM " + t_[1] + " y WHERE y.B = x.A) FROM " + t_[0] +
                   " x GROUP BY x.A";
        default:
            // An aggregate of the outer column inside the sub-query is the
            // outer query's.
            return "SELECT x.C, (SELECT SUM(x.B) FROM " + t_[1] + " y WHERE y.A = x.C LIMIT 1) FROM " + t_[0] +
                   " x GROUP BY x.C";
        }
    }

    // An alias that names another column of the one table: in WHERE the
    // column wins.
    std::string alias_shadow() {
        static const char* const names[] = {"A", "B", "C"};
        const int from = pick(3);
        const int to = (from + 1 + pick(2)) % 3;
        return std::string("SELECT ") + names[from] + " AS " + names[to] + ", D FROM " + t_[0] + " WHERE " +
               names[to] + " " + cmp() + " " + lit();
    }
};

class DiffShapes : public difftest::DiffTest {};

TEST_F(DiffShapes, RandomQueriesOfHardShapesAnswerAsSqliteDoes) {
    const int rounds = zv_asserts_on ? 6 : 12;
    constexpr int QUERIES = 50;
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    const char* replay = std::getenv("ZV_DIFF_SEED");
    const uint32_t base = replay ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
    int compared = 0, with_rows = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round > 1 && std::chrono::steady_clock::now() >= stop) break;
        const uint32_t seed = base + static_cast<uint32_t>(round);
        ShapeGen gen(seed);
        std::vector<std::string> names;
        std::string tables;
        for (int t = 0; t < 3; ++t) {
            names.push_back("S" + std::to_string(round) + "_" + std::to_string(t));
            const TableRows rows = gen.rows();
            ASSERT_NO_FATAL_FAILURE(load(names.back(), rows));
            tables += names.back() + " (A,B,C,D):\n";
            for (const auto& r : rows) tables += "  " + difftest::quote_row(r) + "\n";
        }
        for (int i = 0; i < QUERIES; ++i) {
            const ShapeGen::Query q = gen.query(names);
            Rows want, got;
            std::string err;
            ASSERT_TRUE(theirs(q.theirs, &want, &err)) << q.theirs << ": " << err;
            const std::string where = "seed " + std::to_string(seed) + "\n" + q.ours + "\n";
            ASSERT_TRUE(ours(q.ours, &got, &err)) << where << err << "\n" << tables;
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, want) << where << tables << "ours:\n" << difftest::show(got) << "SQLite:\n"
                                 << difftest::show(want);
            ++compared;
            with_rows += !want.empty();
        }
    }
    EXPECT_GE(compared, QUERIES * 2);
    EXPECT_GE(with_rows, compared / 2);
}

}  // namespace
