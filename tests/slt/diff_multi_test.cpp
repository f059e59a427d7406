// Random queries over three small tables run here and on SQLite, compared
// row for row: two- and three-table joins of every kind (inner, comma,
// left, right, full; equality keys with or without a further condition, or
// none), sorted or not, GROUP BY with HAVING over one table or a join
// (keys left out of the select list or aliased, a sub-query beside the
// aggregates), window aggregates over one table or a join,
// DISTINCT (also sorted by its first column only), set operations (UNION
// [ALL], INTERSECT [ALL], EXCEPT [ALL]; sorted, or grouped over) and IN,
// NOT IN, EXISTS, NOT EXISTS and scalar sub-queries, correlated and not,
// nested, over one table or a join. Each query
// runs here twice: in memory, where nothing may spill, and with every hash
// table that may spill switching to partition files past a few rows and
// every sort writing runs of a few rows. Per kind of spilling operator the
// test counts the spilled queries whose plan holds that kind alone, so it
// cannot pass by never spilling.
//
// Differences of meaning removed by construction, never by skipping a
// failure:
// - no division and no AVG (integer division and averages are NUMERIC or
//   DOUBLE here); values stay small, so no sum leaves the INTEGER range;
// - SQLite has no INTERSECT ALL and EXCEPT ALL: its text numbers the
//   copies of each row on both sides (ROW_NUMBER over the row's columns)
//   and intersects or subtracts the numbered rows;
// - a set operation joins two branches only (SQLite gives INTERSECT no
//   precedence over UNION);
// - NULLs sort last ascending and first descending here: the SQLite text
//   says so;
// - the result is compared as a multiset unless the query sorts by every
//   selected column.
// A failure prints the seed, the tables and both answers.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "diff_fixture.h"
#include "runtime/zv_assert.h"

using namespace zv::net;

namespace {

using difftest::Cell;
using difftest::Rows;
using difftest::TableRows;

class MultiGen {
public:
    explicit MultiGen(uint32_t seed) : rnd_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd_); }
    bool chance(int percent) { return pick(100) < percent; }
    std::string int_lit() { return std::to_string(pick(9) - 4); }
    std::string text_lit() { return "'" + text_val() + "'"; }

    TableRows rows() {
        TableRows out(pick(4) == 0 ? pick(4) : 4 + pick(24));
        for (auto& r : out) {
            for (int c = 0; c < 3; ++c) r.push_back(chance(15) ? Cell{} : Cell{int_lit()});
            r.push_back(chance(15) ? Cell{} : Cell{text_val()});
        }
        return out;
    }

    struct Query {
        std::string ours, theirs;
        bool ordered;
    };

    // tables: the three table names of this round.
    Query query(const std::vector<std::string>& tables) {
        tabs_ = tables;
        // Set operations twice as often: they come in six kinds.
        switch (pick(8)) {
        case 0: return join_query();
        case 1: return group_query();
        case 2: return distinct_query();
        case 3:
        case 4: return set_query();
        case 5: return link_query();
        case 6: return window_query();
        default: return sorted_join_query();
        }
    }

private:
    std::mt19937 rnd_;
    std::vector<std::string> tabs_;

    std::string text_val() {
        std::string s(1, static_cast<char>('a' + pick(3)));
        if (chance(30)) s += static_cast<char>('a' + pick(3));
        return s;
    }
    std::string int_col(const std::string& alias) { return alias + "." + "ABC"[pick(3)]; }
    std::string col(const std::string& alias, bool* text) {
        *text = chance(20);
        return *text ? alias + ".D" : int_col(alias);
    }

    // A condition on the columns of the aliases given.
    std::string pred(const std::vector<std::string>& aliases, int depth) {
        if (depth > 0 && chance(30))
            return "(" + pred(aliases, depth - 1) + (chance(50) ? " AND " : " OR ") + pred(aliases, depth - 1) + ")";
        static const char* const cmp[] = {"=", "<>", "<", "<=", ">", ">="};
        const std::string& a = aliases[static_cast<size_t>(pick(static_cast<int>(aliases.size())))];
        switch (pick(5)) {
        case 0: return a + ".D " + cmp[pick(6)] + " " + text_lit();
        case 1: return int_col(a) + (chance(50) ? " IS NULL" : " IS NOT NULL");
        case 2: {
            const std::string& b = aliases[static_cast<size_t>(pick(static_cast<int>(aliases.size())))];
            return int_col(a) + " " + cmp[pick(6)] + " " + int_col(b);
        }
        case 3: return "NOT (" + int_col(a) + " " + cmp[pick(6)] + " " + int_lit() + ")";
        default: return int_col(a) + " " + cmp[pick(6)] + " " + int_lit();
        }
    }

    // Joins on equal keys (sometimes with a further condition), on a
    // condition with no key, or no condition at all.
    std::string join_cond(const std::string& l, const std::string& r) {
        const int k = pick(10);
        if (k < 5) return int_col(l) + " = " + int_col(r);
        if (k < 7) return int_col(l) + " = " + int_col(r) + " AND " + pred({l, r}, 0);
        if (k < 8) return l + ".D = " + r + ".D";
        if (k < 9) return int_col(l) + " < " + int_col(r);
        return "1 = 1";
    }

    // FROM of n tables (aliases x, y, z) joined by random kinds.
    std::string from(int n, std::vector<std::string>* aliases) {
        static const char* const kinds[] = {" JOIN ", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN "};
        *aliases = {"x", "y", "z"};
        aliases->resize(static_cast<size_t>(n));
        std::string s = tabs_[0] + " x";
        if (n == 1) return s;
        if (chance(15)) {
            s += ", " + tabs_[1] + " y";
            if (n == 3) s += ", " + tabs_[2] + " z";
            return s;
        }
        s += std::string(kinds[pick(4)]) + tabs_[1] + " y ON " + join_cond("x", "y");
        if (n == 3) s += std::string(kinds[pick(4)]) + tabs_[2] + " z ON " + join_cond(chance(50) ? "x" : "y", "z");
        return s;
    }

    // Up to three different columns of the aliases.
    std::vector<std::string> items(const std::vector<std::string>& aliases) {
        std::vector<std::string> out;
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
            bool text;
            const std::string c = col(aliases[static_cast<size_t>(pick(static_cast<int>(aliases.size())))], &text);
            if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
        }
        return out;
    }
    static std::string list(const std::vector<std::string>& v) {
        std::string s;
        for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i];
        return s;
    }

    Query same(const std::string& sql, bool ordered = false) { return {sql, sql, ordered}; }

    Query join_query() {
        std::vector<std::string> al;
        const std::string f = from(2 + pick(2), &al);
        std::string sql = "SELECT " + list(items(al)) + " FROM " + f;
        if (chance(40)) sql += " WHERE " + pred(al, 1);
        return same(sql);
    }

    // A join sorted by every selected column, some descending.
    Query sorted_join_query() {
        std::vector<std::string> al;
        const std::string f = from(1 + pick(3), &al);
        const std::vector<std::string> it = items(al);
        std::string sql = "SELECT " + list(it) + " FROM " + f;
        if (chance(40)) sql += " WHERE " + pred(al, 1);
        Query q = same(sql, true);
        std::vector<size_t> pos(it.size());
        for (size_t i = 0; i < pos.size(); ++i) pos[i] = i + 1;
        std::shuffle(pos.begin(), pos.end(), rnd_);
        for (size_t i = 0; i < pos.size(); ++i) {
            const bool desc = chance(40);
            const std::string p = (i ? ", " : " ORDER BY ") + std::to_string(pos[i]);
            q.ours += p + (desc ? " DESC" : "");
            q.theirs += p + (desc ? " DESC NULLS FIRST" : " NULLS LAST");
        }
        return q;
    }

    // An aggregate from the list, over a column of one of the aliases.
    std::string aggregate(const std::vector<std::string>& al, int kinds) {
        static const char* const aggs[] = {"COUNT(*)", "COUNT(%)", "SUM(%)", "MIN(%)", "MAX(%)", "COUNT(DISTINCT %)"};
        std::string a = aggs[pick(kinds)];
        const size_t p = a.find('%');
        if (p != std::string::npos) a.replace(p, 1, int_col(al[static_cast<size_t>(pick(static_cast<int>(al.size())))]));
        return a;
    }

    // Grouped by keys that the select list may leave out or alias, with a
    // sub-query beside the aggregates now and then.
    Query group_query() {
        std::vector<std::string> al;
        const std::string f = from(1 + pick(3), &al);
        const std::vector<std::string> keys = items(al);
        std::vector<std::string> sel;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (chance(20)) continue;
            sel.push_back(keys[i] + (chance(25) ? " AS k" + std::to_string(i + 1) : std::string()));
        }
        for (int i = 0, n = 1 + pick(2); i < n; ++i) sel.push_back(aggregate(al, 6));
        if (chance(20)) sel.push_back("(SELECT COUNT(*) FROM " + tabs_[static_cast<size_t>(pick(3))] + " w)");
        std::string sql = "SELECT " + list(sel) + " FROM " + f;
        if (chance(30)) sql += " WHERE " + pred(al, 0);
        sql += " GROUP BY " + list(keys);
        if (chance(50)) {
            static const char* const having[] = {"COUNT(*) > 1", "SUM(%) >= 0", "MIN(%) < MAX(%)", "COUNT(%) <> 2"};
            std::string h = having[pick(4)];
            const std::string c = int_col(al[0]);
            for (size_t p; (p = h.find('%')) != std::string::npos;) h.replace(p, 1, c);
            sql += " HAVING " + h;
        }
        return same(sql);
    }

    // A window aggregate over a whole partition (no order: every row of the
    // partition sees the same value) beside columns of one table or a join.
    Query window_query() {
        std::vector<std::string> al;
        const std::string f = from(1 + pick(3), &al);
        std::string over;
        if (chance(60)) {
            bool text;
            over = "PARTITION BY " + col(al[static_cast<size_t>(pick(static_cast<int>(al.size())))], &text);
        }
        std::string sql = "SELECT " + list(items(al)) + ", " + aggregate(al, 5) + " OVER (" + over + ")" +
                          (chance(30) ? " AS w" : "") + " FROM " + f;
        if (chance(30)) sql += " WHERE " + pred(al, 0);
        return same(sql);
    }

    Query distinct_query() {
        std::vector<std::string> al;
        const std::string f = from(1 + pick(3), &al);
        std::string sql = "SELECT DISTINCT " + list(items(al)) + " FROM " + f;
        if (chance(40)) sql += " WHERE " + pred(al, 1);
        // Sorted by the first column only: every duplicate still goes.
        if (chance(30)) return {sql + " ORDER BY 1", sql + " ORDER BY 1 NULLS LAST", false};
        return same(sql);
    }

    // Two branches of the same column types: one table each, or a join.
    Query set_query() {
        std::vector<bool> text(static_cast<size_t>(1 + pick(2)));
        for (size_t i = 0; i < text.size(); ++i) text[i] = chance(30);
        auto branch = [&](int t) {
            std::vector<std::string> al;
            std::string f;
            if (chance(85)) {
                f = tabs_[static_cast<size_t>(t)] + " x";
                al = {"x"};
            } else {
                f = from(2, &al);
            }
            std::string s = "SELECT ";
            for (size_t i = 0; i < text.size(); ++i) {
                const std::string& a = al[static_cast<size_t>(pick(static_cast<int>(al.size())))];
                s += (i ? ", " : "") + (text[i] ? a + ".D" : int_col(a)) + " AS c" + std::to_string(i + 1);
            }
            s += " FROM " + f;
            if (chance(40)) s += " WHERE " + pred(al, 0);
            return s;
        };
        const std::string l = branch(pick(3)), r = branch(pick(3));
        // UNION ALL streams, so it comes seldom; UNION, which hashes both
        // branches, most often.
        static const char* const ops[] = {"UNION ALL", "UNION", "INTERSECT", "EXCEPT", "INTERSECT ALL", "EXCEPT ALL"};
        const int op = chance(10) ? 0 : chance(25) ? 1 : 1 + pick(5);
        Query q{l + " " + ops[op] + " " + r, l + " " + ops[op] + " " + r, false};
        if (op >= 4) {
            std::string cols;
            for (size_t i = 0; i < text.size(); ++i) cols += (i ? ", c" : "c") + std::to_string(i + 1);
            auto numbered = [&](const std::string& b) {
                return "SELECT " + cols + ", ROW_NUMBER() OVER (PARTITION BY " + cols + ") AS n FROM (" + b + ")";
            };
            q.theirs = "SELECT " + cols + " FROM (" + numbered(l) + (op == 4 ? " INTERSECT " : " EXCEPT ") +
                       numbered(r) + ")";
        }
        switch (pick(4)) {
        case 0: {  // sorted by every column
            q.ordered = true;
            for (size_t i = 0; i < text.size(); ++i) {
                const std::string p = (i ? ", " : " ORDER BY ") + std::to_string(i + 1);
                q.ours += p;
                q.theirs += p + " NULLS LAST";
            }
            break;
        }
        case 1: {  // grouped over
            auto over = [](const std::string& inner) {
                return "SELECT s.c1, COUNT(*) FROM (" + inner + ") s GROUP BY s.c1";
            };
            q.ours = over(q.ours);
            q.theirs = over(q.theirs);
            break;
        }
        default: break;
        }
        return q;
    }

    // Sub-queries in WHERE and in the result: x the outer table, y (and z)
    // the sub-query's.
    Query link_query() {
        std::string outer = tabs_[0] + " x";
        const std::string inner = tabs_[1] + " y";
        std::vector<std::string> outer_al = {"x"};
        if (chance(25)) {
            // The outer block a join of x and z.
            static const char* const kinds[] = {" JOIN ", " LEFT JOIN ", " FULL JOIN "};
            outer += std::string(kinds[pick(3)]) + tabs_[2] + " z ON " + join_cond("x", "z");
            outer_al.push_back("z");
        }
        auto corr = [&] { return chance(60) ? " WHERE " + int_col("y") + " = " + int_col("x") : std::string(); };
        auto more = [&](const std::string& where) {
            if (!chance(40)) return where;
            return (where.empty() ? " WHERE " : where + " AND ") + pred({"y"}, 0);
        };
        std::string cond;
        switch (pick(5)) {
        case 0:
            cond = int_col("x") + (chance(40) ? " NOT IN" : " IN") + " (SELECT " + int_col("y") + " FROM " + inner +
                   more(corr()) + ")";
            break;
        case 1:
            cond = "x.D" + std::string(chance(40) ? " NOT IN" : " IN") + " (SELECT y.D FROM " + inner + more(corr()) + ")";
            break;
        case 2: {
            std::string w = " WHERE " + int_col("y") + " = " + int_col("x");
            if (chance(40)) w += " AND " + int_col("y") + " < " + int_col("x");
            cond = std::string(chance(40) ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + inner + more(w) + ")";
            break;
        }
        case 3:
            // Nested: the inner sub-query refers to the outer table.
            cond = int_col("x") + " IN (SELECT " + int_col("y") + " FROM " + inner + " WHERE EXISTS (SELECT 1 FROM " +
                   tabs_[2] + " w WHERE w.A = y.B AND " + int_col("w") + " <> " + int_col("x") + "))";
            break;
        default:
            cond = int_col("x") + " > (SELECT MIN(" + int_col("y") + ") FROM " + inner + corr() + ")";
            break;
        }
        if (chance(30)) cond = "(" + cond + (chance(50) ? " OR " : " AND ") + pred({"x"}, 0) + ")";
        std::string sel = list(items(outer_al));
        if (chance(25)) sel += ", (SELECT COUNT(*) FROM " + inner + " WHERE " + int_col("y") + " = " + int_col("x") + ")";
        return same("SELECT " + sel + " FROM " + outer + " WHERE " + cond);
    }
};

class DiffMulti : public difftest::DiffTest {};

// The spilling operators a plan holds (a sort grouping sorts).
std::set<std::string> spillers(const std::vector<std::string>& ops) {
    static const std::set<std::string> kinds = {"HashJoin", "HashLink", "Distinct", "Union",
                                                "Intersect", "Except", "Sort", "SortGroup"};
    std::set<std::string> out;
    for (const std::string& op : ops)
        if (kinds.count(op)) out.insert(op == "SortGroup" ? "Sort" : op);
    return out;
}

TEST_F(DiffMulti, RandomQueriesAnswerAsSqliteDoesInMemoryAndSpilled) {
    const int rounds = zv_asserts_on ? 6 : 12;  // the checked builds run slower
    constexpr int QUERIES = 60;
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    // ZV_DIFF_SEED=<seed> replays a failure.
    const char* replay = std::getenv("ZV_DIFF_SEED");
    const uint32_t base = replay ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
    int compared = 0, with_rows = 0;
    static const char* const kinds[] = {"HashJoin", "HashLink", "Distinct", "Union", "Intersect", "Except", "Sort"};
    std::map<std::string, int> spilled_alone;
    const auto covered = [&] {
        for (const char* kind : kinds)
            if (spilled_alone[kind] < 2) return false;
        return true;
    };
    // The time limit cuts the rounds short only once every spilling operator
    // has spilled alone: a loaded machine runs longer instead of failing.
    for (int round = 0; round < rounds * 4; ++round) {
        if (round >= rounds && covered()) break;
        if (std::chrono::steady_clock::now() >= stop && covered()) break;
        const uint32_t seed = base + static_cast<uint32_t>(round);
        MultiGen gen(seed);
        std::vector<std::string> names;
        std::string tables;
        for (int t = 0; t < 3; ++t) {
            names.push_back("M" + std::to_string(round) + "_" + std::to_string(t));
            const TableRows rows = gen.rows();
            ASSERT_NO_FATAL_FAILURE(load(names.back(), rows));
            tables += names.back() + " (A,B,C,D):\n";
            for (const auto& r : rows) tables += "  " + difftest::quote_row(r) + "\n";
        }
        for (int i = 0; i < QUERIES; ++i) {
            const MultiGen::Query q = gen.query(names);
            Rows want;
            std::string err;
            ASSERT_TRUE(theirs(q.theirs, &want, &err)) << q.theirs << ": " << err;
            if (!q.ordered) std::sort(want.begin(), want.end());
            for (bool spilling : {false, true}) {
                spill(spilling);
                difftest::temp_stores() = 0;
                Rows got;
                const bool ok = ours(q.ours, &got, &err);
                const int stores = difftest::temp_stores();
                EXPECT_EQ(difftest::temp_chains_live(), 0) << q.ours << "\ntemporary files left after the query";
                difftest::temp_chains_live() = 0;
                spill(false);
                const std::string where = "seed " + std::to_string(seed) + (spilling ? " spilling\n" : " in memory\n") +
                                          q.ours + "\n";
                ASSERT_TRUE(ok) << where << err << "\n" << tables;
                if (!q.ordered) std::sort(got.begin(), got.end());
                ASSERT_EQ(got, want) << where << tables << "ours:\n" << difftest::show(got) << "SQLite:\n"
                                     << difftest::show(want);
                if (!spilling) {
                    EXPECT_EQ(stores, 0) << where << "spilled in memory";
                } else if (stores > 0) {
                    const std::set<std::string> kinds = spillers(plan_ops(q.ours));
                    if (kinds.size() == 1) ++spilled_alone[*kinds.begin()];
                }
            }
            ++compared;
            with_rows += !want.empty();
        }
    }
    EXPECT_GE(compared, QUERIES * 2);
    EXPECT_GE(with_rows, compared / 2);
    for (const char* kind : kinds) EXPECT_GE(spilled_alone[kind], 2) << kind << " never spilled alone";
}

}  // namespace

// The spilled tables match values by their type's equality as the
// in-memory ones do: NUMERIC 1.0, 1.00 and 1 are one value, an INTEGER
// equals the BIGINT of the same value, NULLs are one row to DISTINCT and
// the set operations and match nothing in joins and links.
TEST_F(DiffMulti, SpilledRowsMatchByTypeAsInMemory) {
    ours_ok("CREATE TABLE N1 (K NUMERIC, I INTEGER)");
    ours_ok("CREATE TABLE N2 (K NUMERIC, L BIGINT)");
    ours_ok("INSERT INTO N1 VALUES (1.0, 1), (1.00, 2), (1, 2), (2.50, 3), (2.5, 3), (NULL, NULL), (NULL, 1), (7, 7)");
    ours_ok("INSERT INTO N2 VALUES (1.000, 1), (2.5, 2), (2.500, 3), (NULL, NULL), (NULL, 3), (9, 9), (1, 1)");
    const struct {
        const char* sql;
        const char* count;
    } cases[] = {
        {"SELECT COUNT(*) FROM (SELECT DISTINCT K FROM N1) s", "4"},
        {"SELECT COUNT(*) FROM (SELECT DISTINCT K, I FROM N1) s", "6"},
        {"SELECT COUNT(*) FROM (SELECT K FROM N1 UNION SELECT K FROM N2) s", "5"},
        {"SELECT COUNT(*) FROM (SELECT K FROM N1 INTERSECT SELECT K FROM N2) s", "3"},
        {"SELECT COUNT(*) FROM (SELECT K FROM N1 INTERSECT ALL SELECT K FROM N2) s", "6"},
        {"SELECT COUNT(*) FROM (SELECT K FROM N1 EXCEPT SELECT K FROM N2) s", "1"},
        {"SELECT COUNT(*) FROM (SELECT K FROM N1 EXCEPT ALL SELECT K FROM N2) s", "2"},
        {"SELECT COUNT(*) FROM N1 JOIN N2 ON N1.K = N2.K", "10"},
        {"SELECT COUNT(*) FROM N1 JOIN N2 ON N1.I = N2.L", "10"},
        {"SELECT COUNT(*) FROM N1 FULL JOIN N2 ON N1.K = N2.K", "16"},
        {"SELECT COUNT(*) FROM N1 WHERE K IN (SELECT K FROM N2)", "5"},
        {"SELECT COUNT(*) FROM N1 WHERE K NOT IN (SELECT K FROM N2 WHERE K IS NOT NULL)", "1"},
        {"SELECT COUNT(*) FROM N1 WHERE NOT EXISTS (SELECT 1 FROM N2 WHERE N2.K = N1.K AND N2.L = N1.I)", "5"},
    };
    for (const auto& c : cases)
        for (bool spilling : {false, true}) {
            SCOPED_TRACE(std::string(c.sql) + (spilling ? " spilling" : " in memory"));
            spill(spilling);
            difftest::temp_stores() = 0;
            Rows got;
            std::string err;
            ASSERT_TRUE(ours(c.sql, &got, &err)) << err;
            EXPECT_EQ(got, Rows{{c.count}});
            EXPECT_EQ(difftest::temp_stores() > 0, spilling);
            spill(false);
        }
}
